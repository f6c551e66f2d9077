// recjoin: joins a key-sorted input record file with key-sorted join files
// or shared-memory tables into one output record file. main runs the phases
// in order; the first that fails gives the exit code.
#include "recjoin.h"

#include <new>

#include "rectool/main_phase.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

using namespace recjoin;

namespace {

// A helper of several phases is entered as the first of them.
rectool::main_phase phase{Exit_command_line};

// The line of the report of a failed truncation.
constexpr int truncate_line = 74;

} // namespace

int main(int argc, char **argv) try {
  if (own_inherited_state() != 0 || report_failed_new(278) != 0)
    return Exit_command_line;
  char *input_qelta_name;
  char *output_qelta_name;
  int thread_input_flag;
  int thread_output_flag;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  char *sort_key;
  char *join_qelta_name;
  char *data_fields;
  char inner_outer_join_flag;
  char *outer_join_status_field;
  char unique_join;
  char *input_filter_file_name;
  char *join_filter_file_name;
  char *output_filter_file_name;
  char *control_file;
  char *ipc_key;
  if (get_args(argc, argv, &input_qelta_name, &output_qelta_name,
               &thread_input_flag, &thread_output_flag, &qelta_tag_tbl,
               &qelta_tag_tbl_cnt, &sort_key, &join_qelta_name, &data_fields,
               &inner_outer_join_flag, &outer_join_status_field, &unique_join,
               &input_filter_file_name, &join_filter_file_name,
               &output_filter_file_name, &control_file, &ipc_key) != 0)
    return Exit_command_line;
  trace_start("main");

  join_run_t run{};
  // Beside a control file the filter options are not read.
  const bool by_control = control_file != nullptr;
  if (int rc = add_read_files(
          &run, {{"control file", control_file},
                 {"filter file", input_filter_file_name, false, by_control},
                 {"filter file", join_filter_file_name, false, by_control},
                 {"filter file", output_filter_file_name, false, by_control}});
      rc != Exit_ok)
    return phase.leave(rc);
  if (control_file != nullptr) {
    phase.enter(Exit_control_file);
    if (assign_control_information(&run.input_ctl, &run.join_ctl_tbl,
                                   &run.join_ctl_tbl_cnt, &run.output_ctl,
                                   control_file, qelta_tag_tbl,
                                   qelta_tag_tbl_cnt) != 0)
      return phase.leave();
  } else {
    phase.enter(Exit_command_line_entries);
    if (assign_cmd_line_information(
            &run.input_ctl, &run.join_ctl_tbl, &run.join_ctl_tbl_cnt,
            &run.output_ctl, input_qelta_name, sort_key, data_fields,
            input_filter_file_name, output_filter_file_name, qelta_tag_tbl,
            qelta_tag_tbl_cnt, output_qelta_name, join_qelta_name,
            inner_outer_join_flag, unique_join, outer_join_status_field,
            join_filter_file_name, ipc_key, thread_input_flag,
            thread_output_flag) != 0)
      return phase.leave();
  }

  phase.enter(Exit_open_input);
  if (int rc = open_files(&run); rc != Exit_ok)
    return phase.leave(rc);
  phase.enter(Exit_prepare_joins);
  if (prepare_joins(&run.files, run.join_ctl_tbl, run.join_ctl_tbl_cnt,
                    run.input, run.output) != 0 ||
      check_status_fields(run.join_ctl_tbl, run.join_ctl_tbl_cnt, run.input,
                          run.input_ctl.map_field,
                          run.input_ctl.map_field_cnt) != 0)
    return phase.leave();
  phase.enter(Exit_map_fields);
  if (map_field_names_with_alias(
          &run.input_map_bind_tbl, &run.output_map_bind_tbl,
          &run.map_bind_tbl_cnt, run.output->bind, run.output->bind_cnt,
          run.input->sorted_bind, run.input->bind_cnt, run.input_ctl.map_field,
          run.input_ctl.map_field_cnt, "input", "output") != 0)
    return phase.leave();
  // With a control file, the filters are its where clauses: a filter that
  // fails to compile is named by that file.
  phase.enter(Exit_compile_filters);
  if (compile_io_filters(&run.input_ctl.filter, &run.output_ctl.filter,
                         run.input_ctl, run.output_ctl, run.input,
                         run.output) != 0)
    return phase.leave();
  phase.enter(Exit_open_output);
  if (run.files.truncate_outputs(truncate_line) != 0)
    return phase.leave();

  phase.enter(Exit_join);
  if (int rc = join_input(&run); rc != Exit_ok)
    return phase.leave(rc);
  phase.enter(Exit_close_output);
  if (qelta_write_close(run.output) != 0)
    return phase.leave();
  // Closed well: what was appended stays.
  run.files.finish();
  return phase.leave(Exit_ok);
} catch (const std::bad_alloc &) {
  // Reported where it failed.
  return phase.leave();
}
