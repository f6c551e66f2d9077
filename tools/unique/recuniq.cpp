// recuniq: writes the last record of every run of adjacent records with
// equal key values. main runs the phases in order; the first that fails
// gives the exit code, and nothing is closed then.
#include "recuniq.h"

#include <new>

#include "rectool/main_phase.h"
#include "rectool/open.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

using namespace recuniq;

namespace {

rectool::main_phase phase{Exit_command_line};

// The line of the message that refuses an output on a file the run reads,
// and of the report of a failed truncation.
constexpr int output_is_input_line = 147;
constexpr int truncate_line = 149;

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
  char *unique_key;
  if (get_args(argc, argv, &input_qelta_name, &output_qelta_name,
               &thread_input_flag, &thread_output_flag, &qelta_tag_tbl,
               &qelta_tag_tbl_cnt, &input_filter_file_name,
               &output_filter_file_name, &unique_key) != 0)
    return Exit_command_line;
  trace_start("main");

  char **key_tbl;
  unsigned short key_cnt;
  phase.enter(Exit_key_list);
  if (parse_unique_key(&key_tbl, &key_cnt, unique_key) != 0)
    return phase.leave();

  // The output refused on any file the run reads (it would destroy the
  // input before its first record is read), and emptied only once every
  // check has passed; standard input read by one file at most.
  rectool::run_files files;
  if (files.add_read_files({{"filter file", input_filter_file_name},
                            {"filter file", output_filter_file_name}},
                           output_is_input_line) != 0)
    return phase.leave(Exit_command_line);
  qelta_t *input_qelta;
  phase.enter(Exit_open_input);
  if (files.open_input(
          &input_qelta, input_qelta_name, qelta_tag_tbl, qelta_tag_tbl_cnt,
          rectool::tool_buffers(thread_input_flag), output_is_input_line) != 0)
    return phase.leave();
  qelta_t *output_qelta;
  phase.enter(Exit_open_output);
  if (files.open_output(&output_qelta, output_qelta_name, qelta_tag_tbl,
                        qelta_tag_tbl_cnt,
                        rectool::tool_buffers(thread_output_flag), Qelta_trunc,
                        output_is_input_line) != 0)
    return phase.leave();

  qelta_bind_t **key_bind_tbl;
  phase.enter(Exit_key_fields);
  if (assign_field_bind(&key_bind_tbl, key_tbl, key_cnt,
                        input_qelta->sorted_bind, input_qelta->bind_cnt) != 0)
    return phase.leave();
  unsigned short *field_ndx_tbl;
  phase.enter(Exit_field_map);
  if (map_qelta_field_names(&field_ndx_tbl, output_qelta->bind,
                            output_qelta->bind_cnt, input_qelta->bind,
                            input_qelta->sorted_bind,
                            input_qelta->bind_cnt) != 0)
    return phase.leave();
  void *input_filter;
  void *output_filter;
  phase.enter(Exit_filter_compile);
  if (rectool::compile_filters(&input_filter, &output_filter,
                               input_filter_file_name, output_filter_file_name,
                               input_qelta, output_qelta, {50, 64}) != 0)
    return phase.leave();
  phase.enter(Exit_open_output);
  if (files.truncate_outputs(truncate_line) != 0)
    return phase.leave();

  phase.enter(Exit_process);
  if (process_file(output_qelta, input_qelta, key_bind_tbl, key_cnt,
                   field_ndx_tbl, input_filter, output_filter) != 0)
    return phase.leave();
  phase.enter(Exit_close_output);
  if (qelta_write_close(output_qelta) != 0)
    return phase.leave();
  // Closed well: what was appended stays.
  files.finish();
  return phase.leave(Exit_ok);
} catch (const std::bad_alloc &) {
  // Reported where it failed.
  return phase.leave();
}
