// Opening the two files: the flat input as standard input, and the output
// record file with the control-file entries as its program binds.
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "recfile/identity.h"
#include "recimport.h"
#include "util/alloc.h"
#include "util/msg.h"

namespace recimport {

namespace {

// The output's fixed opening parameters.
constexpr unsigned short blocks_per_buffer_cnt = 4;
constexpr unsigned short buffer_cnt = 1;

// The line of the message that refuses an output on the input's file.
constexpr int output_is_input_line = 71;

// Each record is one fread: from a large stream buffer most of them are a
// copy from memory, and the file is read in few system calls.
char input_buffer[256 * 1024];

} // namespace

int open_input(const char *input_file_name) {
  PRECONDITION(input_file_name != nullptr);
  if (std::strcmp(input_file_name, "-") != 0 &&
      std::freopen(input_file_name, "rb", stdin) == nullptr) {
    unix_error("freopen() failed", "", 66);
    put_msg(67, {"Failed to open data file [", input_file_name, "].\n"});
    return -1;
  }
  // Without the larger buffer, reading is only slower.
  std::setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer);
  return 0;
}

int open_qelta(qelta_t **qelta, const char *qelta_name,
               qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
               parse_t *parse_tbl, unsigned short parse_cnt,
               const char *input_file_name) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(qelta_name != nullptr);
  PRECONDITION(parse_tbl != nullptr);
  PRECONDITION(parse_cnt > 0);
  PRECONDITION(input_file_name != nullptr);
  static const char fn[] = "open_qelta";
  trace_start(fn);
  *qelta = nullptr;
  // The handle keeps the strings that qelta_cfg allocated (never freed);
  // the record itself may go, and so may the binds once they are bound.
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0)
    return trace_end_d(fn, -1);
  std::unique_ptr<qelta_bind_t, free_deleter> bind(
      new_table<qelta_bind_t>(parse_cnt, 57));
  if (bind == nullptr)
    return trace_end_d(fn, -1);
  for (unsigned short i = 0; i < parse_cnt; i++)
    bind.get()[i] = {parse_tbl[i].field_name, &parse_tbl[i].value,
                     &parse_tbl[i].value_len};

  // Standard input is the input file by now, whatever led to it.
  qelta_file_set files;
  if (files.add_input_fd(nullptr, input_file_name, STDIN_FILENO,
                         output_is_input_line) != 0 ||
      files.add_output(&cfg, qelta_tag_tbl, qelta_tag_tbl_cnt,
                       output_is_input_line) != 0)
    return trace_end_d(fn, -1);
  qelta_t *opened = qelta_write_open(&cfg, bind.get(), parse_cnt,
                                     qelta_tag_tbl, qelta_tag_tbl_cnt,
                                     blocks_per_buffer_cnt, buffer_cnt,
                                     Qelta_trunc);
  if (opened == nullptr)
    return trace_end_d(fn, -1);
  // Standard output names no file by its path, but may be redirected to
  // the input's (the open does not truncate it): its descriptor tells.
  if (std::strcmp(opened->file_name, "-") == 0 &&
      files.add_output(opened, output_is_input_line) != 0)
    return trace_end_d(fn, -1);
  *qelta = opened;
  return trace_end_d(fn, 0);
}

} // namespace recimport
