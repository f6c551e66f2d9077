// The partition tool's preparation between opening the input and the
// first record: the partition values, the output's configuration and
// tables, the input filter, and the check and hold of every partition's
// file. Nothing here opens an output for writing.
#include <cstdlib>

#include "filter/where.h"
#include "recpart.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/msg.h"
#include "util/partval.h"

namespace recpart {

int load_partition_values(partition_run_t *run, unsigned short hash_slot_cnt,
                          const char *range_partition_file) {
  PRECONDITION(run != nullptr);
  if (range_partition_file == nullptr) {
    if (format_hash_values(&run->divvy_text, hash_slot_cnt) == -1)
      return Exit_hash_values;
    run->divvy_text_cnt = hash_slot_cnt;
  } else {
    run->range_flag = 1;
    if (load_range_partition_file(&run->divvy_text, &run->divvy_text_cnt,
                                  range_partition_file) == -1)
      return Exit_range_file;
  }
  PRECONDITION(run->divvy_text != nullptr);
  return Exit_ok;
}

int prepare_output_tables(partition_run_t *run, const char *output_qelta_name) {
  PRECONDITION(run != nullptr);
  // Lives as long as the outputs that it describes: to the program's end.
  static qelta_cfg_t output_cfg;
  if (qelta_cfg(&output_cfg, output_qelta_name) == -1)
    return Exit_output_cfg;
  run->output_cfg = &output_cfg;

  run->output = static_cast<qelta_t **>(
      std::calloc(run->divvy_text_cnt, sizeof(qelta_t *)));
  if (run->output == nullptr) {
    unix_error("malloc() failed", "", 92);
    return Exit_output_table;
  }
  run->output_number = new_table<size_t>(run->divvy_text_cnt, 98);
  if (run->output_number == nullptr)
    return Exit_output_table;
  return Exit_ok;
}

int compile_input_filter(partition_run_t *run, const char *filter_file_name) {
  PRECONDITION(run != nullptr && run->input != nullptr);
  if (filter_file_name == nullptr)
    return 0;
  char errbuf[256] = "";
  if (where_compile_file(&run->filter, errbuf, sizeof errbuf, filter_file_name,
                         run->input) != 0) {
    put_msg(102, {"where_compile_file() failed [", errbuf, "].\n"});
    rectool::put_filter_file_failure(104, filter_file_name);
    return -1;
  }
  return 0;
}

int hold_partition_files(partition_run_t *run, const char *output_qelta_name) {
  PRECONDITION(run != nullptr && run->files != nullptr);
  rectool::run_files *files = run->files;
  if (files->add_configuration(output_qelta_name, output_clash_line) == -1 ||
      check_output_paths(files, run->output_cfg, run->tag_tbl, run->tag_cnt,
                         run->divvy_text, run->divvy_text_cnt,
                         run->output_number) == -1)
    return -1;
  return hold_outputs(run);
}

} // namespace recpart
