// The partition tool's record loop: one pass over the input, each record
// that passes the filter written to its partition's output. The outputs'
// binds point at the input's value slots, so no record is copied.
#include <cstdio>

#include "recpart.h"
#include "rectool/records.h"
#include "util/hashtab.h"
#include "util/msg.h"

namespace recpart {

int partition_records(partition_run_t *run) {
  PRECONDITION(run != nullptr && run->input != nullptr);
  PRECONDITION(run->divvy_text != nullptr && run->divvy_text_cnt > 0);
  int got;
  while ((got = rectool::read_accepted(run->input, run->filter, 119)) == 1) {

    const char *key = *run->key_field;
    unsigned short ndx;
    if (run->range_flag) {
      if (find_partition(&ndx, key, run->divvy_text, run->divvy_text_cnt) == -1)
        return Exit_below_lowest_bound;
    } else {
      // The slot of a value must never change: stored partitions depend
      // on these exact keys.
      ndx = static_cast<unsigned short>(strhkey(key) % run->divvy_text_cnt);
      if (debug_flag)
        debugf("hash partition_ndx = %hu\n", ndx);
    }
    PRECONDITION(ndx < run->divvy_text_cnt);

    qelta_t *output = run->output[ndx];
    if (output == nullptr) {
      output =
          open_partition_output(run, ndx, 4, run->thread_output_flag ? 3 : 1);
      if (output == nullptr)
        return Exit_open_output;
      map_bind(output->sorted_bind, output->bind_cnt, run->input->sorted_bind,
               run->input->bind_cnt);
      run->output[ndx] = output;
    }
    if (qelta_write(output) == -1)
      return Exit_write;
  }
  return got < 0 ? Exit_filter_eval : 0;
}

} // namespace recpart
