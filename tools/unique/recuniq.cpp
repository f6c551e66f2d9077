// recuniq: writes the last record of every run of adjacent records with
// equal key values. main runs the phases in order; the first that fails
// gives the exit code, and nothing is closed then.
#include "recuniq.h"
#include "rectool/skeleton.h"
#include "util/msg.h"

using namespace recuniq;

namespace {

int leave(int exit_code) { return trace_end_d("main", exit_code); }

// The line of the message that refuses an output on the input's file.
constexpr int output_is_input_line = 147;

} // namespace

int main(int argc, char **argv) {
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
  if (parse_unique_key(&key_tbl, &key_cnt, unique_key) != 0)
    return leave(Exit_key_list);

  qelta_t *input_qelta;
  if (rectool::open_qelta(&input_qelta, input_qelta_name, qelta_tag_tbl,
                          qelta_tag_tbl_cnt, thread_input_flag, 'r') != 0)
    return leave(Exit_open_input);
  // Opening the output truncates it: an output on the input's data file
  // would destroy the input before its first record is read.
  qelta_t *output_qelta;
  if (rectool::open_output_apart(&output_qelta, output_qelta_name,
                                 qelta_tag_tbl, qelta_tag_tbl_cnt,
                                 thread_output_flag, input_qelta,
                                 output_is_input_line) != 0)
    return leave(Exit_open_output);

  qelta_bind_t **key_bind_tbl;
  if (assign_field_bind(&key_bind_tbl, key_tbl, key_cnt,
                        input_qelta->sorted_bind, input_qelta->bind_cnt) != 0)
    return leave(Exit_key_fields);
  unsigned short *field_ndx_tbl;
  if (map_qelta_field_names(&field_ndx_tbl, output_qelta->bind,
                            output_qelta->bind_cnt, input_qelta->bind,
                            input_qelta->sorted_bind,
                            input_qelta->bind_cnt) != 0)
    return leave(Exit_field_map);
  void *input_filter;
  void *output_filter;
  if (rectool::compile_filters(&input_filter, &output_filter,
                               input_filter_file_name, output_filter_file_name,
                               input_qelta, output_qelta) != 0)
    return leave(Exit_filter_compile);

  if (process_file(output_qelta, input_qelta, key_bind_tbl, key_cnt,
                   field_ndx_tbl, input_filter, output_filter) != 0)
    return leave(Exit_process);
  if (qelta_write_close(output_qelta) != 0)
    return leave(Exit_close_output);
  return leave(Exit_ok);
}
