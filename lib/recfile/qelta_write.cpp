// Writing records: qelta_write, the delimited record as written, the four
// value formatters, the buffer advance and the flush of a plain file.
//
// Records are packed into the buffer back to back and the buffer is
// written whenever it fills, so a value may be split between two writes;
// an escape character and the separator it precedes never are. Without an
// escape character a separator inside a value is written as a blank; with
// one it is written after the escape character, and a value's last byte
// that is the escape character is written as a blank so that it cannot
// escape the separator that follows.
//
// Where a separator is a blank, a blank cannot stand in for anything: a
// record with a value that holds a separator (without an escape character)
// or ends with the escape character is refused before any of it is
// formatted, so that every record written reads back as it was.
//
// A record that fits in the free space is formatted without the per-value
// calls through the formatter pointers and their boundary checks, into the
// same bytes; the rest of a record that does not fit goes through them.
#include "recfile/qelta_int.h"

#include "recfile/qelta_hot.h"

#include "util/msg.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Copies n bytes and blanks the separators among them.
void copy_blanked(char *dst, const char *src, size_t n, qelta_rec_t s) {
  qelta_hot::copy_blanking(dst, src, n, s.field_separator, s.record_separator);
}

// Copies a value of n bytes as _qelta_format_escaped_field writes it when
// the space suffices: an escape character before each separator, and a
// last byte that is the escape character written as a blank. Returns the
// end of what it wrote, at most 2n bytes.
char *copy_escaped(char *dst, const char *src, size_t n, qelta_rec_t s) {
  if (n == 0)
    return dst;
  if (qelta_hot::copy_finding(dst, src, n, s.field_separator,
                              s.record_separator)) {
    for (const char *end = src + n; src < end; ++src) {
      if (*src == s.field_separator || *src == s.record_separator)
        *dst++ = s.separator_escape;
      *dst++ = *src;
    }
  } else {
    dst += n;
  }
  if (dst[-1] == s.separator_escape)
    dst[-1] = ' ';
  return dst;
}

// Formats a record whose values all have a length slot and lie in memory
// one after another, one byte apart, as values parsed in place do: the
// span from the first value's start to the last one's end is copied at
// once, then the separators are put over the bytes between the values.
// With kEscaped only a span without separator bytes is copied so (its
// values need no escape character). false, with nothing written, when the
// values do not lie so or the record does not fit in the free space.
template <bool kEscaped>
bool put_value_span(qelta_t *qelta, qelta_buffer_t *buffer) {
  const qelta_rec_t s = qelta->separators;
  const qelta_bind_t *const bind = qelta->bind;
  const unsigned short last = qelta->bind_cnt - 1;
  // Addresses as integers: a value pointer may be null when its length is 0.
  const auto address = [](const char *p) {
    return reinterpret_cast<std::uintptr_t>(p);
  };
  if (bind[0].field_length == nullptr)
    return false;
  const char *const start = *bind[0].field_buffer;
  std::uintptr_t value_end = address(start) + *bind[0].field_length;
  for (unsigned short i = 1; i <= last; i++) {
    if (bind[i].field_length == nullptr ||
        address(*bind[i].field_buffer) != value_end + 1)
      return false;
    value_end += 1 + *bind[i].field_length;
  }
  const size_t span = value_end - address(start);
  char *const dst = buffer->buf_ptr;
  if (span >= static_cast<size_t>(buffer->buf_ptr_end - dst))
    return false;
  if (kEscaped) {
    if (qelta_hot::copy_finding(dst, start, span, s.field_separator,
                                s.record_separator))
      return false;
  } else {
    qelta_hot::copy_blanking(dst, start, span, s.field_separator,
                             s.record_separator);
  }
  char *p = dst;
  for (unsigned short i = 0; i <= last; i++) {
    const size_t n = *bind[i].field_length;
    p += n;
    if (kEscaped && n > 0 && p[-1] == s.separator_escape)
      p[-1] = ' ';
    *p++ = i < last ? s.field_separator : s.record_separator;
  }
  buffer->buf_ptr = p;
  return true;
}

// Formats the record's values from the first on, each with the separator
// after it, as long as a value and its separator surely fit in the free
// space, with the formatter chosen at open known (kEscaped: the escaping
// one, else the blanking one). Where they fit, the formatters and the
// boundary checks of the general path would give the same bytes. Returns
// the index of the first value not written; the general path goes on
// from there. A value without a length slot is measured only as far as
// the free space reaches.
template <bool kEscaped>
unsigned short put_fitting_values(qelta_t *qelta, qelta_buffer_t *buffer) {
  const qelta_rec_t s = qelta->separators;
  const qelta_bind_t *const bind = qelta->bind;
  const unsigned short last = qelta->bind_cnt - 1;
  const char *const end = buffer->buf_ptr_end;
  char *dst = buffer->buf_ptr;
  if (put_value_span<kEscaped>(qelta, buffer))
    return last + 1;
  unsigned short i = 0;
  for (; i <= last; i++) {
    if (dst >= end)
      break;
    // The longest value whose bytes and separator surely fit: an escaped
    // value may double.
    const size_t room = static_cast<size_t>(end - dst) - 1;
    const size_t fits = kEscaped ? room / 2 : room;
    const char *value = *bind[i].field_buffer;
    size_t n;
    if (bind[i].field_length != nullptr) {
      n = *bind[i].field_length;
      if (n > fits)
        break;
    } else {
      if (value == nullptr)
        break;
      n = strnlen(value, fits + 1);
      if (n > fits)
        break;
    }
    if (kEscaped) {
      dst = copy_escaped(dst, value, n, s);
    } else {
      qelta_hot::copy_blanking(dst, value, n, s.field_separator,
                               s.record_separator);
      dst += n;
    }
    *dst++ = i < last ? s.field_separator : s.record_separator;
  }
  buffer->buf_ptr = dst;
  return i;
}

// The escaped formatters' loop over at most left bytes of *value (or up to
// its NUL when counted is false); the count of bytes consumed goes to
// *used. 0 when the value is finished, -1 when the space ran out first.
int format_escaped(char **buf_ptr, const char *buf_ptr_end, const char **value,
                   size_t left, bool counted, size_t *used, qelta_rec_t s) {
  char *dst = *buf_ptr;
  const char *src = *value;
  const char *const src_start = src;
  int rc = 0;
  for (;;) {
    if (counted ? left == 0 : *src == '\0')
      break;
    if (dst >= buf_ptr_end) {
      rc = -1;
      break;
    }
    char c = *src;
    if (c == s.field_separator || c == s.record_separator) {
      if (buf_ptr_end - dst < 2) {
        rc = -1;
        break;
      }
      *dst++ = s.separator_escape;
    }
    *dst++ = c;
    ++src;
    --left;
  }
  if (rc == 0 && dst > *buf_ptr && dst[-1] == s.separator_escape)
    dst[-1] = ' ';
  *buf_ptr = dst;
  *value = src;
  *used = static_cast<size_t>(src - src_start);
  return rc;
}

// Whether the value of bind b cannot be written so that it reads back in a
// file with a blank separator: with kEscaped, when it ends with the escape
// character; otherwise when it holds a separator.
template <bool kEscaped>
bool blank_unwritable(const qelta_bind_t &b, qelta_rec_t s) {
  const char *const value = *b.field_buffer;
  size_t n;
  if (b.field_length != nullptr) {
    n = *b.field_length;
    if (!kEscaped)
      return qelta_hot::holds_either(value, n, s.field_separator,
                                      s.record_separator);
  } else {
    // The formatter stops the program on a missing value.
    if (value == nullptr)
      return false;
    if (!kEscaped) {
      // A record separator of code 0 ends the set, and no such byte lies
      // before the value's NUL.
      const char set[] = {s.field_separator, s.record_separator, '\0'};
      return value[std::strcspn(value, set)] != '\0';
    }
    n = std::strlen(value);
  }
  return n > 0 && value[n - 1] == s.separator_escape;
}

template <bool kEscaped> int check_blank_record(qelta_t *qelta) {
  const char *const func = kEscaped ? "_qelta_check_escaped_blank_record"
                                    : "_qelta_check_blank_record";
  trace_in(func);
  for (unsigned short i = 0; i < qelta->bind_cnt; i++) {
    if (!blank_unwritable<kEscaped>(qelta->bind[i], qelta->separators))
      continue;
    put_msg(kEscaped ? 67 : 66,
            {"Field [", qelta->bind[i].field_name, "] of record ",
             qelta->record_cnt + 1,
             kEscaped ? " ends with the separator escape: ["
                      : " holds a separator: [",
             qelta->file_name,
             kEscaped ? "] has a blank separator, so the value cannot be "
                        "written.\n"
                      : "] has a blank separator and no separator escape, "
                        "so the value cannot be written.\n"});
    return trace_out(func, -1);
  }
  return trace_out(func, 0);
}

} // namespace

int _qelta_check_blank_record(qelta_t *qelta) {
  return check_blank_record<false>(qelta);
}

int _qelta_check_escaped_blank_record(qelta_t *qelta) {
  return check_blank_record<true>(qelta);
}

int qelta_write(qelta_t *qelta) {
  trace_in("qelta_write");
  if (qelta == nullptr) {
    put_msg(41, {"Function argument to qelta_write() cannot be null.\n"});
    std::abort();
  }
  PRECONDITION(qelta->bind_cnt > 0);
  PRECONDITION(qelta->bind != nullptr);
  PRECONDITION(qelta->file_name != nullptr);
  if (qelta->error != Qelta_ok)
    return trace_out("qelta_write", -1);
  if (qelta->record_check_func != nullptr &&
      qelta->record_check_func(qelta) == -1)
    return trace_out("qelta_write", -1);
  qelta_buffer_t *buffer = qelta->app_buffer;
  int rc = qelta->record_type == Qelta_delimited
               ? _qelta_process_delimited_record(qelta, buffer)
               : _qelta_process_variable_record(qelta, buffer);
  if (rc == -1)
    return trace_out("qelta_write", -1);
  buffer->record_cnt++;
  qelta->record_cnt++;
  return trace_out("qelta_write", qelta->error != Qelta_ok ? -1 : 0);
}

int _qelta_process_delimited_record(qelta_t *qelta, qelta_buffer_t *buffer) {
  trace_in("_qelta_process_delimited_record");
  const unsigned short last = qelta->bind_cnt - 1;
  // The values that fit are formatted here without the per-value calls,
  // unless tracing, which lists those calls.
  unsigned short i = 0;
  if (!debug_flag) {
    if (qelta->format_func == _qelta_format_field &&
        qelta->format_str_func == _qelta_format_str_field)
      i = put_fitting_values<false>(qelta, buffer);
    else if (qelta->format_func == _qelta_format_escaped_field &&
             qelta->format_str_func == _qelta_format_escaped_str_field)
      i = put_fitting_values<true>(qelta, buffer);
  }
  for (; i <= last; i++) {
    const qelta_bind_t &bind = qelta->bind[i];
    if (_qelta_copy_field_to_buffer(qelta, *bind.field_buffer,
                                    bind.field_length) == -1)
      return trace_out("_qelta_process_delimited_record", -1);
    // A full buffer is written now, so that the separator has its byte.
    if (buffer->buf_ptr >= buffer->buf_ptr_end &&
        _qelta_advance_buffer(qelta, buffer) == -1)
      return trace_out("_qelta_process_delimited_record", -1);
    *buffer->buf_ptr++ = i < last ? qelta->separators.field_separator
                                  : qelta->separators.record_separator;
  }
  return trace_out("_qelta_process_delimited_record", 0);
}

int _qelta_copy_field_to_buffer(qelta_t *qelta, const char *value,
                                const size_t *value_length) {
  trace_in("_qelta_copy_field_to_buffer");
  qelta_buffer_t *buffer = qelta->app_buffer;
  size_t left = value_length != nullptr ? *value_length : 0;
  for (;;) {
    int rc = value_length != nullptr
                 ? qelta->format_func(&buffer->buf_ptr, buffer->buf_ptr_end,
                                      &value, &left, qelta->separators)
                 : qelta->format_str_func(&buffer->buf_ptr, buffer->buf_ptr_end,
                                          &value, qelta->separators);
    if (rc == 0)
      return trace_out("_qelta_copy_field_to_buffer", 0);
    if (_qelta_advance_buffer(qelta, buffer) == -1)
      return trace_out("_qelta_copy_field_to_buffer", -1);
  }
}

int _qelta_format_field(char **buf_ptr, const char *buf_ptr_end,
                        const char **value, size_t *value_length,
                        qelta_rec_t separators) {
  size_t space = static_cast<size_t>(buf_ptr_end - *buf_ptr);
  size_t n = std::min(*value_length, space);
  if (n > 0) {
    copy_blanked(*buf_ptr, *value, n, separators);
    *buf_ptr += n;
    *value += n;
    *value_length -= n;
  }
  return *value_length == 0 ? 0 : -1;
}

int _qelta_format_str_field(char **buf_ptr, const char *buf_ptr_end,
                            const char **value, qelta_rec_t separators) {
  PRECONDITION(*value != nullptr);
  size_t space = static_cast<size_t>(buf_ptr_end - *buf_ptr);
  size_t n = strnlen(*value, space);
  if (n > 0) {
    copy_blanked(*buf_ptr, *value, n, separators);
    *buf_ptr += n;
    *value += n;
  }
  return **value == '\0' ? 0 : -1;
}

int _qelta_format_escaped_field(char **buf_ptr, const char *buf_ptr_end,
                                const char **value, size_t *value_length,
                                qelta_rec_t separators) {
  size_t used;
  int rc = format_escaped(buf_ptr, buf_ptr_end, value, *value_length, true,
                          &used, separators);
  *value_length -= used;
  return rc;
}

int _qelta_format_escaped_str_field(char **buf_ptr, const char *buf_ptr_end,
                                    const char **value,
                                    qelta_rec_t separators) {
  PRECONDITION(*value != nullptr);
  size_t used;
  return format_escaped(buf_ptr, buf_ptr_end, value, 0, false, &used,
                        separators);
}

void _qelta_put_write_failure(const qelta_t *qelta) {
  put_msg(57, {"Write failure on data file [", qelta->file_name, "] of [",
               qelta->qelta_name, "].\n"});
}

int _qelta_advance_buffer(qelta_t *qelta, qelta_buffer_t *buffer) {
  trace_in("_qelta_advance_buffer");
  debugf("Application has filled buffer %hu.\n", buffer->buffer_ndx);
  if (qelta->buffer_func(qelta) == -1) {
    _qelta_put_write_failure(qelta);
    return trace_out("_qelta_advance_buffer", -1);
  }
  if (qelta->error != Qelta_ok)
    return trace_out("_qelta_advance_buffer", -1);
  return trace_out("_qelta_advance_buffer", 0);
}

int _qelta_flush_ascii_buffer(qelta_t *qelta) {
  trace_in("_qelta_flush_ascii_buffer");
  qelta_buffer_t *buffer = qelta->app_buffer;
  const char *p = buffer->buffer_area;
  while (p < buffer->buf_ptr) {
    ssize_t n = write(qelta->fd, p, static_cast<size_t>(buffer->buf_ptr - p));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      unix_error("write() failed", "", 55);
      qelta->error = Qelta_io_failure;
      return trace_out("_qelta_flush_ascii_buffer", -1);
    }
    p += n;
  }
  buffer->buf_ptr = buffer->buffer_area;
  buffer->record_cnt = 0;
  return trace_out("_qelta_flush_ascii_buffer", 0);
}
