// recpart: splits one record file into per-partition record files, by a
// hash of one field's value over a number of slots (-h) or by the ranges
// of a range file (-l). main is the list of phases and their exit codes.
#include <cstdio>
#include <cstdlib>

#include "filter/where.h"
#include "recpart.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"
#include "util/partval.h"

using namespace recpart;

int main(int argc, char **argv) {
  if (own_inherited_state() != 0)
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
  static const char fn[] = "main";
  trace_start(fn);

  // No partition may be a file the run reads.
  rectool::run_files files;
  partition_run_t run = {};
  run.output_partition_tag = output_partition_tag;
  run.thread_output_flag = thread_output_flag;
  if (open_input(&files, &run.input, &run.key_field, qelta_tag_tbl,
                 qelta_tag_tbl_cnt, input_qelta_tag_tbl,
                 input_qelta_tag_tbl_cnt, thread_input_flag, input_qelta_name,
                 partition_field_name) == -1)
    return trace_end_d(fn, Exit_open_input);

  if (range_partition_file == nullptr) {
    if (format_hash_values(&run.divvy_text, hash_slot_cnt) == -1)
      return trace_end_d(fn, Exit_hash_values);
    run.divvy_text_cnt = hash_slot_cnt;
  } else {
    run.range_flag = 1;
    if (load_range_partition_file(&run.divvy_text, &run.divvy_text_cnt,
                                  range_partition_file) == -1)
      return trace_end_d(fn, Exit_range_file);
  }
  PRECONDITION(run.divvy_text != nullptr);

  static qelta_cfg_t output_cfg;
  if (qelta_cfg(&output_cfg, output_qelta_name) == -1)
    return trace_end_d(fn, Exit_output_cfg);
  run.output_cfg = &output_cfg;

  run.output =
      static_cast<qelta_t **>(calloc(run.divvy_text_cnt, sizeof(qelta_t *)));
  if (run.output == nullptr) {
    unix_error("malloc() failed", "", 92);
    return trace_end_d(fn, Exit_output_table);
  }
  run.output_number = new_table<size_t>(run.divvy_text_cnt, 98);
  if (run.output_number == nullptr)
    return trace_end_d(fn, Exit_output_table);

  if (filter_file_name != nullptr) {
    char errbuf[256] = "";
    if (where_compile_file(&run.filter, errbuf, sizeof errbuf, filter_file_name,
                           run.input) != 0) {
      put_msg(102, {"where_compile_file() failed [", errbuf, "].\n"});
      rectool::put_filter_file_failure(104, filter_file_name);
      return trace_end_d(fn, Exit_filter_compile);
    }
  }

  if (assign_output_tags(&run.tag_tbl, &run.tag_cnt, output_qelta_tag_tbl,
                         output_qelta_tag_tbl_cnt, qelta_tag_tbl,
                         qelta_tag_tbl_cnt, output_partition_tag) == -1)
    return trace_end_d(fn, Exit_output_tags);

  // Before any output is opened (and so truncated): two partitions on one
  // file would overwrite each other's records, and a partition on a file
  // the run reads would destroy it (the input while it is read). Then
  // every partition's file is held against other runs before the first
  // record changes any.
  run.files = &files;
  if (files.add_read_files({{"filter file", filter_file_name},
                            {"range file", range_partition_file}},
                           141) == -1 ||
      files.add_configuration(output_qelta_name, 141) == -1 ||
      check_output_paths(&files, run.output_cfg, run.tag_tbl, run.tag_cnt,
                         run.divvy_text, run.divvy_text_cnt,
                         run.output_number) == -1 ||
      hold_outputs(&run) == -1)
    return trace_end_d(fn, Exit_open_output);

  int rc = partition_records(&run);
  if (rc != 0)
    return trace_end_d(fn, rc);
  if (run.input->error != Qelta_all_data_processed) {
    put_msg(189, {"Failed to read all data.\n"});
    return trace_end_d(fn, Exit_read);
  }
  qelta_read_close(run.input);
  run.input = nullptr;

  rc = close_outputs(&run);
  if (rc == 0)
    files.finish();
  return trace_end_d(fn, rc);
}
