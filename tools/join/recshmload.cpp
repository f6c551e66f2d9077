// recshmload: loads a record file into a new System V shared-memory table
// for recjoin. main runs the steps in order; the first that fails gives the
// exit code, and a segment this run created goes again with it.
#include "recshmload.h"

#include <new>

#include "rectool/main_phase.h"
#include "rectool/open.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

using namespace recshmload;

namespace {

rectool::main_phase phase{Exit_command_line};

// The input is read through two handles of 2 I/O blocks and 1 buffer.
constexpr rectool::buffers buffers = {2, 1};
// The line of the report of a descriptor that cannot be identified.
constexpr int input_line = 44;

// The segment this run made: every failure after it, a failed operator
// new among them, removes the half-made table.
int made_shmid = -1;

int leave_removing() {
  if (made_shmid >= 0)
    remove_shared_memory(made_shmid);
  return phase.leave();
}

} // namespace

int main(int argc, char **argv) try {
  if (own_inherited_state() != 0 || report_failed_new(278) != 0)
    return Exit_command_line;
  char *input_qelta_name;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  char *ipc_key;
  char *input_filter_file_name;
  char *key_fields;
  if (get_args(argc, argv, &input_qelta_name, &qelta_tag_tbl,
               &qelta_tag_tbl_cnt, &ipc_key, &input_filter_file_name,
               &key_fields) != 0)
    return Exit_command_line;
  trace_start("main");

  rectool::run_files files;
  qelta_t *sizing;
  phase.enter(Exit_open_sizing);
  if (files.open_input(&sizing, input_qelta_name, qelta_tag_tbl,
                       qelta_tag_tbl_cnt, buffers, input_line) != 0 ||
      check_input_rereadable(sizing) != 0)
    return phase.leave();
  unsigned short *key_ndx_tbl = nullptr;
  unsigned short key_cnt = 0;
  if (key_fields != nullptr &&
      bind_key_fields(&key_ndx_tbl, &key_cnt, key_fields, sizing) != 0)
    return phase.leave();
  qelta_t *filling;
  phase.enter(Exit_open_filling);
  if (files.open_input(&filling, input_qelta_name, qelta_tag_tbl,
                       qelta_tag_tbl_cnt, buffers, input_line) != 0)
    return phase.leave();
  // Both handles come from one layout; pass 1's widths are indexed by it.
  PRECONDITION(sizing->bind_cnt == filling->bind_cnt);
  // The filter file is read once: it may be standard input.
  sexpr_t *filter_tree;
  sexpr_line_table filter_lines;
  void *filter;
  phase.enter(Exit_compile_sizing);
  if (rectool::read_filter_file(&filter_tree, &filter_lines,
                                input_filter_file_name, 63) != 0 ||
      rectool::compile_read_filter(&filter, filter_tree, filter_lines,
                                   input_filter_file_name, sizing, 63) != 0)
    return phase.leave();
  key_t key;
  phase.enter(Exit_segment);
  if (convert_ipc_key(&key, ipc_key) != 0)
    return phase.leave();

  size_t record_size;
  size_t record_cnt;
  size_t *field_size;
  phase.enter(Exit_data_size);
  if (get_data_size(&record_size, &record_cnt, &field_size, sizing, filter) !=
      0)
    return phase.leave();
  int shmid;
  phase.enter(Exit_segment);
  if (create_shared_memory(&shmid, ipc_key, record_size, record_cnt, field_size,
                           filling->bind_cnt) != 0)
    return phase.leave();
  made_shmid = shmid;
  phase.enter(Exit_compile_filling);
  if (rectool::compile_read_filter(&filter, filter_tree, filter_lines,
                                   input_filter_file_name, filling, 85) != 0)
    return leave_removing();
  phase.enter(Exit_fill);
  if (fill_shared_memory(shmid, record_size, record_cnt, field_size,
                         filling->bind_cnt, filling, filter, key_ndx_tbl,
                         key_cnt) != 0)
    return leave_removing();
  phase.enter(Exit_readonly);
  if (smtable_readonly(shmid) != 0)
    return leave_removing();
  return phase.leave(Exit_ok);
} catch (const std::bad_alloc &) {
  // Reported where it failed.
  return leave_removing();
}
