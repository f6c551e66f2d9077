// recagg: one output record per group of input records with equal key
// values, holding the keys and the group's counts, sums, averages, minima
// and maxima. main runs the phases in order; the first that fails gives
// the exit code.
#include "recagg.h"

#include <new>

#include "rectool/main_phase.h"
#include "rectool/open.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

using namespace recagg;

namespace {

rectool::main_phase phase{Exit_command_line};

// The lines of the refusal of the output on a file the run reads, and of
// the report of a failed truncation.
constexpr int output_line = 33;
constexpr int truncate_line = 37;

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
  func_t *func_tbl;
  unsigned short func_cnt;
  char *input_filter_file_name;
  char *output_filter_file_name;
  if (get_args(argc, argv, &input_qelta_name, &output_qelta_name,
               &thread_input_flag, &thread_output_flag, &qelta_tag_tbl,
               &qelta_tag_tbl_cnt, &sort_key, &func_tbl, &func_cnt,
               &input_filter_file_name, &output_filter_file_name) != 0)
    return Exit_command_line;
  trace_start("main");

  char **key_tbl;
  unsigned short key_cnt;
  phase.enter(Exit_key_list);
  if (split_sort_key(&key_tbl, &key_cnt, sort_key) != 0)
    return phase.leave();

  // The output refused on any file the run reads, and emptied only once
  // every check has passed; standard input read by one file at most.
  rectool::run_files files;
  if (files.add_read_files({{"filter file", input_filter_file_name},
                            {"filter file", output_filter_file_name}},
                           output_line) != 0)
    return phase.leave(Exit_command_line);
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

  qelta_bind_t **input_key_bind = nullptr;
  qelta_bind_t **output_key_bind = nullptr;
  if (key_cnt > 0) {
    phase.enter(Exit_input_key);
    if (assign_field_bind(&input_key_bind, key_tbl, key_cnt,
                          input->sorted_bind, input->bind_cnt) != 0)
      return phase.leave();
    phase.enter(Exit_output_key);
    if (assign_field_bind(&output_key_bind, key_tbl, key_cnt,
                          output->sorted_bind, output->bind_cnt) != 0)
      return phase.leave();
  }

  phase.enter(Exit_bind_func);
  if (bind_func(func_tbl, func_cnt, input->sorted_bind, input->bind_cnt,
                output->sorted_bind, output->bind_cnt) != 0 ||
      check_key_results(func_tbl, func_cnt, output_key_bind, key_cnt) != 0)
    return phase.leave();

  void *input_filter;
  void *output_filter;
  phase.enter(Exit_compile_filters);
  if (rectool::compile_filters(&input_filter, &output_filter,
                               input_filter_file_name, output_filter_file_name,
                               input, output, {49, 63}) != 0)
    return phase.leave();
  phase.enter(Exit_open_output);
  if (files.truncate_outputs(truncate_line) != 0)
    return phase.leave();

  phase.enter(Exit_process_file);
  if (process_file(output, input, input_key_bind, output_key_bind, key_cnt,
                   func_tbl, func_cnt, input_filter, output_filter) != 0)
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
