// The record-tool skeleton.
#include "rectool/skeleton.h"

#include <cstring>

#include "filter/where.h"
#include "recfile/identity.h"
#include "util/msg.h"

namespace rectool {

namespace {

// The filters' error texts are cut to this size.
constexpr size_t error_buffer_size = 256;

// The fixed opening parameters: 4 I/O blocks per buffer, 3 buffers with
// the thread flag set.
constexpr unsigned short blocks_per_buffer_cnt = 4;
unsigned short buffer_cnt(int thread_flag) { return thread_flag ? 3 : 1; }

} // namespace

int compile_filter(void **filter, const char *file_name, qelta_t *qelta,
                   int line) {
  PRECONDITION(filter != nullptr);
  PRECONDITION(qelta != nullptr);
  *filter = nullptr;
  if (file_name == nullptr)
    return 0;
  char errbuf[error_buffer_size] = "";
  if (where_compile_file(filter, errbuf, sizeof errbuf, file_name, qelta) !=
      0) {
    put_filter_compile_failure(line, file_name, errbuf);
    return -1;
  }
  return 0;
}

int open_qelta(qelta_t **qelta, const char *qelta_name,
               qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
               int thread_flag, char io_flag) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(qelta_name != nullptr);
  PRECONDITION(io_flag == 'r' || io_flag == 'w');
  trace_start("open_qelta");
  *qelta = nullptr;
  // The handle keeps the strings that qelta_cfg allocated (never freed);
  // the record itself may go.
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0)
    return trace_end_d("open_qelta", -1);
  *qelta = io_flag == 'r'
               ? qelta_read_open(&cfg, nullptr, 0, qelta_tag_tbl,
                                 qelta_tag_tbl_cnt, blocks_per_buffer_cnt,
                                 buffer_cnt(thread_flag))
               : qelta_write_open(&cfg, nullptr, 0, qelta_tag_tbl,
                                  qelta_tag_tbl_cnt, blocks_per_buffer_cnt,
                                  buffer_cnt(thread_flag), Qelta_trunc);
  return trace_end_d("open_qelta", *qelta != nullptr ? 0 : -1);
}

int open_output_apart(qelta_t **qelta, const char *qelta_name,
                      qelta_tag_t *qelta_tag_tbl,
                      unsigned short qelta_tag_tbl_cnt, int thread_flag,
                      const qelta_t *input, int line) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(qelta_name != nullptr);
  PRECONDITION(input != nullptr);
  trace_start("open_output_apart");
  *qelta = nullptr;
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0)
    return trace_end_d("open_output_apart", -1);
  qelta_file_set files;
  if (files.add_input(input, line) != 0 ||
      files.add_output(&cfg, qelta_tag_tbl, qelta_tag_tbl_cnt, line) != 0)
    return trace_end_d("open_output_apart", -1);
  qelta_t *opened = qelta_write_open(
      &cfg, nullptr, 0, qelta_tag_tbl, qelta_tag_tbl_cnt, blocks_per_buffer_cnt,
      buffer_cnt(thread_flag), Qelta_trunc);
  if (opened == nullptr)
    return trace_end_d("open_output_apart", -1);
  // Standard output names no file by its path, but may be redirected to
  // the input's (the open does not truncate it): its descriptor tells.
  if (std::strcmp(opened->file_name, "-") == 0) {
    qelta_file_set streams;
    if (streams.add_input(input, line) != 0 ||
        streams.add_output(opened, line) != 0)
      return trace_end_d("open_output_apart", -1);
  }
  *qelta = opened;
  return trace_end_d("open_output_apart", 0);
}

int compile_filters(void **input_filter, void **output_filter,
                    const char *input_filter_file_name,
                    const char *output_filter_file_name, qelta_t *input_qelta,
                    qelta_t *output_qelta) {
  PRECONDITION(input_filter != nullptr);
  PRECONDITION(output_filter != nullptr);
  PRECONDITION(input_qelta != nullptr);
  PRECONDITION(output_qelta != nullptr);
  trace_start("compile_filters");
  *output_filter = nullptr;
  if (compile_filter(input_filter, input_filter_file_name, input_qelta,
                     skeleton_message_lines.input_filter_compile) != 0 ||
      compile_filter(output_filter, output_filter_file_name, output_qelta,
                     skeleton_message_lines.output_filter_compile) != 0)
    return trace_end_d("compile_filters", -1);
  return trace_end_d("compile_filters", 0);
}

void copy_record_to_bind(qelta_bind_t *bind, const qelta_bind_t *rec,
                         const unsigned short *field_ndx_tbl,
                         unsigned short bind_cnt) {
  PRECONDITION(bind != nullptr);
  PRECONDITION(rec != nullptr);
  PRECONDITION(field_ndx_tbl != nullptr);
  trace_in("copy_record_to_bind");
  point_at_fields(bind, rec, field_ndx_tbl, bind_cnt);
  trace_out_void("copy_record_to_bind");
}

int output_record(qelta_t *qelta, void *output_filter) {
  PRECONDITION(qelta != nullptr);
  trace_in("output_record");
  if (output_filter != nullptr) {
    where_result_t result = Where_result_false;
    char errbuf[error_buffer_size];
    errbuf[0] = '\0';
    if (where_condition(&result, errbuf, sizeof errbuf, output_filter) != 0) {
      put_msg(skeleton_message_lines.output_condition,
              {"output where_condition() failed [", errbuf, "].\n"});
      return trace_out("output_record", -1);
    }
    if (result != Where_result_true)
      return trace_out("output_record", 0);
  }
  return trace_out("output_record", qelta_write(qelta) == 0 ? 0 : -1);
}

void put_filter_compile_failure(int line, const char *file_name,
                                const char *error_text) {
  put_msg(line, {"where_compile_file() failed [", file_name, "]\n\t+ [",
                 error_text, "].\n"});
}

} // namespace rectool
