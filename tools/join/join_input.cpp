// recjoin's record loop: every input record joined into the output, one
// join_files call a record.
#include "recjoin.h"
#include "util/msg.h"

namespace recjoin {

int join_input(join_run_t *run) {
  PRECONDITION(run != nullptr && run->input != nullptr);
  const auto **input_map =
      const_cast<const qelta_bind_t **>(run->input_map_bind_tbl);
  while (qelta_read(run->input) == 0)
    if (join_files(run->output, input_map, run->output_map_bind_tbl,
                   run->map_bind_tbl_cnt, run->input_ctl.filter,
                   run->output_ctl.filter, run->join_ctl_tbl,
                   run->join_ctl_tbl_cnt) != 0)
      return Exit_join;
  if (run->input->error != Qelta_all_data_processed) {
    put_msg(100, {"Failed to read all data.\n"});
    return Exit_read;
  }
  return Exit_ok;
}

} // namespace recjoin
