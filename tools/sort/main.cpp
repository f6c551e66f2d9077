// recsort: sorts record files on key fields, optionally merging the result
// with record files already sorted on the same keys, into one output
// record file. main runs the phases in order; the first that fails gives
// the exit code.
#include "recsort.h"

#include "util/msg.h"

namespace {

// Ends the "main" trace with the exit code and returns what trace_end_d gives back, so each exit
// after trace_start also closes the trace.
int leave(int exit_code) { return trace_end_d("main", exit_code); }

} // namespace

int main(int argc, char **argv) {
  char *input_qelta_name;
  char *output_qelta_name;
  int thread_input_flag;
  int thread_output_flag;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  char *sort_key;
  char sort_algorithm;
  char *merge_qelta_name;
  char *control_file;
  // A failure here exits with 5 without leave, because the trace has not started yet.
  if (get_args(argc, argv, &input_qelta_name, &output_qelta_name,
               &thread_input_flag, &thread_output_flag, &qelta_tag_tbl,
               &qelta_tag_tbl_cnt, &sort_key, &sort_algorithm,
               &merge_qelta_name, &control_file) != 0)
    return 5;
  trace_start("main");

  order_by_t *key_tbl;
  unsigned short key_cnt;
  sm_qelta_t *sort_tbl;
  unsigned short sort_cnt;
  sm_qelta_t *merge_tbl;
  unsigned short merge_cnt;
  output_t output;
  // A control-file failure and a merge-source check failure both give exit 10. sort_algorithm is
  // passed by address, so the control file step can change the algorithm taken from the arguments.
  if (assign_control_information(&key_tbl, &key_cnt, &sort_tbl, &sort_cnt,
                                 &sort_algorithm, &merge_tbl, &merge_cnt,
                                 &output, control_file) != 0 ||
      check_merge_sources(merge_qelta_name, merge_cnt) != 0)
    return leave(10);
  if (choose_sort_keys(&key_tbl, &key_cnt, sort_key) != 0)
    return leave(15);
  // From here on, the key table is null exactly when there are no keys.
  PRECONDITION((key_tbl != nullptr) == (key_cnt != 0));

  qelta_t *out;
  if (open_output(&out, output_qelta_name, qelta_tag_tbl, qelta_tag_tbl_cnt,
                  thread_output_flag, &output) != 0)
    return leave(20);
  unsigned short *key_ndx_tbl;
  // Finds where each sort key lies in the output's fields, so the loaded records, which take the
  // output layout, can be compared by key.
  if (assign_order_by_field_offset(&key_ndx_tbl, key_tbl, key_cnt, out->bind,
                                   out->bind_cnt, out->sorted_bind) != 0)
    return leave(25);
  field_t **records;
  unsigned long record_cnt;
  if (load_sort(&records, &record_cnt, input_qelta_name, qelta_tag_tbl,
                qelta_tag_tbl_cnt, thread_input_flag, sort_tbl, sort_cnt,
                out->sorted_bind, out->bind, out->bind_cnt, key_ndx_tbl,
                key_cnt) != 0)
    return leave(30);
  // Merging happens when -m names a file or the control file lists merge entries.
  const bool merging = merge_qelta_name != nullptr || merge_cnt > 0;
  // The output is emptied once every input is open and known to differ.
  if (!merging && truncate_output(out) != 0)
    return leave(20);
  if (sort_records(records, record_cnt, key_tbl, key_ndx_tbl, key_cnt,
                   sort_algorithm) != 0)
    return leave(35);

  if (merging) {
    qelta_t **merge_qelta_tbl;
    if (open_merge_input(&merge_qelta_tbl, merge_qelta_name, qelta_tag_tbl,
                         qelta_tag_tbl_cnt, thread_input_flag, &merge_tbl,
                         &merge_cnt) != 0)
      return leave(40);
    // The merge files are opened before the output is emptied, so a failure at exit 40 leaves the
    // output as it was.
    if (truncate_output(out) != 0)
      return leave(20);
    unsigned short **merge_io_field_map;
    unsigned short **merge_key_ndx_tbl;
    if (map_merge_fields(&merge_io_field_map, &merge_key_ndx_tbl,
                         merge_qelta_tbl, merge_cnt, out->sorted_bind,
                         out->bind, out->bind_cnt, key_tbl, key_cnt) != 0)
      return leave(45);
    merge_queue_t *merge_queue;
    if (create_merge_queue(&merge_queue, merge_qelta_tbl, merge_cnt,
                           merge_io_field_map, key_tbl, merge_key_ndx_tbl,
                           key_cnt, merge_tbl) != 0)
      return leave(50);
    // The queue is null when no merge file had an accepted record; then only the sorted records
    // are written, with the same exit 55 on failure as the path without merging.
    if (merge_queue != nullptr) {
      if (merge_records(out, records, record_cnt, key_tbl, key_ndx_tbl, key_cnt,
                        merge_queue) != 0)
        return leave(60);
    } else if (write_sorted_records(out, records, record_cnt) != 0) {
      return leave(55);
    }
  } else if (write_sorted_records(out, records, record_cnt) != 0) {
    return leave(55);
  }

  // Closing the output can fail on its own, which gives exit 65.
  if (qelta_write_close(out) != 0)
    return leave(65);
  return leave(0);
}
