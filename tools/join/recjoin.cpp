// recjoin: joins a key-sorted input record file with key-sorted join files
// or shared-memory tables into one output record file. main runs the phases
// in order; the first that fails gives the exit code.
#include "recjoin.h"

#include "util/inherit.h"
#include "util/msg.h"

using namespace recjoin;

namespace {

int leave(int exit_code) { return trace_end_d("main", exit_code); }

// The lines of the refusal of the output on a file the run reads, and of
// the report of a failed truncation.
constexpr int output_line = 141;
constexpr int truncate_line = 74;

} // namespace

int main(int argc, char **argv) {
  if (own_inherited_state() != 0)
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

  input_ctl_t input_ctl;
  join_ctl_t *join_ctl_tbl;
  unsigned short join_ctl_tbl_cnt;
  output_ctl_t output_ctl;
  if (control_file != nullptr) {
    if (assign_control_information(&input_ctl, &join_ctl_tbl, &join_ctl_tbl_cnt,
                                   &output_ctl, control_file, qelta_tag_tbl,
                                   qelta_tag_tbl_cnt) != 0)
      return leave(Exit_control_file);
  } else if (assign_cmd_line_information(
                 &input_ctl, &join_ctl_tbl, &join_ctl_tbl_cnt, &output_ctl,
                 input_qelta_name, sort_key, data_fields,
                 input_filter_file_name, output_filter_file_name, qelta_tag_tbl,
                 qelta_tag_tbl_cnt, output_qelta_name, join_qelta_name,
                 inner_outer_join_flag, unique_join, outer_join_status_field,
                 join_filter_file_name, ipc_key, thread_input_flag,
                 thread_output_flag) != 0) {
    return leave(Exit_command_line_entries);
  }

  // The output is refused on any file the run reads (the control and
  // filter files, the input, the join files, their configuration), opened
  // only once every one of them is registered, and emptied only once every
  // check has passed. With a control file, the filters are its where
  // clauses: a filter that fails to compile is named by that file.
  rectool::run_files files;
  qelta_t *input;
  if (files.open_input(&input, input_ctl.qelta_name, input_ctl.qelta_tag_tbl,
                       input_ctl.qelta_tag_tbl_cnt,
                       {input_ctl.blocks_per_buffer_cnt, input_ctl.buffer_cnt},
                       output_line) != 0)
    return leave(Exit_open_input);
  if (files.add_read_files({{"control file", control_file},
                            {"filter file", input_filter_file_name},
                            {"filter file", join_filter_file_name},
                            {"filter file", output_filter_file_name}},
                           output_line) != 0 ||
      files.announce_output(output_ctl.qelta_name, output_ctl.qelta_tag_tbl,
                            output_ctl.qelta_tag_tbl_cnt, output_line) != 0)
    return leave(Exit_open_output);
  if (add_join_files(&files, join_ctl_tbl, join_ctl_tbl_cnt) != 0)
    return leave(Exit_prepare_joins);
  qelta_t *output;
  if (files.open_output(
          &output, output_ctl.qelta_name, output_ctl.qelta_tag_tbl,
          output_ctl.qelta_tag_tbl_cnt,
          {output_ctl.blocks_per_buffer_cnt, output_ctl.buffer_cnt},
          output_ctl.qelta_open_mode, output_line) != 0)
    return leave(Exit_open_output);
  if (prepare_joins(&files, join_ctl_tbl, join_ctl_tbl_cnt, input, output) !=
          0 ||
      check_status_fields(join_ctl_tbl, join_ctl_tbl_cnt, input,
                          input_ctl.map_field, input_ctl.map_field_cnt) != 0)
    return leave(Exit_prepare_joins);
  qelta_bind_t **input_map_bind_tbl;
  qelta_bind_t **output_map_bind_tbl;
  unsigned short map_bind_tbl_cnt;
  if (map_field_names_with_alias(
          &input_map_bind_tbl, &output_map_bind_tbl, &map_bind_tbl_cnt,
          output->bind, output->bind_cnt, input->sorted_bind, input->bind_cnt,
          input_ctl.map_field, input_ctl.map_field_cnt, "input", "output") != 0)
    return leave(Exit_map_fields);
  if (compile_io_filters(&input_ctl.filter, &output_ctl.filter, input_ctl,
                         output_ctl, input, output) != 0)
    return leave(Exit_compile_filters);
  if (files.truncate_outputs(truncate_line) != 0)
    return leave(Exit_open_output);

  const auto **input_map =
      const_cast<const qelta_bind_t **>(input_map_bind_tbl);
  while (qelta_read(input) == 0)
    if (join_files(output, input_map, output_map_bind_tbl, map_bind_tbl_cnt,
                   input_ctl.filter, output_ctl.filter, join_ctl_tbl,
                   join_ctl_tbl_cnt) != 0)
      return leave(Exit_join);
  if (input->error != Qelta_all_data_processed) {
    put_msg(100, {"Failed to read all data.\n"});
    return leave(Exit_read);
  }
  if (qelta_write_close(output) != 0)
    return leave(Exit_close_output);
  // Closed well: what was appended stays.
  files.finish();
  return leave(Exit_ok);
}
