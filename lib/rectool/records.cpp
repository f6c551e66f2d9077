// Reading the records that a filter accepts.
#include "rectool/records.h"

#include "filter/where.h"
#include "util/msg.h"

namespace rectool {

int read_accepted(qelta_t *qelta, void *filter, int line,
                  const char *failed_text) {
  PRECONDITION(qelta != nullptr);
  // Records the filter does not accept are skipped here. A nonzero qelta_read ends the loop with
  // 0, and qelta->error then tells the normal end from a failure.
  while (qelta_read(qelta) == 0) {
    if (filter == nullptr)
      return 1;
    where_result_t result = Where_result_false;
    char errbuf[256];
    errbuf[0] = '\0';
    if (where_condition(&result, errbuf, sizeof errbuf, filter) != 0) {
      put_msg(line, {failed_text, errbuf, "].\n"});
      where_put_failure(filter);
      return -1;
    }
    // Any result other than Where_result_true skips the record and reads on, not only
    // Where_result_false.
    if (result == Where_result_true)
      return 1;
  }
  return 0;
}

} // namespace rectool
