// recjoin: joins a key-sorted input record file with key-sorted join files
// or shared-memory tables into one output record file. main runs the phases
// in order; the first that fails gives the exit code.
#include "recjoin.h"

#include "util/inherit.h"
#include "util/msg.h"

using namespace recjoin;

namespace {

int leave(int exit_code) { return trace_end_d("main", exit_code); }

// The line of the report of a failed truncation.
constexpr int truncate_line = 74;

} // namespace

int main(int argc, char **argv) {
  if (own_inherited_state() != 0)
    return Exit_command_line;
  join_run_t run{};
  if (get_args(argc, argv, &run.input_qelta_name, &run.output_qelta_name,
               &run.thread_input_flag, &run.thread_output_flag,
               &run.qelta_tag_tbl, &run.qelta_tag_tbl_cnt, &run.sort_key,
               &run.join_qelta_name, &run.data_fields,
               &run.inner_outer_join_flag, &run.outer_join_status_field,
               &run.unique_join, &run.input_filter_file_name,
               &run.join_filter_file_name, &run.output_filter_file_name,
               &run.control_file, &run.ipc_key) != 0)
    return Exit_command_line;
  trace_start("main");

  if (run.control_file != nullptr) {
    if (assign_control_information(&run.input_ctl, &run.join_ctl_tbl,
                                   &run.join_ctl_tbl_cnt, &run.output_ctl,
                                   run.control_file, run.qelta_tag_tbl,
                                   run.qelta_tag_tbl_cnt) != 0)
      return leave(Exit_control_file);
  } else if (assign_cmd_line_information(
                 &run.input_ctl, &run.join_ctl_tbl, &run.join_ctl_tbl_cnt,
                 &run.output_ctl, run.input_qelta_name, run.sort_key,
                 run.data_fields, run.input_filter_file_name,
                 run.output_filter_file_name, run.qelta_tag_tbl,
                 run.qelta_tag_tbl_cnt, run.output_qelta_name,
                 run.join_qelta_name, run.inner_outer_join_flag,
                 run.unique_join, run.outer_join_status_field,
                 run.join_filter_file_name, run.ipc_key, run.thread_input_flag,
                 run.thread_output_flag) != 0) {
    return leave(Exit_command_line_entries);
  }

  if (int rc = open_files(&run); rc != Exit_ok)
    return leave(rc);
  if (prepare_joins(&run.files, run.join_ctl_tbl, run.join_ctl_tbl_cnt,
                    run.input, run.output) != 0 ||
      check_status_fields(run.join_ctl_tbl, run.join_ctl_tbl_cnt, run.input,
                          run.input_ctl.map_field,
                          run.input_ctl.map_field_cnt) != 0)
    return leave(Exit_prepare_joins);
  if (map_field_names_with_alias(
          &run.input_map_bind_tbl, &run.output_map_bind_tbl,
          &run.map_bind_tbl_cnt, run.output->bind, run.output->bind_cnt,
          run.input->sorted_bind, run.input->bind_cnt, run.input_ctl.map_field,
          run.input_ctl.map_field_cnt, "input", "output") != 0)
    return leave(Exit_map_fields);
  // With a control file, the filters are its where clauses: a filter that
  // fails to compile is named by that file.
  if (compile_io_filters(&run.input_ctl.filter, &run.output_ctl.filter,
                         run.input_ctl, run.output_ctl, run.input,
                         run.output) != 0)
    return leave(Exit_compile_filters);
  if (run.files.truncate_outputs(truncate_line) != 0)
    return leave(Exit_open_output);

  if (int rc = join_input(&run); rc != Exit_ok)
    return leave(rc);
  if (qelta_write_close(run.output) != 0)
    return leave(Exit_close_output);
  // Closed well: what was appended stays.
  run.files.finish();
  return leave(Exit_ok);
}
