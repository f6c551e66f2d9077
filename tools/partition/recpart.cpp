// recpart: splits one record file into per-partition record files, by a
// hash of one field's value over a number of slots (-h) or by the ranges
// of a range file (-l). main is the list of phases and their exit codes.
#include "recpart.h"

#include <new>

#include "rectool/main_phase.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

using namespace recpart;

namespace {

// A helper of several phases is entered as the first of them.
rectool::main_phase phase{Exit_command_line};

} // namespace

int main(int argc, char **argv) try {
  if (own_inherited_state() != 0 || report_failed_new(278) != 0)
    return Exit_command_line;
  char *input_qelta_name, *output_qelta_name, *output_partition_tag;
  char *filter_file_name, *partition_field_name, *range_partition_file;
  int thread_input_flag, thread_output_flag;
  qelta_tag_t *qelta_tag_tbl, *input_qelta_tag_tbl, *output_qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt, input_qelta_tag_tbl_cnt,
      output_qelta_tag_tbl_cnt, hash_slot_cnt;

  if (get_args(
          argc, argv, &input_qelta_name, &output_qelta_name, &thread_input_flag,
          &thread_output_flag, &qelta_tag_tbl, &qelta_tag_tbl_cnt,
          &input_qelta_tag_tbl, &input_qelta_tag_tbl_cnt, &output_qelta_tag_tbl,
          &output_qelta_tag_tbl_cnt, &output_partition_tag, &filter_file_name,
          &partition_field_name, &hash_slot_cnt, &range_partition_file) == -1)
    return Exit_command_line;
  trace_start("main");

  // No partition may be a file the run reads, and standard input is read
  // by one file at most. The range file is opened by its name, "-" too.
  rectool::run_files files;
  if (files.add_read_files({{"filter file", filter_file_name},
                            {"range file", range_partition_file, true}},
                           output_clash_line) == -1)
    return phase.leave();
  partition_run_t run = {};
  run.output_partition_tag = output_partition_tag;
  run.thread_output_flag = thread_output_flag;
  run.files = &files;
  phase.enter(Exit_open_input);
  if (open_input(&files, &run.input, &run.key_field, qelta_tag_tbl,
                 qelta_tag_tbl_cnt, input_qelta_tag_tbl,
                 input_qelta_tag_tbl_cnt, thread_input_flag, input_qelta_name,
                 partition_field_name) == -1)
    return phase.leave();
  phase.enter(Exit_hash_values);
  if (int rc = load_partition_values(&run, hash_slot_cnt, range_partition_file);
      rc != Exit_ok)
    return phase.leave(rc);
  phase.enter(Exit_output_cfg);
  if (int rc = prepare_output_tables(&run, output_qelta_name); rc != Exit_ok)
    return phase.leave(rc);
  phase.enter(Exit_filter_compile);
  if (compile_input_filter(&run, filter_file_name) == -1)
    return phase.leave();
  phase.enter(Exit_output_tags);
  if (assign_output_tags(&run.tag_tbl, &run.tag_cnt, output_qelta_tag_tbl,
                         output_qelta_tag_tbl_cnt, qelta_tag_tbl,
                         qelta_tag_tbl_cnt, output_partition_tag) == -1)
    return phase.leave();
  // Every partition's file is held against other runs before the first
  // record changes any.
  phase.enter(Exit_open_output);
  if (hold_partition_files(&run, output_qelta_name) == -1)
    return phase.leave();

  phase.enter(Exit_filter_eval);
  if (int rc = partition_records(&run); rc != 0)
    return phase.leave(rc);
  if (run.input->error != Qelta_all_data_processed) {
    put_msg(189, {"Failed to read all data.\n"});
    return phase.leave(Exit_read);
  }
  qelta_read_close(run.input);
  run.input = nullptr;

  phase.enter(Exit_create_empty);
  const int rc = close_outputs(&run);
  if (rc == 0)
    files.finish();
  return phase.leave(rc);
} catch (const std::bad_alloc &) {
  // Reported where it failed.
  return phase.leave();
}
