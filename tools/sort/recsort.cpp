// recsort: sorts record files on key fields, optionally merging the result
// with record files already sorted on the same keys, into one output
// record file. main runs the phases in order; the first that fails gives
// the exit code.
#include "recsort.h"

#include <new>

#include "rectool/main_phase.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

using namespace recsort;

namespace {

rectool::main_phase phase{Exit_command_line};

// The line of the report of a failed truncation of the output.
constexpr int truncate_line = 190;

// Writes the sorted records merged with the merge files: 0, or -1 with
// the phase that failed entered. The output is emptied only once the merge
// files are open and known to be other files, their fields mapped, their
// where clauses compiled and their first records read.
int merge_sorted(sort_run_t *run) {
  phase.enter(Exit_open_merge);
  if (open_merge_input(&run->merge_qelta_tbl, run->merge_qelta_name,
                       run->qelta_tag_tbl, run->qelta_tag_tbl_cnt,
                       run->thread_input_flag, &run->merge_tbl, &run->merge_cnt,
                       &run->files) != 0)
    return -1;
  phase.enter(Exit_map_merge);
  if (map_merge_fields(&run->merge_io_field_map, &run->merge_key_ndx_tbl,
                       run->merge_qelta_tbl, run->merge_cnt,
                       run->out->sorted_bind, run->out->bind,
                       run->out->bind_cnt, run->key_tbl, run->key_cnt) != 0)
    return -1;
  phase.enter(Exit_merge_queue);
  if (create_merge_queue(&run->merge_queue, run->merge_qelta_tbl,
                         run->merge_cnt, run->merge_io_field_map, run->key_tbl,
                         run->merge_key_ndx_tbl, run->key_cnt, run->merge_tbl,
                         run->control_file) != 0)
    return -1;
  phase.enter(Exit_open_output);
  if (run->files.truncate_outputs(truncate_line) != 0)
    return -1;
  // Every merge file may have been empty.
  if (run->merge_queue == nullptr) {
    phase.enter(Exit_write);
    return write_sorted_records(run->out, &run->table) != 0 ? -1 : 0;
  }
  phase.enter(Exit_merge);
  return merge_records(run->out, &run->table, run->key_tbl, run->key_ndx_tbl,
                       run->key_cnt, run->merge_queue) != 0
             ? -1
             : 0;
}

} // namespace

int main(int argc, char **argv) try {
  if (own_inherited_state() != 0 || report_failed_new(278) != 0)
    return Exit_command_line;
  sort_run_t run{};
  if (get_args(argc, argv, &run.input_qelta_name, &run.output_qelta_name,
               &run.thread_input_flag, &run.thread_output_flag,
               &run.qelta_tag_tbl, &run.qelta_tag_tbl_cnt, &run.sort_key,
               &run.sort_algorithm, &run.merge_qelta_name,
               &run.control_file) != 0)
    return Exit_command_line;
  trace_start("main");

  phase.enter(Exit_control_file);
  if (assign_control_information(&run.key_tbl, &run.key_cnt, &run.sort_tbl,
                                 &run.sort_cnt, &run.sort_algorithm,
                                 &run.merge_tbl, &run.merge_cnt, &run.output,
                                 run.control_file) != 0 ||
      check_merge_sources(run.merge_qelta_name, run.merge_cnt) != 0 ||
      (run.control_file != nullptr &&
       check_control_inputs(run.control_file, run.sort_cnt, run.merge_cnt,
                            run.merge_qelta_name) != 0))
    return phase.leave();
  phase.enter(Exit_key_list);
  if (choose_sort_keys(&run.key_tbl, &run.key_cnt, run.sort_key) != 0)
    return phase.leave();
  PRECONDITION((run.key_tbl != nullptr) == (run.key_cnt != 0));

  phase.enter(Exit_open_output);
  if (open_output(&run.out, run.output_qelta_name, run.qelta_tag_tbl,
                  run.qelta_tag_tbl_cnt, run.thread_output_flag, &run.output,
                  run.control_file, &run.files) != 0)
    return phase.leave();
  phase.enter(Exit_key_field);
  if (assign_order_by_field_offset(&run.key_ndx_tbl, run.key_tbl, run.key_cnt,
                                   run.out->bind, run.out->bind_cnt,
                                   run.out->sorted_bind) != 0)
    return phase.leave();
  phase.enter(Exit_load);
  if (load_sort(&run.table, run.input_qelta_name, run.qelta_tag_tbl,
                run.qelta_tag_tbl_cnt, run.thread_input_flag, run.sort_tbl,
                run.sort_cnt, run.out->sorted_bind, run.out->bind,
                run.out->bind_cnt, run.key_tbl, run.key_ndx_tbl, run.key_cnt,
                &run.files, run.control_file) != 0)
    return phase.leave();
  const bool merging = run.merge_qelta_name != nullptr || run.merge_cnt > 0;
  // Without merge files every input is open and checked by now.
  phase.enter(Exit_open_output);
  if (!merging && run.files.truncate_outputs(truncate_line) != 0)
    return phase.leave();
  phase.enter(Exit_sort);
  if (sort_records(&run.table, run.key_tbl, run.key_ndx_tbl, run.key_cnt,
                   run.sort_algorithm) != 0)
    return phase.leave();

  if (merging) {
    if (merge_sorted(&run) != 0)
      return phase.leave();
  } else {
    phase.enter(Exit_write);
    if (write_sorted_records(run.out, &run.table) != 0)
      return phase.leave();
  }

  phase.enter(Exit_close);
  if (qelta_write_close(run.out) != 0)
    return phase.leave();
  // Closed well: what was appended stays.
  run.files.finish();
  return phase.leave(Exit_ok);
} catch (const std::bad_alloc &) {
  // Reported where it failed.
  return phase.leave();
}
