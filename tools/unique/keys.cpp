// The -k key list: field names separated by commas.
#include <cstdlib>

#include "recuniq.h"
#include "util/msg.h"
#include "util/strutil.h"

namespace recuniq {

namespace {

// The key table's count is an unsigned short.
constexpr unsigned long max_key_cnt = 65535;

} // namespace

int parse_unique_key(char ***key_tbl, unsigned short *key_tbl_cnt,
                     char *unique_key) {
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(key_tbl_cnt != nullptr);
  PRECONDITION(unique_key != nullptr);
  trace_start("parse_unique_key");
  char **names;
  unsigned long cnt;
  if (parse_list(&names, &cnt, unique_key, ',') != 0)
    return trace_end_d("parse_unique_key", -1);
  if (cnt == 0) {
    put_msg(53, {"must specify fields for unique key.\n"});
    return trace_end_d("parse_unique_key", -1);
  }
  if (cnt > max_key_cnt) {
    put_msg(59, {"exceeded maximum number of fields for unique key.\n"});
    for (unsigned long i = 0; i < cnt; i++)
      std::free(names[i]);
    std::free(names);
    return trace_end_d("parse_unique_key", -1);
  }
  *key_tbl = names;
  *key_tbl_cnt = static_cast<unsigned short>(cnt);
  return trace_end_d("parse_unique_key", 0);
}

} // namespace recuniq
