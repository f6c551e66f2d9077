// Reading small files whole: a script (control or filter file, or standard
// input) into one NUL-terminated string, optionally without its comment
// lines, and a text file into a table of lines.
#include "util/loadfile.h"

#include "util/msg.h"
#include "util/whole_read.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kTextLineSize = 1024;

void put(const char *text) { std::fputs(text, stderr); }

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};

// Writes title, then the text in square brackets (debug output only).
void debug_text(const char *title, const char *text, size_t len) {
  if (!debug_flag)
    return;
  put(title);
  put("[");
  std::fwrite(text, 1, len, stderr);
  put("]\n");
}

void report_script(int line, const char *text, const char *fname) {
  put_msg(line, {text, fname, "].\n"});
}

// Stores a copy of line as slot index of the table, which holds *cap
// slots. A full table grows (doubling when grow_fast, else to exactly
// index + 1 slots). -1 (reported) when memory runs out.
int store_line(char ***text_tbl, unsigned long *cap, unsigned long index,
               const char *line, bool grow_fast) {
  if (index >= *cap) {
    unsigned long want = index + 1;
    if (grow_fast && want < 2 * *cap)
      want = 2 * *cap;
    char **grown =
        static_cast<char **>(std::realloc(*text_tbl, want * sizeof(char *)));
    if (grown == nullptr) {
      unix_error("realloc() failed", "", 120);
      return -1;
    }
    *text_tbl = grown;
    *cap = want;
  }
  char *copy = strdup(line);
  if (copy == nullptr) {
    unix_error("strdup() failed", "", 126);
    return -1;
  }
  (*text_tbl)[index] = copy;
  return 0;
}

} // namespace

int load_script_file(char **script, size_t *script_len, const char *fname,
                     char comment) {
  PRECONDITION(script != nullptr);
  PRECONDITION(script_len != nullptr);
  PRECONDITION(fname != nullptr);
  PRECONDITION(comment != '\n');
  if (debug_flag)
    std::fprintf(stderr, "%s( %p, %p, [%s], [%c] )\n", "load_script_file",
                 static_cast<void *>(script), static_cast<void *>(script_len),
                 fname, comment != '\0' ? comment : ' ');
  trace_start("load_script_file");
  *script = nullptr;
  *script_len = 0;
  const bool from_stdin = std::strcmp(fname, "-") == 0;
  const int fd = from_stdin ? 0 : open(fname, O_RDONLY);
  if (fd < 0) {
    unix_error("open() failed", "", 69);
    report_script(70, "Could not open script file [", fname);
    return trace_end_d("load_script_file", -1);
  }
  // Standard input stays open for the caller; a file is closed on every
  // path.
  auto close_fd = [&] {
    if (!from_stdin)
      close(fd);
  };
  if (fd_read_kind(fd) == Read_messages) {
    put_message_socket(274, std::string("Script file [") + fname + "]");
    close_fd();
    // For the callers that add errno's text, as after a failed open.
    errno = EPROTOTYPE;
    return trace_end_d("load_script_file", -1);
  }
  // Every read asks for a pipe's packet at least: a shorter read of a pipe
  // whose writer sends packets would lose the rest of one.
  const size_t piece = pipe_packet_max();
  std::unique_ptr<char, FreeDeleter> buf;
  size_t len = 0;
  size_t cap = 0;
  for (;;) {
    // Room for one more piece and the NUL; doubling keeps large inputs
    // linear.
    if (cap - len < piece + 1) {
      size_t want = len + piece + 1;
      if (want < 2 * cap)
        want = 2 * cap;
      char *grown = static_cast<char *>(std::realloc(buf.get(), want));
      if (grown == nullptr) {
        unix_error("realloc() failed", "", 81);
        close_fd();
        return trace_end_d("load_script_file", -1);
      }
      buf.release();
      buf.reset(grown);
      cap = want;
    }
    const ssize_t n = read(fd, buf.get() + len, cap - len - 1);
    if (n > 0) {
      len += size_t(n);
      continue;
    }
    if (n == 0)
      break;
    if (errno == EINTR)
      continue;
    if (from_stdin && errno == EBADF) {
      put_msg(99, {"Standard input was not open for reading.\n"});
    } else {
      unix_error("read() failed", "", 104);
      report_script(105, "Failed to read script file [", fname);
    }
    close_fd();
    return trace_end_d("load_script_file", -1);
  }
  if (!from_stdin && close(fd) != 0) {
    unix_error("close() failed", "", 117);
    report_script(118, "Failed to close script file [", fname);
    return trace_end_d("load_script_file", -1);
  }
  buf.get()[len] = '\0';
  if (comment == '\0') {
    *script = buf.release();
    *script_len = len;
  } else {
    debug_text("script with comments:\n", buf.get(), len);
    if (strip_comments(script, script_len, buf.get(), len, comment, '\n') != 0)
      return trace_end_d("load_script_file", -1);
  }
  debug_text("script:\n", *script, *script_len);
  return trace_end_d("load_script_file", 0);
}

int strip_comments(char **script, size_t *script_len, const char *input,
                   size_t input_len, char comment, char newline) {
  PRECONDITION(script != nullptr);
  PRECONDITION(script_len != nullptr);
  PRECONDITION(input != nullptr);
  char *out = static_cast<char *>(std::malloc(input_len + 1));
  if (out == nullptr) {
    unix_error("malloc() failed", "", 165);
    return -1;
  }
  size_t out_len = 0;
  size_t pos = 0; // everything before pos has been dealt with
  while (pos < input_len) {
    const char *hit = static_cast<const char *>(
        std::memchr(input + pos, comment, input_len - pos));
    if (hit == nullptr)
      break;
    const size_t at = size_t(hit - input);
    const bool starts_line = at == 0 || input[at - 1] == newline;
    // Copy up to the comment character, and the character too when it is
    // ordinary text inside a line.
    const size_t upto = starts_line ? at : at + 1;
    std::memcpy(out + out_len, input + pos, upto - pos);
    out_len += upto - pos;
    pos = upto;
    if (starts_line) {
      // The comment line goes with its newline; without one, the rest of
      // the input goes.
      const char *nl = static_cast<const char *>(
          std::memchr(input + at, newline, input_len - at));
      pos = nl != nullptr ? size_t(nl - input) + 1 : input_len;
    }
  }
  std::memcpy(out + out_len, input + pos, input_len - pos);
  out_len += input_len - pos;
  out[out_len] = '\0';
  *script = out;
  *script_len = out_len;
  return 0;
}

text_line_end read_text_line(char *buf, size_t size, FILE *fptr, size_t *len) {
  PRECONDITION(buf != nullptr);
  PRECONDITION(size > 1 && size <= 0x7fffffff);
  PRECONDITION(fptr != nullptr);
  PRECONDITION(len != nullptr);
  *len = 0;
  // fgets gives no count, and a NUL byte in the line hides its end: with
  // the buffer filled beforehand, the NUL that fgets puts after the bytes
  // it read is the last NUL in the buffer.
  std::memset(buf, '\n', size);
  if (std::fgets(buf, static_cast<int>(size), fptr) == nullptr)
    return std::ferror(fptr) ? Text_line_error : Text_line_eof;
  const char *end = static_cast<const char *>(memrchr(buf, '\0', size));
  *len = size_t(end - buf);
  if (buf[*len - 1] == '\n')
    return Text_line_newline;
  return *len == size - 1 ? Text_line_long : Text_line_last;
}

int load_text_file(char ***text_tbl, unsigned long *text_tbl_cnt,
                   const char *fname) {
  PRECONDITION(text_tbl != nullptr);
  PRECONDITION(text_tbl_cnt != nullptr);
  PRECONDITION(fname != nullptr);
  trace_start("load_text_file");
  FILE *fp = std::fopen(fname, "r");
  if (fp == nullptr) {
    unix_error("fopen() failed", "", 45);
    put_msg(46, {"Could not open text file [", fname, "].\n"});
    return trace_end_d("load_text_file", -1);
  }
  // The caller's table is full as far as we know; ours grows by doubling.
  unsigned long cap = *text_tbl_cnt;
  int rc = 0;
  char line[kTextLineSize];
  unsigned long line_no = 0;
  size_t len;
  text_line_end end;
  while ((end = read_text_line(line, sizeof line, fp, &len)) != Text_line_eof) {
    ++line_no;
    if (end == Text_line_error) {
      unix_error("fgets() failed", "", 68);
      put_msg(47, {"Could not read text file [", fname, "].\n"});
      rc = -1;
      break;
    }
    if (std::memchr(line, '\0', len) != nullptr) {
      put_msg(101, {"line ", line_no, " of text file [", fname,
                    "] holds a NUL byte.\n"});
      rc = -1;
      break;
    }
    // The last line may lack its newline; the room for one is there.
    if (end == Text_line_last)
      std::memcpy(line + len, "\n", 2);
    if (check_text_line(line, sizeof line) != 0) {
      put_msg(98, {"That is line ", line_no, " of text file [", fname, "].\n"});
      rc = -1;
      break;
    }
    if (store_line(text_tbl, &cap, *text_tbl_cnt, line, true) != 0) {
      rc = -1;
      break;
    }
    ++*text_tbl_cnt;
  }
  std::fclose(fp);
  return trace_end_d("load_text_file", rc);
}

int check_text_line(char *line, int size) {
  PRECONDITION(line != nullptr);
  const size_t len = std::strlen(line);
  if (len == 0) {
    put_msg(85, {"fgets() returned a zero length string.\n"});
    return -1;
  }
  if (line[len - 1] != '\n') {
    put_msg(96, {"text record was greater than ", static_cast<unsigned>(size),
                 " characters.\n"});
    return -1;
  }
  line[len - 1] = '\0';
  return 0;
}

int append_text_line(char ***text_tbl, unsigned long index, const char *line) {
  PRECONDITION(text_tbl != nullptr);
  PRECONDITION(line != nullptr);
  unsigned long cap = index; // grows to exactly index + 1 slots
  return store_line(text_tbl, &cap, index, line, false);
}
