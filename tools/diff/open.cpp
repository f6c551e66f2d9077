// Opening the change-data tool's record files: the two inputs with their
// key binds and filters, the check that no output is an input or another
// output, and the four outputs, the change-data output with the change
// record bound to its fields.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "filter/where.h"
#include "recdiff.h"
#include "recfile/identity.h"
#include "sexpr/sexpr.h"
#include "util/msg.h"

namespace {

// Every record file gets one buffer of four I/O blocks.
constexpr unsigned short blocks_per_buffer_cnt = 4;
constexpr unsigned short buffer_cnt = 1;

// The filters' error texts are cut to this size.
constexpr size_t error_buffer_size = 256;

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

// Opens qelta_name for writing with the program binds, truncating it.
// 0, or -1 after the library's message.
int open_for_writing(qelta_t **qelta, const char *qelta_name,
                     const qelta_bind_t *bind, unsigned short bind_cnt,
                     qelta_tag_t *qelta_tag_tbl,
                     unsigned short qelta_tag_tbl_cnt) {
  // The handle keeps the strings that qelta_cfg allocated (never freed);
  // the record itself may go.
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0)
    return -1;
  *qelta =
      qelta_write_open(&cfg, bind, bind_cnt, qelta_tag_tbl, qelta_tag_tbl_cnt,
                       blocks_per_buffer_cnt, buffer_cnt, Qelta_trunc);
  return *qelta != nullptr ? 0 : -1;
}

} // namespace

int open_input_qelta(qelta_t **qelta, const char *qelta_name,
                     qelta_tag_t *qelta_tag_tbl,
                     unsigned short qelta_tag_tbl_cnt) {
  static const char fn[] = "open_input_qelta";
  trace_start(fn);
  PRECONDITION(qelta != nullptr);
  PRECONDITION(qelta_name != nullptr);
  *qelta = nullptr;
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0)
    return trace_end_d(fn, -1);
  *qelta = qelta_read_open(&cfg, nullptr, 0, qelta_tag_tbl, qelta_tag_tbl_cnt,
                           blocks_per_buffer_cnt, buffer_cnt);
  return trace_end_d(fn, *qelta != nullptr ? 0 : -1);
}

int open_output_qelta(qelta_t **qelta, const char *qelta_name,
                      qelta_tag_t *qelta_tag_tbl,
                      unsigned short qelta_tag_tbl_cnt) {
  static const char fn[] = "open_output_qelta";
  trace_start(fn);
  PRECONDITION(qelta != nullptr);
  *qelta = nullptr;
  if (qelta_name == nullptr) {
    debugf("Output qelta name was unspecified.\n");
    return trace_end_d(fn, 0);
  }
  return trace_end_d(fn, open_for_writing(qelta, qelta_name, nullptr, 0,
                                          qelta_tag_tbl, qelta_tag_tbl_cnt));
}

int prepare_input_qelta(input_qelta_t *input_qelta, qelta_tag_t *qelta_tag_tbl,
                        unsigned short qelta_tag_tbl_cnt, char **key_field_tbl,
                        unsigned short key_cnt, const char *filter_file_name) {
  static const char fn[] = "prepare_input_qelta";
  trace_start(fn);
  PRECONDITION(input_qelta != nullptr);
  PRECONDITION(key_field_tbl != nullptr);
  if (open_input_qelta(&input_qelta->qelta, input_qelta->qelta_name,
                       qelta_tag_tbl, qelta_tag_tbl_cnt) != 0)
    return trace_end_d(fn, -1);
  qelta_t *qelta = input_qelta->qelta;
  if (assign_field_bind(&input_qelta->key_bind_tbl, key_field_tbl, key_cnt,
                        qelta->sorted_bind, qelta->bind_cnt) != 0)
    return trace_end_d(fn, -1);
  if (filter_file_name == nullptr)
    return trace_end_d(fn, 0);

  sexpr_t *tree = nullptr;
  if (int code = sexpr_load(&tree, filter_file_name); code != 0) {
    put_msg(57, {"failed to load s-expression record filter from file [",
                 filter_file_name, "]: [", sexpr_error(code), "]\n"});
    return trace_end_d(fn, -1);
  }
  char errbuf[error_buffer_size] = "";
  if (where_compile_sexpr(&input_qelta->filter, errbuf, sizeof errbuf, tree,
                          qelta) != 0) {
    put_msg(67, {"where_compile_sexpr() failed for joining qelta [",
                 input_qelta->qelta_name, "]\n\t+ [", errbuf, "].\n"});
    return trace_end_d(fn, -1);
  }
  return trace_end_d(fn, 0);
}

int open_change_data_qelta(change_data_t **ret_cd, qelta_t **qelta,
                           const char *qelta_name, qelta_tag_t *qelta_tag_tbl,
                           unsigned short qelta_tag_tbl_cnt) {
  static const char fn[] = "open_change_data_qelta";
  trace_start(fn);
  PRECONDITION(ret_cd != nullptr);
  PRECONDITION(qelta != nullptr);
  *qelta = nullptr;
  if (qelta_name == nullptr) {
    debugf("Output qelta name was unspecified.\n");
    return trace_end_d(fn, 0);
  }
  // A layout without one of the four fields fails the open before its
  // data file is touched.
  if (open_for_writing(qelta, qelta_name, change_data_bind,
                       change_data_bind_cnt, qelta_tag_tbl,
                       qelta_tag_tbl_cnt) != 0)
    return trace_end_d(fn, -1);
  *ret_cd = &change_record;
  return trace_end_d(fn, 0);
}

int check_output_files(const output_names_t *names,
                       const input_qelta_t *original_qelta,
                       const input_qelta_t *subsequent_qelta,
                       qelta_tag_t *qelta_tag_tbl,
                       unsigned short qelta_tag_tbl_cnt) {
  PRECONDITION(names != nullptr);
  PRECONDITION(original_qelta != nullptr && original_qelta->qelta != nullptr);
  PRECONDITION(subsequent_qelta != nullptr &&
               subsequent_qelta->qelta != nullptr);
  qelta_file_set files;
  if (files.add_input(original_qelta->qelta, 153) != 0)
    return Exit_original_input;
  if (files.add_input(subsequent_qelta->qelta, 153) != 0)
    return Exit_subsequent_input;

  // In the order the outputs are opened, each with the exit code of its
  // opening phase and the line of its message.
  const struct {
    const char *qelta_name;
    int exit_code;
    int line;
  } outputs[] = {
      {names->added, Exit_open_added, 157},
      {names->deleted, Exit_open_deleted, 161},
      {names->key, Exit_open_key, 165},
      {names->change_data, Exit_open_change_data, 169},
  };
  for (const auto &output : outputs) {
    if (output.qelta_name == nullptr)
      continue;
    qelta_cfg_t cfg{};
    if (qelta_cfg(&cfg, output.qelta_name) != 0)
      return output.exit_code;
    char *path = qelta_data_path(&cfg, qelta_tag_tbl, qelta_tag_tbl_cnt);
    if (path == nullptr)
      return output.exit_code;
    // Standard output is whatever its descriptor was redirected to.
    const int rc = std::strcmp(path, "-") == 0
                       ? files.add_output_fd(output.qelta_name, path,
                                             STDOUT_FILENO, output.line)
                       : files.add_output_path(output.qelta_name, path,
                                               output.line);
    std::free(path);
    if (rc != 0)
      return output.exit_code;
  }
  return Exit_ok;
}

int prepare_output_qelta(output_qelta_t *output_qelta,
                         const input_qelta_t *source, char **key_field_tbl,
                         unsigned short key_cnt, qelta_tag_t *qelta_tag_tbl,
                         unsigned short qelta_tag_tbl_cnt,
                         output_exits_t exits) {
  PRECONDITION(output_qelta != nullptr);
  PRECONDITION(source != nullptr && source->qelta != nullptr);
  if (open_output_qelta(&output_qelta->qelta, output_qelta->qelta_name,
                        qelta_tag_tbl, qelta_tag_tbl_cnt) != 0)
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
