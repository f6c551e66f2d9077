// Messages, system-call reports, time text, debug trace and precondition
// checks shared by every program of the toolkit.
#include "util/msg.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Read by every trace function and by unix_error; tests set it and reset it around debug checks.
int debug_flag = 0;

namespace {

// The one buffer that format_current_time returns, overwritten by each call. Its 40 bytes hold the
// 17 characters of "MM/DD/YY hh:mm:ss" plus the NUL.
char time_text[40];

// Turns a printer's fprintf result into 0, or -1 after reporting the
// failure with the printer's fixed text and line.
int printed(int written, const char *fail_text, int fail_line) {
  // fprintf returns a negative value on error. Each printer's conversion writes at least one
  // character, so 0 also means nothing was written. The report uses an empty module and the
  // printer's fixed line, for example 128 for fput_int.
  if (written <= 0) {
    unix_error(fail_text, "", fail_line);
    return -1;
  }
  return 0;
}

} // namespace

// Writes "module(line): ": ("", 240) gives "(240): " and ("_", 82) gives "_(82): ". The number
// goes through fput_int, so a failed write there is itself reported.
void fput_src_code(const char *fname, int line, FILE *fptr) {
  PRECONDITION(fname != nullptr);
  PRECONDITION(line > 0);
  PRECONDITION(fptr != nullptr);
  std::fputs(fname, fptr);
  std::fputs("(", fptr);
  fput_int(line, fptr);
  std::fputs("): ", fptr);
}

void msg_piece::put(FILE *fptr) const {
  // Reads only the union member that the constructor set for kind_. Text stops at the first NUL,
  // while Counted writes exactly length_ bytes, NULs included.
  switch (kind_) {
  case Text:
    PRECONDITION(text_ != nullptr);
    std::fputs(text_, fptr);
    break;
  case Counted:
    std::fwrite(text_, 1, length_, fptr);
    break;
  case Shown:
    put_shown_value(std::string_view(text_, length_), fptr);
    break;
  case Signed:
    fput_long(signed_, fptr);
    break;
  case Unsigned:
    fput_ulong(unsigned_, fptr);
    break;
  case Double:
    fput_double(double_, fptr);
    break;
  }
}

// Bytes from 0x20 up, except 0x7f, are written unchanged, including bytes of 0x80 and above, so
// UTF-8 text stays whole. Output is cut at shown_value_max: a 101-byte value writes 100 bytes,
// then "... (101 bytes)", which counts the full size.
void put_shown_value(std::string_view value, FILE *fptr) {
  PRECONDITION(fptr != (FILE *)0);
  const size_t shown = std::min(value.size(), shown_value_max);
  for (size_t i = 0; i < shown; i++) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != 0x7f) {
      std::fputc(c, fptr);
      continue;
    }
    switch (c) {
    case '\0':
      std::fputs("\\0", fptr);
      break;
    case '\t':
      std::fputs("\\t", fptr);
      break;
    case '\n':
      std::fputs("\\n", fptr);
      break;
    case '\r':
      std::fputs("\\r", fptr);
      break;
    default:
      // Every other control byte, and 0x7f, becomes \x and two lowercase hexadecimal digits; 0x1f
      // gives "\x1f".
      std::fprintf(fptr, "\\x%02x", c);
    }
  }
  if (shown < value.size())
    std::fprintf(fptr, "... (%zu bytes)", value.size());
}

void put_msg(int line, std::initializer_list<msg_piece> pieces) {
  put_module_msg("", line, pieces);
}

void put_module_msg(const char *module, int line,
                    std::initializer_list<msg_piece> pieces) {
  // No newline is added: the pieces must supply it, and an empty list writes only the prefix.
  fput_src_code(module, line, stderr);
  for (const msg_piece &piece : pieces)
    piece.put(stderr);
}

// Each printer returns 0 or -1 through printed. The fixed line in its failure report tells which
// printer failed.
int fput_double(double value, FILE *fptr) {
  PRECONDITION(fptr != nullptr);
  return printed(std::fprintf(fptr, "%g", value), "fprintf() for double failed",
                 43);
}

int fput_short(short value, FILE *fptr) {
  PRECONDITION(fptr != nullptr);
  return printed(std::fprintf(fptr, "%hd", value), "fprintf() for short failed",
                 60);
}

int fput_ushort(unsigned short value, FILE *fptr) {
  PRECONDITION(fptr != nullptr);
  return printed(std::fprintf(fptr, "%hu", value),
                 "fprintf() for unsigned short failed", 77);
}

int fput_long(long value, FILE *fptr) {
  PRECONDITION(fptr != nullptr);
  return printed(std::fprintf(fptr, "%ld", value), "fprintf() for long failed",
                 94);
}

int fput_ulong(unsigned long value, FILE *fptr) {
  PRECONDITION(fptr != nullptr);
  return printed(std::fprintf(fptr, "%lu", value),
                 "fprintf() for unsigned long failed", 111);
}

int fput_int(int value, FILE *fptr) {
  PRECONDITION(fptr != nullptr);
  return printed(std::fprintf(fptr, "%d", value), "fprintf() for int failed",
                 128);
}

int fput_uint(unsigned int value, FILE *fptr) {
  PRECONDITION(fptr != nullptr);
  return printed(std::fprintf(fptr, "%u", value),
                 "fprintf() for unsigned int failed", 145);
}

void unix_error(const char *user_msg, const char *module, int line) {
  PRECONDITION(user_msg != nullptr);
  PRECONDITION(module != nullptr);
  PRECONDITION(line > 0);
  // Taken first: the time lookup and the debug line may change errno.
  const int saved_errno = errno;
  // The Start and End lines frame the report only while debug_flag is set.
  if (debug_flag)
    std::fprintf(stderr, "Start %s()\n", "unix_error");
  const char *when = format_current_time();
  if (when == nullptr)
    when = "UNKNOWN TIME";
  const char *text = std::strerror(saved_errno);
  if (text == nullptr || *text == '\0')
    text = "ERROR MESSAGE WAS NOT FOUND";
  std::fprintf(stderr, "%s %s(%d): %s\n   + ** UNIX ERROR %d **, %s\n", when,
               module, line, user_msg, saved_errno, text);
  if (debug_flag)
    std::fprintf(stderr, "End %s() returning no value\n", "unix_error");
}

const char *result_text(const char *func, int code,
                        std::initializer_list<const char *> texts) {
  // Taken first: the trace lines may change errno.
  const int saved_errno = errno;
  trace_start(func);
  debugf("error code %d\n", code);
  const char *text;
  // code is checked to be non-negative before the cast to size_t, so a negative code cannot wrap
  // into a large index. With texts {"no error", "bad"}, 1 gives "bad", while 2 and 1000 give
  // "unknown error".
  if (code >= 0 && static_cast<size_t>(code) < texts.size())
    text = texts.begin()[code];
  else
    text = code < 0 ? std::strerror(saved_errno) : "unknown error";
  trace_end_ptr(func, text);
  return text;
}

char *format_current_time(void) {
  const std::time_t now = std::time(nullptr);
  struct tm tm_buf;
  // localtime_r fills a local struct, but the text still goes to the shared static buffer.
  if (localtime_r(&now, &tm_buf) == nullptr)
    return nullptr;
  // tm_mon counts from 0, hence the +1. tm_year counts from 1900, so % 100 leaves two digits.
  std::snprintf(time_text, sizeof time_text, "%02d/%02d/%02d %02d:%02d:%02d",
                tm_buf.tm_mon + 1, tm_buf.tm_mday, tm_buf.tm_year % 100,
                tm_buf.tm_hour, tm_buf.tm_min, tm_buf.tm_sec);
  return time_text;
}

const char *trace_time_text(void) {
  const char *text = format_current_time();
  return text != nullptr ? text : "TIME UNKNOWN";
}

void precondition_failed(const char *src, int line, const char *function,
                         const char *expr) {
  // Flushing standard output first makes earlier output appear before the report; abort then ends
  // the process without returning.
  std::fflush(stdout);
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", src, line,
               function, expr);
  std::abort();
}

void programming_error(const char *what) {
  std::fflush(stdout);
  std::fprintf(stderr, "Programming error: %s\n", what);
  std::abort();
}

void trace_start(const char *func) {
  if (debug_flag)
    std::fprintf(stderr, "%s() started at %s\n", func, trace_time_text());
}

// Each trace_end_* returns its argument unchanged whether or not it traced.
int trace_end_d(const char *func, int result) {
  if (debug_flag)
    std::fprintf(stderr, "End %s() returning %d at %s\n", func, result,
                 trace_time_text());
  return result;
}

void *trace_end_p(const char *func, void *result) {
  if (debug_flag)
    std::fprintf(stderr, "End %s() returning %p at %s\n", func, result,
                 trace_time_text());
  return result;
}

unsigned long trace_end_lu(const char *func, unsigned long result) {
  if (debug_flag)
    std::fprintf(stderr, "End %s() returning %lu at %s\n", func, result,
                 trace_time_text());
  return result;
}

unsigned int trace_end_u(const char *func, unsigned int result) {
  if (debug_flag)
    std::fprintf(stderr, "End %s() returning %u at %s\n", func, result,
                 trace_time_text());
  return result;
}

const char *trace_end_s(const char *func, const char *result) {
  if (debug_flag)
    std::fprintf(stderr, "End %s() returning %s at %s\n", func,
                 result != nullptr ? result : "(null)", trace_time_text());
  return result;
}

void trace_end_void(const char *func) {
  if (debug_flag)
    std::fprintf(stderr, "End %s() returning void at %s\n", func,
                 trace_time_text());
}

// Arguments are still evaluated by the caller when the flag is clear; only the write is skipped.
void debugf(const char *fmt, ...) {
  if (!debug_flag)
    return;
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}
