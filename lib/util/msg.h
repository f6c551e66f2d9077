// Messages, system-call reports, the time text, the debug flag and its
// trace lines, and precondition checks. Everything here writes to standard
// error unless the caller passes another stream.
//
// A prefixed message is written as fput_src_code(module, line, stream)
// followed by the message's text pieces (fputs) and values (the printers).
// The line number is a fixed part of each message, chosen at its site.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

// Process-wide debug flag: 0 no trace, anything else traces.
extern int debug_flag;

void fput_src_code(const char *fname, int line, FILE *fptr);

// A value from a record (or any text of unknown size and bytes) as a
// message shows it: at most its first shown_value_max bytes, then "... ("
// its length " bytes)" when it is longer, with each control character
// written as an escape (\0, \t, \n, \r, or \x and two hexadecimal digits),
// so that a long value does not flood the message and no byte hides.
constexpr size_t shown_value_max = 100;
struct shown_value {
  std::string_view bytes;
};
// Writes value as shown_value describes.
void put_shown_value(std::string_view value, FILE *fptr);

// One piece of a numbered message: a text, or a number written in decimal
// (a double as "%g"), exactly as fputs and the fput_* printers write them.
class msg_piece {
public:
  msg_piece(const char *text) : kind_(Text), text_(text) {}
  msg_piece(const std::string &text) : kind_(Text), text_(text.c_str()) {}
  // Counted bytes, written as they are (NUL bytes included).
  msg_piece(std::string_view bytes)
      : kind_(Counted), text_(bytes.data()), length_(bytes.size()) {}
  msg_piece(shown_value value)
      : kind_(Shown), text_(value.bytes.data()), length_(value.bytes.size()) {}
  msg_piece(short n) : kind_(Signed), signed_(n) {}
  msg_piece(int n) : kind_(Signed), signed_(n) {}
  msg_piece(long n) : kind_(Signed), signed_(n) {}
  msg_piece(unsigned short n) : kind_(Unsigned), unsigned_(n) {}
  msg_piece(unsigned int n) : kind_(Unsigned), unsigned_(n) {}
  msg_piece(unsigned long n) : kind_(Unsigned), unsigned_(n) {}
  msg_piece(double n) : kind_(Double), double_(n) {}
  // A char is a byte of text, never a number: say which.
  msg_piece(char) = delete;
  void put(FILE *fptr) const;

private:
  enum { Text, Counted, Shown, Signed, Unsigned, Double } kind_;
  union {
    const char *text_;
    long signed_;
    unsigned long unsigned_;
    double double_;
  };
  size_t length_ = 0;
};

// Writes one numbered message on standard error: the prefix for line (the
// module name empty), then each piece in order, as in
//   put_msg(47, {"tag [", tag_str, "] is not in correct format.\n"});
void put_msg(int line, std::initializer_list<msg_piece> pieces);
// The same with a module name in the prefix, as "_(82): ".
void put_module_msg(const char *module, int line,
                    std::initializer_list<msg_piece> pieces);
int fput_double(double value, FILE *fptr);
int fput_short(short value, FILE *fptr);
int fput_ushort(unsigned short value, FILE *fptr);
int fput_long(long value, FILE *fptr);
int fput_ulong(unsigned long value, FILE *fptr);
int fput_int(int value, FILE *fptr);
int fput_uint(unsigned int value, FILE *fptr);

// Reports a failed call: time text, prefix, user_msg, then the errno value
// saved on entry and its text on a second line.
void unix_error(const char *user_msg, const char *module, int line);

// The text of a library's result code, as its *_error function gives it
// (traced as func): texts[code] for a code within texts, the text of errno
// as it was on entry for a negative code, else "unknown error".
const char *result_text(const char *func, int code,
                        std::initializer_list<const char *> texts);

// The current local time as "MM/DD/YY hh:mm:ss" in a static buffer that
// the next call overwrites; NULL when local time cannot be had.
char *format_current_time(void);
// format_current_time(), or "TIME UNKNOWN"; never NULL.
const char *trace_time_text(void);

// Stops the program on a violated precondition: writes the source name,
// line, function prototype and expression, then aborts. Never returns.
[[noreturn]] void precondition_failed(const char *src, int line,
                                      const char *function, const char *expr);

// Checks that hold in every build type (unlike assert, NDEBUG does not
// remove them). PRECONDITION_SRC names the source in the report; the plain
// form passes the empty name that almost every module uses.
#define PRECONDITION_SRC(src, expr)                                            \
  ((expr) ? (void)0                                                            \
          : precondition_failed((src), __LINE__, __PRETTY_FUNCTION__, #expr))
#define PRECONDITION(expr) PRECONDITION_SRC("", expr)

// Aborts after "Programming error" and the caller's text: for internal
// values that cannot occur.
[[noreturn]] void programming_error(const char *what);

// Trace lines, written only while debug_flag is set. Each trace_end_*
// returns its value so that a function can end with
//   return trace_end_d("name", rc);
void trace_start(const char *func);
int trace_end_d(const char *func, int result);
void *trace_end_p(const char *func, void *result);
unsigned long trace_end_lu(const char *func, unsigned long result);
unsigned int trace_end_u(const char *func, unsigned int result);
const char *trace_end_s(const char *func, const char *result);
void trace_end_void(const char *func);
// Trace lines of functions called once per record or per comparison: the
// debug flag is tested inline, so that a run without -d pays one test and
// no call.
inline void trace_in(const char *func) {
  if (debug_flag) [[unlikely]]
    trace_start(func);
}
inline int trace_out(const char *func, int result) {
  if (debug_flag) [[unlikely]]
    return trace_end_d(func, result);
  return result;
}
inline void trace_out_void(const char *func) {
  if (debug_flag) [[unlikely]]
    trace_end_void(func);
}

// printf-style debug text, written only while debug_flag is set.
void debugf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Typed forms of trace_end_p for functions that return a typed pointer.
template <typename T> inline T *trace_end_ptr(const char *func, T *result) {
  trace_end_p(func, const_cast<void *>(static_cast<const void *>(result)));
  return result;
}
