// Opening recjoin's input and output. The output is refused on any file
// the run reads (the control and filter files, the input, the join files,
// a table's layout, their configuration), opened only once every one of
// them is registered, and emptied only later, once every check has passed;
// standard input is read by one of them at most.
#include "recjoin.h"
#include "util/msg.h"

namespace recjoin {

namespace {

// The line of the refusal of the output on a file the run reads.
constexpr int output_line = 141;

} // namespace

int add_read_files(
    join_run_t *run,
    std::initializer_list<rectool::run_files::read_file> read_files) {
  PRECONDITION(run != nullptr);
  return run->files.add_read_files(read_files, output_line) != 0
             ? Exit_command_line
             : Exit_ok;
}

int open_files(join_run_t *run) {
  PRECONDITION(run != nullptr);
  const input_ctl_t &in = run->input_ctl;
  const output_ctl_t &out = run->output_ctl;
  if (run->files.open_input(
          &run->input, in.qelta_name, in.qelta_tag_tbl, in.qelta_tag_tbl_cnt,
          {in.blocks_per_buffer_cnt, in.buffer_cnt}, output_line) != 0)
    return Exit_open_input;
  if (run->files.announce_output(out.qelta_name, out.qelta_tag_tbl,
                                 out.qelta_tag_tbl_cnt, output_line) != 0)
    return Exit_open_output;
  if (add_join_files(&run->files, run->join_ctl_tbl, run->join_ctl_tbl_cnt) !=
      0)
    return Exit_prepare_joins;
  if (run->files.open_output(&run->output, out.qelta_name, out.qelta_tag_tbl,
                             out.qelta_tag_tbl_cnt,
                             {out.blocks_per_buffer_cnt, out.buffer_cnt},
                             out.qelta_open_mode, output_line) != 0)
    return Exit_open_output;
  return Exit_ok;
}

} // namespace recjoin
