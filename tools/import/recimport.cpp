// recimport: converts a flat file of fixed-length records into a record
// file. main runs the phases in order; the first that fails gives the exit
// code, and nothing is closed then.
#include <cstring>
#include <memory>
#include <new>

#include "recimport.h"
#include "rectool/main_phase.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

using namespace recimport;

namespace {

rectool::main_phase phase{Exit_command_line};

// The lines of the filter-compile message and of the report of a failed
// truncation.
constexpr int filter_compile_line = 83;
constexpr int truncate_line = 73;

} // namespace

int main(int argc, char **argv) try {
  if (own_inherited_state() != 0 || report_failed_new(278) != 0)
    return Exit_command_line;
  const char *input_file_name;
  const char *output_qelta_name;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  const char *filter_file_name;
  const char *control_file_name;
  size_t input_record_length;
  if (get_args(argc, argv, &input_file_name, &output_qelta_name,
               &qelta_tag_tbl, &qelta_tag_tbl_cnt, &filter_file_name,
               &control_file_name, &input_record_length) != 0)
    return Exit_command_line;
  trace_start("main");

  // The output refused on any file the run reads, and emptied only once
  // the filter has compiled; standard input read by one file at most. The
  // control file is opened by its name, "-" too, and read before the
  // input takes descriptor 0; the filter is read after, from the input
  // when it names standard input.
  rectool::run_files files;
  if (files.add_read_files({{"control file", control_file_name, true}},
                           output_is_input_line) != 0)
    return phase.leave();

  parse_t *parse_tbl;
  unsigned short parse_cnt;
  phase.enter(Exit_control_file);
  if (load_control_file(&parse_tbl, &parse_cnt, control_file_name,
                        input_record_length) != 0)
    return phase.leave();
  if (parse_cnt == 0) {
    put_msg(59, {"Control file contained no entries to process.\n"});
    return phase.leave(Exit_no_entries);
  }
  phase.enter(Exit_open_input);
  // Standard input is the input file by now, whatever led to it.
  if (open_input(input_file_name) != 0)
    return phase.leave();
  if (std::strcmp(input_file_name, "-") != 0)
    files.stdin_replaced();
  if (files.add_read_stream("input file", input_file_name,
                            output_is_input_line) != 0 ||
      files.add_read_file("filter file", filter_file_name,
                          output_is_input_line) != 0)
    return phase.leave();
  phase.enter(Exit_process);
  const std::unique_ptr<char, free_deleter> record(
      alloc_record_buffer(input_record_length));
  if (record == nullptr)
    return phase.leave();
  // Opened only now that the control file and the input are known to be
  // good.
  qelta_t *output_qelta;
  phase.enter(Exit_open_output);
  if (open_qelta(&files, &output_qelta, output_qelta_name, qelta_tag_tbl,
                 qelta_tag_tbl_cnt, parse_tbl, parse_cnt) != 0)
    return phase.leave();
  void *filter;
  phase.enter(Exit_filter_compile);
  if (rectool::compile_filter(&filter, filter_file_name, output_qelta,
                              filter_compile_line) != 0)
    return phase.leave();
  phase.enter(Exit_open_output);
  if (files.truncate_outputs(truncate_line) != 0)
    return phase.leave();

  phase.enter(Exit_process);
  if (process_file(parse_tbl, parse_cnt, output_qelta, filter,
                   input_record_length, record.get(), input_file_name) != 0)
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
