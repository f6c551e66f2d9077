// rectrans: copies a record file to the layout of another by field name,
// rewriting output fields by the entries of a control file, with optional
// input and output filters. main runs the phases in order; the first that
// fails gives the exit code.
#include "rectrans.h"

#include <new>

#include "rectool/main_phase.h"
#include "rectool/open.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

using namespace rectrans;

namespace {

rectool::main_phase phase{Exit_command_line};

// The lines of the refusal of the output on a file the run reads, and of
// the report of a failed truncation.
constexpr int output_line = 74;
constexpr int truncate_line = 78;

} // namespace

int main(int argc, char **argv) try {
  if (own_inherited_state() != 0 || report_failed_new(278) != 0)
    return Exit_command_line;
  const char *input_qelta_name;
  const char *output_qelta_name;
  int thread_input_flag;
  int thread_output_flag;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  const char *input_filter_file_name;
  const char *output_filter_file_name;
  const char *control_file_name;
  if (get_args(argc, argv, &input_qelta_name, &output_qelta_name,
               &thread_input_flag, &thread_output_flag, &qelta_tag_tbl,
               &qelta_tag_tbl_cnt, &input_filter_file_name,
               &output_filter_file_name, &control_file_name) != 0)
    return Exit_command_line;
  trace_start("main");

  // The output refused on any file the run reads, and emptied only once
  // every check has passed; standard input read by one file at most. The
  // control file is opened by its name, "-" too.
  rectool::run_files files;
  if (files.add_read_files({{"control file", control_file_name, true},
                            {"filter file", input_filter_file_name},
                            {"filter file", output_filter_file_name}},
                           output_line) != 0)
    return phase.leave();

  // The control file is checked before any record file is opened.
  trnsfrm_t *trnsfrm;
  unsigned short trnsfrm_cnt;
  phase.enter(Exit_control_file);
  if (load_control_file(&trnsfrm, &trnsfrm_cnt, control_file_name) != 0)
    return phase.leave();
  if (trnsfrm_cnt == 0) {
    put_msg(56, {"Control file contained no entries to process.\n"});
    return phase.leave(Exit_no_entries);
  }

  qelta_t *input;
  phase.enter(Exit_open_input);
  if (files.open_input(
          &input, input_qelta_name, qelta_tag_tbl, qelta_tag_tbl_cnt,
          rectool::tool_buffers(thread_input_flag), output_line) != 0)
    return phase.leave();
  qelta_t *output;
  phase.enter(Exit_open_output);
  if (files.open_output(&output, output_qelta_name, qelta_tag_tbl,
                        qelta_tag_tbl_cnt,
                        rectool::tool_buffers(thread_output_flag), Qelta_trunc,
                        output_line) != 0)
    return phase.leave();

  unsigned short *field_ndx_tbl;
  phase.enter(Exit_map_fields);
  if (map_qelta_field_names(&field_ndx_tbl, output->bind, output->bind_cnt,
                            input->bind, input->sorted_bind,
                            input->bind_cnt) != 0)
    return phase.leave();
  void *input_filter;
  void *output_filter;
  phase.enter(Exit_filter_compile);
  if (rectool::compile_filters(&input_filter, &output_filter,
                               input_filter_file_name, output_filter_file_name,
                               input, output, {51, 65}) != 0)
    return phase.leave();
  phase.enter(Exit_assign_bind);
  if (assign_bind(trnsfrm, trnsfrm_cnt, input->sorted_bind, input->bind_cnt,
                  output->sorted_bind, output->bind_cnt) != 0)
    return phase.leave();
  phase.enter(Exit_open_output);
  if (files.truncate_outputs(truncate_line) != 0)
    return phase.leave();

  phase.enter(Exit_process);
  if (process_file(trnsfrm, trnsfrm_cnt, output, input, field_ndx_tbl,
                   input_filter, output_filter) != 0)
    return phase.leave();
  phase.enter(Exit_close_output);
  if (qelta_write_close(output) != 0)
    return phase.leave();
  // Closed well: what was appended stays.
  files.finish();
  return phase.leave(Exit_ok);
} catch (const std::bad_alloc &) {
  // Reported where it failed.
  return phase.leave();
}
