// recdiff: compares an original and a subsequent record file sorted on the
// same keys into added, deleted, changed-key and change-data record files.
// main is the list of phases and their exit codes; on a failure nothing is
// closed.
#include "recdiff.h"

#include "util/inherit.h"
#include "util/msg.h"

using namespace recdiff;

namespace {

int leave(int exit_code) { return trace_end_d("main", exit_code); }

} // namespace

int main(int argc, char **argv) {
  if (own_inherited_state() != 0)
    return Exit_command_line;
  char *original_qelta_name, *subsequent_qelta_name;
  char *added_qelta_name, *deleted_qelta_name;
  char *key_qelta_name, *change_data_qelta_name;
  char *original_filter_file_name, *subsequent_filter_file_name;
  char *key_fields;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  if (get_args(argc, argv, &original_qelta_name, &subsequent_qelta_name,
               &added_qelta_name, &deleted_qelta_name, &qelta_tag_tbl,
               &qelta_tag_tbl_cnt, &key_fields, &original_filter_file_name,
               &subsequent_filter_file_name, &key_qelta_name,
               &change_data_qelta_name) != 0)
    return Exit_command_line;
  trace_start("main");

  char **key_field_tbl;
  unsigned short key_cnt;
  if (parse_key_list(&key_field_tbl, &key_cnt, key_fields) != 0)
    return leave(Exit_key_list);

  // Every record file through files: no output may be a file the run
  // reads or another output's, and the outputs are emptied only once every
  // check has passed.
  rectool::run_files files;
  input_qelta_t original = {};
  original.qelta_name = original_qelta_name;
  if (prepare_input_qelta(&files, &original, qelta_tag_tbl, qelta_tag_tbl_cnt,
                          key_field_tbl, key_cnt,
                          original_filter_file_name) != 0)
    return leave(Exit_original_input);
  input_qelta_t subsequent = {};
  subsequent.qelta_name = subsequent_qelta_name;
  if (prepare_input_qelta(&files, &subsequent, qelta_tag_tbl, qelta_tag_tbl_cnt,
                          key_field_tbl, key_cnt,
                          subsequent_filter_file_name) != 0)
    return leave(Exit_subsequent_input);

  // Before the first output is opened: none may be a file the run reads,
  // and no two may be one file.
  const output_names_t names = {added_qelta_name, deleted_qelta_name,
                                key_qelta_name, change_data_qelta_name};
  if (int rc =
          check_output_files(&files, &names, qelta_tag_tbl, qelta_tag_tbl_cnt);
      rc != Exit_ok)
    return leave(rc);

  output_qelta_t added = {};
  added.qelta_name = added_qelta_name;
  if (int rc = prepare_output_qelta(
          &files, &added, &subsequent, key_field_tbl, key_cnt, qelta_tag_tbl,
          qelta_tag_tbl_cnt,
          {Exit_open_added, Exit_added_keys, Exit_added_map});
      rc != Exit_ok)
    return leave(rc);
  output_qelta_t deleted = {};
  deleted.qelta_name = deleted_qelta_name;
  if (int rc = prepare_output_qelta(
          &files, &deleted, &original, key_field_tbl, key_cnt, qelta_tag_tbl,
          qelta_tag_tbl_cnt,
          {Exit_open_deleted, Exit_deleted_keys, Exit_deleted_map});
      rc != Exit_ok)
    return leave(rc);

  qelta_t *key_qelta;
  if (open_output_qelta(&files, &key_qelta, key_qelta_name, qelta_tag_tbl,
                        qelta_tag_tbl_cnt, output_line(Exit_open_key)) != 0)
    return leave(Exit_open_key);
  unsigned short *key_map_tbl = nullptr;
  if (key_qelta != nullptr &&
      map_qelta_field_names(&key_map_tbl, key_qelta->bind, key_qelta->bind_cnt,
                            original.qelta->bind, original.qelta->sorted_bind,
                            original.qelta->bind_cnt) != 0)
    return leave(Exit_key_map);

  qelta_bind_t **non_key_bind_tbl;
  if (assign_non_key_bind(&non_key_bind_tbl, original.qelta->bind,
                          original.qelta->bind_cnt, key_field_tbl, key_cnt,
                          subsequent.qelta->sorted_bind,
                          subsequent.qelta->bind_cnt) != 0)
    return leave(Exit_field_pairs);

  change_data_t *change_data = nullptr;
  qelta_t *change_data_qelta;
  if (open_change_data_qelta(&files, &change_data, &change_data_qelta,
                             change_data_qelta_name, qelta_tag_tbl,
                             qelta_tag_tbl_cnt) != 0)
    return leave(Exit_open_change_data);

  qelta_bind_t *seq_bind;
  if (find_change_seq_bind(&seq_bind, key_qelta) != 0 ||
      files.truncate_outputs(173) != 0)
    return leave(Exit_diff);
  if (diff_records(&original, &subsequent, &added, &deleted, key_qelta,
                   seq_bind, change_data, change_data_qelta, key_map_tbl,
                   key_cnt, non_key_bind_tbl) != 0)
    return leave(Exit_diff);

  if (added.qelta != nullptr && qelta_write_close(added.qelta) != 0)
    return leave(Exit_close_added);
  if (deleted.qelta != nullptr && qelta_write_close(deleted.qelta) != 0)
    return leave(Exit_close_deleted);
  if (key_qelta != nullptr && qelta_write_close(key_qelta) != 0)
    return leave(Exit_close_key);
  if (change_data_qelta != nullptr && qelta_write_close(change_data_qelta) != 0)
    return leave(Exit_close_change_data);
  // Closed well: what was appended stays.
  files.finish();
  return leave(Exit_ok);
}
