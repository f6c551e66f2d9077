// Opening the two files: the flat input as standard input, and the output
// record file with the control-file entries as its program binds.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "recimport.h"
#include "util/alloc.h"
#include "util/msg.h"
#include "util/whole_read.h"

namespace recimport {

namespace {

// The output's fixed opening parameters.
constexpr unsigned short blocks_per_buffer_cnt = 4;
constexpr unsigned short buffer_cnt = 1;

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
  struct stat st;
  if (fstat(fileno(stdin), &st) == 0 && S_ISDIR(st.st_mode)) {
    put_msg(68, {"Data file [", input_file_name, "] is a directory.\n"});
    return -1;
  }
  // A pipe is read whole through the stream buffer below, which is larger
  // than any packet; a socket's messages are not.
  if (fd_read_kind(fileno(stdin)) == Read_messages) {
    put_message_socket(275, std::string("Data file [") + input_file_name + "]");
    return -1;
  }
  // Without the larger buffer, reading is only slower.
  std::setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer);
  return 0;
}

int open_qelta(rectool::run_files *files, qelta_t **qelta,
               const char *qelta_name, qelta_tag_t *qelta_tag_tbl,
               unsigned short qelta_tag_tbl_cnt, parse_t *parse_tbl,
               unsigned short parse_cnt) {
  PRECONDITION(files != nullptr);
  PRECONDITION(qelta != nullptr);
  PRECONDITION(qelta_name != nullptr);
  PRECONDITION(parse_tbl != nullptr);
  PRECONDITION(parse_cnt > 0);
  static const char fn[] = "open_qelta";
  trace_start(fn);
  *qelta = nullptr;
  // The binds may go once the open has bound them.
  std::unique_ptr<qelta_bind_t, free_deleter> bind(
      new_table<qelta_bind_t>(parse_cnt, 57));
  if (bind == nullptr)
    return trace_end_d(fn, -1);
  for (unsigned short i = 0; i < parse_cnt; i++)
    bind.get()[i] = {parse_tbl[i].field_name, &parse_tbl[i].value,
                     &parse_tbl[i].value_len};
  if (files->open_output(qelta, qelta_name, qelta_tag_tbl, qelta_tag_tbl_cnt,
                         {blocks_per_buffer_cnt, buffer_cnt}, Qelta_trunc,
                         output_is_input_line, bind.get(), parse_cnt) != 0)
    return trace_end_d(fn, -1);
  return trace_end_d(fn, 0);
}

} // namespace recimport
