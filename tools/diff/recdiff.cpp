// recdiff: compares an original and a subsequent record file sorted on the
// same keys into added, deleted, changed-key and change-data record files.
// main is the list of phases and their exit codes; on a failure nothing is
// closed.
#include "recdiff.h"

#include <new>

#include "rectool/main_phase.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

using namespace recdiff;

namespace {

// A helper of several phases is entered as the first of them.
rectool::main_phase phase{Exit_command_line};

// The line of the report of a failed truncation of the outputs.
constexpr int truncate_line = 173;

} // namespace

int main(int argc, char **argv) try {
  if (own_inherited_state() != 0 || report_failed_new(278) != 0)
    return Exit_command_line;
  diff_run_t run{};
  if (get_args(argc, argv, &run.original_qelta_name, &run.subsequent_qelta_name,
               &run.added_qelta_name, &run.deleted_qelta_name,
               &run.qelta_tag_tbl, &run.qelta_tag_tbl_cnt, &run.key_fields,
               &run.original_filter_file_name, &run.subsequent_filter_file_name,
               &run.key_qelta_name, &run.change_data_qelta_name) != 0)
    return Exit_command_line;
  trace_start("main");

  phase.enter(Exit_key_list);
  if (parse_key_list(&run.key_field_tbl, &run.key_cnt, run.key_fields) != 0)
    return phase.leave();
  // The filter files are read, so no output may be one; standard input is
  // read by one file at most.
  if (run.files.add_read_files(
          {{"filter file", run.original_filter_file_name},
           {"filter file", run.subsequent_filter_file_name}},
          input_line) != 0)
    return phase.leave(Exit_command_line);
  run.original.qelta_name = run.original_qelta_name;
  phase.enter(Exit_original_input);
  if (prepare_input_qelta(&run.files, &run.original, run.qelta_tag_tbl,
                          run.qelta_tag_tbl_cnt, run.key_field_tbl, run.key_cnt,
                          run.original_filter_file_name) != 0)
    return phase.leave();
  run.subsequent.qelta_name = run.subsequent_qelta_name;
  phase.enter(Exit_subsequent_input);
  if (prepare_input_qelta(&run.files, &run.subsequent, run.qelta_tag_tbl,
                          run.qelta_tag_tbl_cnt, run.key_field_tbl, run.key_cnt,
                          run.subsequent_filter_file_name) != 0)
    return phase.leave();
  phase.enter(Exit_open_added);
  if (int rc = prepare_outputs(&run); rc != Exit_ok)
    return phase.leave(rc);
  const qelta_t *original = run.original.qelta;
  const qelta_t *subsequent = run.subsequent.qelta;
  phase.enter(Exit_field_pairs);
  if (assign_non_key_bind(&run.non_key_bind_tbl, original->bind,
                          original->bind_cnt, run.key_field_tbl, run.key_cnt,
                          subsequent->sorted_bind, subsequent->bind_cnt) != 0)
    return phase.leave();
  phase.enter(Exit_open_change_data);
  if (open_change_data_qelta(&run.files, &run.change_data,
                             &run.change_data_qelta, run.change_data_qelta_name,
                             run.qelta_tag_tbl, run.qelta_tag_tbl_cnt) != 0)
    return phase.leave();

  phase.enter(Exit_diff);
  if (find_change_seq_bind(&run.seq_bind, run.key_qelta) != 0 ||
      run.files.truncate_outputs(truncate_line) != 0 ||
      diff_records(&run.original, &run.subsequent, &run.added, &run.deleted,
                   run.key_qelta, run.seq_bind, run.change_data,
                   run.change_data_qelta, run.key_map_tbl, run.key_cnt,
                   run.non_key_bind_tbl) != 0)
    return phase.leave();
  phase.enter(Exit_close_added);
  if (int rc = close_outputs(&run); rc != Exit_ok)
    return phase.leave(rc);
  // Closed well: what was appended stays.
  run.files.finish();
  return phase.leave(Exit_ok);
} catch (const std::bad_alloc &) {
  // Reported where it failed.
  return phase.leave();
}
