// Opening the change-data tool's record files: the two inputs with their
// key binds and filters, the check that no output is a file the run reads
// or another output, and the four outputs, the change-data output with the
// change record bound to its fields.
#include "recdiff.h"
#include "rectool/skeleton.h"
#include "util/msg.h"

namespace recdiff {

namespace {

// Every record file gets one buffer of four I/O blocks.
constexpr rectool::buffers buffers = {4, 1};

// The lines of the messages about loading and compiling a filter file.
constexpr int filter_load_line = 57;
constexpr int filter_compile_line = 67;
constexpr int filter_file_line = 71;

// The tool's one change record and its binding to the change-data layout.
change_data_t change_record;
const qelta_bind_t change_data_bind[] = {
    {"change_seq_nbr", &change_record.change_seq_nbr,
     &change_record.change_seq_nbr_len},
    {"field_name", &change_record.field_name, &change_record.field_name_len},
    {"original_value", &change_record.original_value,
     &change_record.original_value_len},
    {"subsequent_value", &change_record.subsequent_value,
     &change_record.subsequent_value_len},
};
constexpr unsigned short change_data_bind_cnt =
    sizeof change_data_bind / sizeof change_data_bind[0];

// Opens an optional output with the program binds (or none): 0 without a
// name, else as files->open_output.
int open_optional(rectool::run_files *files, qelta_t **qelta,
                  const char *qelta_name, const qelta_bind_t *bind,
                  unsigned short bind_cnt, qelta_tag_t *qelta_tag_tbl,
                  unsigned short qelta_tag_tbl_cnt, int line) {
  *qelta = nullptr;
  if (qelta_name == nullptr) {
    debugf("Output qelta name was unspecified.\n");
    return 0;
  }
  return files->open_output(qelta, qelta_name, qelta_tag_tbl, qelta_tag_tbl_cnt,
                            buffers, Qelta_trunc, line, bind, bind_cnt);
}

} // namespace

int open_output_qelta(rectool::run_files *files, qelta_t **qelta,
                      const char *qelta_name, qelta_tag_t *qelta_tag_tbl,
                      unsigned short qelta_tag_tbl_cnt, int line) {
  static const char fn[] = "open_output_qelta";
  trace_start(fn);
  PRECONDITION(files != nullptr);
  PRECONDITION(qelta != nullptr);
  return trace_end_d(fn, open_optional(files, qelta, qelta_name, nullptr, 0,
                                       qelta_tag_tbl, qelta_tag_tbl_cnt, line));
}

int prepare_input_qelta(rectool::run_files *files, input_qelta_t *input_qelta,
                        qelta_tag_t *qelta_tag_tbl,
                        unsigned short qelta_tag_tbl_cnt, char **key_field_tbl,
                        unsigned short key_cnt, const char *filter_file_name) {
  static const char fn[] = "prepare_input_qelta";
  trace_start(fn);
  PRECONDITION(files != nullptr);
  PRECONDITION(input_qelta != nullptr);
  PRECONDITION(key_field_tbl != nullptr);
  if (files->open_input(&input_qelta->qelta, input_qelta->qelta_name,
                        qelta_tag_tbl, qelta_tag_tbl_cnt, buffers,
                        input_line) != 0)
    return trace_end_d(fn, -1);
  qelta_t *qelta = input_qelta->qelta;
  if (assign_field_bind(&input_qelta->key_bind_tbl, key_field_tbl, key_cnt,
                        qelta->sorted_bind, qelta->bind_cnt) != 0)
    return trace_end_d(fn, -1);
  if (filter_file_name == nullptr)
    return trace_end_d(fn, 0);
  sexpr_t *tree;
  sexpr_line_table lines;
  if (rectool::load_filter_file(&tree, &lines, filter_file_name,
                                filter_load_line) != 0 ||
      rectool::compile_filter_tree(
          &input_qelta->filter, tree, {filter_file_name, &lines, false}, qelta,
          input_qelta->qelta_name, filter_compile_line, filter_file_line) != 0)
    return trace_end_d(fn, -1);
  return trace_end_d(fn, 0);
}

int open_change_data_qelta(rectool::run_files *files, change_data_t **ret_cd,
                           qelta_t **qelta, const char *qelta_name,
                           qelta_tag_t *qelta_tag_tbl,
                           unsigned short qelta_tag_tbl_cnt) {
  static const char fn[] = "open_change_data_qelta";
  trace_start(fn);
  PRECONDITION(files != nullptr);
  PRECONDITION(ret_cd != nullptr);
  PRECONDITION(qelta != nullptr);
  // A layout without one of the four fields fails the open before its
  // data file is touched.
  if (open_optional(files, qelta, qelta_name, change_data_bind,
                    change_data_bind_cnt, qelta_tag_tbl, qelta_tag_tbl_cnt,
                    output_line(Exit_open_change_data)) != 0)
    return trace_end_d(fn, -1);
  if (*qelta != nullptr)
    *ret_cd = &change_record;
  return trace_end_d(fn, 0);
}

int output_line(int open_exit_code) {
  switch (open_exit_code) {
  case Exit_open_added:
    return 157;
  case Exit_open_deleted:
    return 161;
  case Exit_open_key:
    return 165;
  default:
    PRECONDITION(open_exit_code == Exit_open_change_data);
    return 169;
  }
}

int check_output_files(rectool::run_files *files, const output_names_t *names,
                       qelta_tag_t *qelta_tag_tbl,
                       unsigned short qelta_tag_tbl_cnt) {
  PRECONDITION(files != nullptr);
  PRECONDITION(names != nullptr);
  // In the order the outputs are opened, each with the exit code of its
  // opening phase.
  const struct {
    const char *qelta_name;
    int exit_code;
  } outputs[] = {
      {names->added, Exit_open_added},
      {names->deleted, Exit_open_deleted},
      {names->key, Exit_open_key},
      {names->change_data, Exit_open_change_data},
  };
  for (const auto &output : outputs)
    if (output.qelta_name != nullptr &&
        files->announce_output(output.qelta_name, qelta_tag_tbl,
                               qelta_tag_tbl_cnt,
                               output_line(output.exit_code)) != 0)
      return output.exit_code;
  return Exit_ok;
}

int prepare_output_qelta(rectool::run_files *files,
                         output_qelta_t *output_qelta,
                         const input_qelta_t *source, char **key_field_tbl,
                         unsigned short key_cnt, qelta_tag_t *qelta_tag_tbl,
                         unsigned short qelta_tag_tbl_cnt,
                         output_exits_t exits) {
  PRECONDITION(output_qelta != nullptr);
  PRECONDITION(source != nullptr && source->qelta != nullptr);
  if (open_output_qelta(files, &output_qelta->qelta, output_qelta->qelta_name,
                        qelta_tag_tbl, qelta_tag_tbl_cnt,
                        output_line(exits.open)) != 0)
    return exits.open;
  qelta_t *output = output_qelta->qelta;
  if (output == nullptr)
    return Exit_ok;
  if (assign_field_bind(&output_qelta->key_bind_tbl, key_field_tbl, key_cnt,
                        output->sorted_bind, output->bind_cnt) != 0)
    return exits.keys;
  const qelta_t *from = source->qelta;
  if (map_qelta_field_names(&output_qelta->map_tbl, output->bind,
                            output->bind_cnt, from->bind, from->sorted_bind,
                            from->bind_cnt) != 0)
    return exits.map;
  return Exit_ok;
}

int prepare_outputs(diff_run_t *run) {
  PRECONDITION(run != nullptr);
  PRECONDITION(run->original.qelta != nullptr);
  PRECONDITION(run->subsequent.qelta != nullptr);
  // Before the first output is opened: none may be a file the run reads,
  // and no two may be one file.
  const output_names_t names = {run->added_qelta_name, run->deleted_qelta_name,
                                run->key_qelta_name,
                                run->change_data_qelta_name};
  if (int rc = check_output_files(&run->files, &names, run->qelta_tag_tbl,
                                  run->qelta_tag_tbl_cnt);
      rc != Exit_ok)
    return rc;

  // The added output takes the subsequent input's records, the deleted
  // output the original's.
  const struct {
    output_qelta_t *output;
    const char *qelta_name;
    const input_qelta_t *source;
    output_exits_t exits;
  } outputs[] = {
      {&run->added,
       run->added_qelta_name,
       &run->subsequent,
       {Exit_open_added, Exit_added_keys, Exit_added_map}},
      {&run->deleted,
       run->deleted_qelta_name,
       &run->original,
       {Exit_open_deleted, Exit_deleted_keys, Exit_deleted_map}},
  };
  for (const auto &o : outputs) {
    o.output->qelta_name = o.qelta_name;
    if (int rc = prepare_output_qelta(
            &run->files, o.output, o.source, run->key_field_tbl, run->key_cnt,
            run->qelta_tag_tbl, run->qelta_tag_tbl_cnt, o.exits);
        rc != Exit_ok)
      return rc;
  }

  if (open_output_qelta(&run->files, &run->key_qelta, run->key_qelta_name,
                        run->qelta_tag_tbl, run->qelta_tag_tbl_cnt,
                        output_line(Exit_open_key)) != 0)
    return Exit_open_key;
  const qelta_t *original = run->original.qelta;
  if (run->key_qelta != nullptr &&
      map_qelta_field_names(&run->key_map_tbl, run->key_qelta->bind,
                            run->key_qelta->bind_cnt, original->bind,
                            original->sorted_bind, original->bind_cnt) != 0)
    return Exit_key_map;
  return Exit_ok;
}

} // namespace recdiff
