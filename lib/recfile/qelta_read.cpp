// Reading records: qelta_read and its loop for both record types, the end
// of input, delimited records parsed in place (with and without the escape
// character), and the refill of a plain delimited file.
//
// After a refill the parsed region holds whole records only and ends with
// a record separator; the bytes of the unfinished record after it are
// carried over to the next refill. A record longer than the buffer is
// gathered in the carried-over area, which then becomes the parsed region
// for that refill; the bytes after its last record stay there, right after
// buf_ptr_end, until the next refill copies them to the buffer.
#include "recfile/qelta_int.h"

#include "recfile/qelta_hot.h"

#include "util/msg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

constexpr size_t kMinOverflowSize = 500;
constexpr unsigned long kMaxFieldCount = 65535;

bool is_separator(char c, qelta_rec_t s) {
  return c == s.field_separator || c == s.record_separator;
}

// True when the escape character differs from both separators and they
// from each other, as the configuration requires.
bool distinct_separators(qelta_rec_t s) {
  return s.separator_escape != s.field_separator &&
         s.separator_escape != s.record_separator &&
         s.field_separator != s.record_separator;
}

// Removes every escape character that stands directly before a separator
// in [str, end) and moves the NUL at end along; returns the new end.
char *shift_escapes(char *str, char *end, qelta_rec_t s) {
  char *out = str;
  for (char *in = str; in < end; ++in) {
    if (*in == s.separator_escape && in + 1 < end && is_separator(in[1], s))
      continue;
    *out++ = *in;
  }
  *out = '\0';
  return out;
}

// Where the carried-over bytes of the last refill are: when the parsed
// region was the buffer they were copied to the start of the overflow
// area; when it was the overflow area (a record longer than the buffer)
// they follow the parsed records there.
const char *carried_bytes(const qelta_t *qelta) {
  const qelta_buffer_t *buffer = qelta->app_buffer;
  const char *end = buffer->buf_ptr_end;
  std::less_equal<const char *> le;
  if (le(buffer->buffer_area, end) && le(end, buffer->buffer_area_end))
    return qelta->overflow;
  return end;
}

// Grows the overflow area geometrically to at least needed bytes; the
// report of a failure is _qelta_resize_overflow's.
int reserve_overflow(qelta_t *qelta, size_t needed) {
  if (needed <= qelta->overflow_size)
    return 0;
  size_t doubled = qelta->overflow_size * 2;
  return _qelta_resize_overflow(&qelta->overflow, &qelta->overflow_size,
                                std::max(needed, doubled));
}

// The line after a read failure that says what was wrong with the data,
// when the failure found that out.
void put_damage(const qelta_t *qelta) {
  switch (qelta->damage) {
  case Qelta_damage_none:
    break;
  case Qelta_damage_cut_member:
    put_msg(70, {"The data ends inside gzip member ", qelta->member_cnt,
                 ", which starts at offset ", qelta->member_offset,
                 " of the file.\n"});
    break;
  case Qelta_damage_after_member:
    put_msg(71, {qelta->damage_cnt,
                 " bytes that are no gzip member follow gzip member ",
                 qelta->member_cnt, ", which ends at offset ",
                 qelta->member_offset, " of the file.\n"});
    break;
  case Qelta_damage_after_member_read:
    put_msg(73, {"At least ", qelta->damage_cnt,
                 " bytes that are no gzip member follow gzip member ",
                 qelta->member_cnt, ", which ends at offset ",
                 qelta->member_offset, " of the data.\n"});
    break;
  case Qelta_damage_cut_record:
    put_msg(72,
            {"Record ", qelta->record_cnt,
             " is cut short: the data ends inside it, after ",
             static_cast<unsigned long>(qelta->overflow_field_ndx), " of its ",
             static_cast<unsigned long>(qelta->bind_cnt), " values.\n"});
    break;
  }
}

void put_partial_record(qelta_t *qelta) {
  qelta->error = Qelta_partial_record;
  qelta->app_buffer->last_buffer = 'Y';
  put_msg(75, {"Partial record found at end of file.\n"});
}

void put_too_long(qelta_t *qelta, int line) {
  put_msg(line, {"Buffer not large enough (",
                 static_cast<unsigned long>(qelta->buffer_length),
                 " bytes) to contain entire record.\n"});
  qelta->error = Qelta_partial_record;
  qelta->app_buffer->last_buffer = 'Y';
}

long read_plain(qelta_t *qelta, char *dst, size_t len) {
  return _qelta_read_fd(qelta, dst, len, 67);
}

// Gathers a record that does not end in the buffer's data in the overflow
// area, filling it a buffer's length at a time until a record separator
// arrives. The area then holds the long record and the records that follow
// it in the last piece; it is the parsed region of this refill.
int gather_long_record(qelta_t *qelta, qelta_fill_t fill, size_t have,
                       int too_long_line) {
  qelta_buffer_t *buffer = qelta->app_buffer;
  const size_t piece = qelta->buffer_length;
  if (reserve_overflow(qelta, have + piece) == -1) {
    put_too_long(qelta, too_long_line);
    return -1;
  }
  std::memcpy(qelta->overflow, buffer->buffer_area, have);
  for (;;) {
    long got = fill(qelta, qelta->overflow + have, piece);
    if (got < 0)
      return -1;
    if (got == 0) {
      put_partial_record(qelta);
      return -1;
    }
    // The byte before the new ones takes part in the escape test; a record
    // separator found there is an escaped one, since no record ended
    // before it.
    const char *end;
    const char *from = qelta->overflow + have - 1;
    size_t total = have + static_cast<size_t>(got);
    if (qelta->overflow_func(&end, from, static_cast<size_t>(got) + 1,
                             qelta->separators) == 0 &&
        end > from + 1) {
      buffer->buf_ptr = qelta->overflow;
      buffer->buf_ptr_end = const_cast<char *>(end);
      qelta->overflow_len = total - static_cast<size_t>(end - qelta->overflow);
      buffer->record_cnt = 0;
      if (debug_flag) {
        debugf("Saving %u overflow bytes.\n",
               static_cast<unsigned>(qelta->overflow_len));
        debugf("buf_ptr = %p, buf_ptr_end = %p\n",
               static_cast<void *>(buffer->buf_ptr),
               static_cast<void *>(buffer->buf_ptr_end));
      }
      return 0;
    }
    have = total;
    if (reserve_overflow(qelta, have + piece) == -1) {
      put_too_long(qelta, too_long_line);
      return -1;
    }
  }
}

// Reports a record with the wrong number of values; a count beyond what a
// field count can hold is reported as such rather than wrapped.
int reject_record(qelta_t *qelta, unsigned long cnt) {
  qelta->rejected_cnt++;
  if (cnt <= kMaxFieldCount)
    return qelta->failure_func(qelta, static_cast<unsigned short>(cnt));
  put_msg(42, {"File [", qelta->file_name, "], record ",
               static_cast<unsigned long>(qelta->record_cnt),
               ", contained more than 65535 fields--expected ",
               static_cast<unsigned short>(qelta->bind_cnt), " fields.\n"});
  return -1;
}

// Splits a record in one pass over its bytes, testing many at a time: each
// value ends at the first field or record separator, as _qelta_parse_field
// finds it (with kEscaped, as _qelta_parse_escaped_field finds it: not one
// that follows the escape character, unless it is the value's first byte,
// and the escape characters before separators are removed), and the record
// at the first record separator that ends a value. Values past the
// layout's count are counted (and cut and shifted, as the field parsers
// would) but bound nowhere. The parsed region ends with a record separator
// that ends a value, so the scan never reaches its end; with the escape
// this holds when the escape character differs from both separators and
// they differ from each other, which the caller checks.
template <bool kEscaped>
unsigned long split_record_words(qelta_t *qelta, qelta_buffer_t *buffer) {
  using qelta_hot::SeparatorScan;
  const qelta_rec_t s = qelta->separators;
  const SeparatorScan scan(s.field_separator, s.record_separator);
  const qelta_bind_t *const bind = qelta->bind;
  const unsigned short bind_cnt = qelta->bind_cnt;
  char *const start = buffer->buf_ptr;
  const size_t len = static_cast<size_t>(buffer->buf_ptr_end - start);
  char *value = start;
  unsigned long cnt = 0;
  bool escaped = false;
  for (size_t off = 0; off < len; off += SeparatorScan::kWord) {
    char *const word = start + off;
    const size_t left = len - off;
    uint64_t hits = left >= SeparatorScan::kWord ? scan.hits(word)
                                                 : scan.tail_hits(word, left);
    for (; hits != 0; hits &= hits - 1) {
      char *sep = word + SeparatorScan::first(hits);
      if (kEscaped && sep > value && sep[-1] == s.separator_escape) {
        escaped = true;
        continue;
      }
      const bool record_end = *sep == s.record_separator;
      *sep = '\0';
      char *value_end = sep;
      if (kEscaped && escaped) {
        value_end = shift_escapes(value, sep, s);
        escaped = false;
      }
      if (cnt < bind_cnt) {
        *bind[cnt].field_buffer = value;
        if (bind[cnt].field_length != nullptr)
          *bind[cnt].field_length = static_cast<size_t>(value_end - value);
      }
      ++cnt;
      value = sep + 1;
      if (record_end) {
        buffer->buf_ptr = value;
        return cnt;
      }
    }
  }
  programming_error("delimited data without its last record separator");
}

// Splits a record with parse_func one value at a time, never starting a
// value at or past the end of the parsed region.
unsigned long split_record(qelta_t *qelta, qelta_buffer_t *buffer) {
  unsigned long cnt = 0;
  qelta_parse_t result = Qelta_end_of_field;
  size_t scratch;
  for (unsigned short i = 0;
       i < qelta->bind_cnt && result == Qelta_end_of_field &&
       buffer->buf_ptr < buffer->buf_ptr_end;
       i++) {
    const qelta_bind_t &bind = qelta->bind[i];
    *bind.field_buffer = buffer->buf_ptr;
    size_t *length = bind.field_length ? bind.field_length : &scratch;
    result = qelta->parse_func(&buffer->buf_ptr, length, qelta->separators);
    ++cnt;
  }
  while (result == Qelta_end_of_field &&
         buffer->buf_ptr < buffer->buf_ptr_end) {
    result = qelta->parse_func(&buffer->buf_ptr, &scratch, qelta->separators);
    ++cnt;
  }
  return cnt;
}

qelta_parse_t _qelta_parse_record(qelta_t *qelta) {
  trace_in("_qelta_parse_record");
  qelta_buffer_t *buffer = qelta->app_buffer;
  unsigned long cnt;
  if (qelta->parse_func == _qelta_parse_field)
    cnt = split_record_words<false>(qelta, buffer);
  else if (qelta->parse_func == _qelta_parse_escaped_field &&
           distinct_separators(qelta->separators))
    cnt = split_record_words<true>(qelta, buffer);
  else
    cnt = split_record(qelta, buffer);
  if (cnt == qelta->bind_cnt) {
    if (debug_flag)
      debugf("parsed record\n");
    return static_cast<qelta_parse_t>(
        trace_out("_qelta_parse_record", Qelta_end_of_record));
  }
  reject_record(qelta, cnt);
  debugf("parse failed\n");
  return static_cast<qelta_parse_t>(
      trace_out("_qelta_parse_record", Qelta_parse_failure));
}

qelta_parse_t _qelta_get_record(qelta_t *qelta) {
  trace_in("_qelta_get_record");
  qelta_buffer_t *buffer = qelta->app_buffer;
  qelta->record_cnt++;
  buffer->record_cnt++;
  if (debug_flag)
    debugf("parsing record %lu buffer, %lu file, from buffer %hu.\n",
           buffer->record_cnt, qelta->record_cnt, buffer->buffer_ndx);
  return static_cast<qelta_parse_t>(
      trace_out("_qelta_get_record", _qelta_parse_record(qelta)));
}

void _qelta_read_eof_processing(qelta_t *qelta, qelta_buffer_t *) {
  trace_in("_qelta_read_eof_processing");
  if (qelta->record_type == Qelta_delimited) {
    qelta->error =
        qelta->record_cnt == 0 || qelta->rejected_cnt < qelta->record_cnt
            ? Qelta_all_data_processed
            : Qelta_all_records_rejected;
  } else if (qelta->overflow_bind != nullptr) {
    qelta->error = Qelta_partial_record;
    qelta->damage = Qelta_damage_cut_record;
    debugf("Set qelta->error to Qelta_partial_record.\n");
  } else {
    qelta->error = Qelta_all_data_processed;
    debugf("Set qelta->error to Qelta_all_data_processed.\n");
  }
  trace_end_void("_qelta_read_eof_processing");
}

int _qelta_process_read(qelta_t *qelta) {
  trace_in("_qelta_process_read");
  qelta_buffer_t *buffer = qelta->app_buffer;
  for (;;) {
    // A variable-length record whose first length byte was kept from the
    // last record has begun: it is parsed (and carried over if cut) before
    // the refill, so that the end of the data inside it is seen.
    if (buffer->buf_ptr >= buffer->buf_ptr_end && !qelta->saved_len_set &&
        qelta->buffer_func(qelta) == -1) {
      if (qelta->error == Qelta_end_of_file) {
        buffer->last_buffer = 'Y';
        _qelta_read_eof_processing(qelta, buffer);
      }
      return trace_out("_qelta_process_read", -1);
    }
    qelta_parse_t result = qelta->record_type == Qelta_delimited
                               ? _qelta_get_record(qelta)
                               : _qelta_get_var_record(qelta);
    if (result == Qelta_end_of_record)
      return trace_out("_qelta_process_read", 0);
    if (result == Qelta_parse_failure)
      return trace_out("_qelta_process_read", -1);
  }
}

} // namespace

int qelta_read(qelta_t *qelta) {
  trace_in("qelta_read");
  if (qelta == nullptr) {
    put_msg(40, {"Function argument to qelta_read() cannot be null.\n"});
    std::abort();
  }
  PRECONDITION(qelta->bind_cnt > 0);
  PRECONDITION(qelta->bind != nullptr);
  PRECONDITION(qelta->file_name != nullptr);
  int rc = _qelta_process_read(qelta);
  if (rc == -1 && qelta->error != Qelta_all_data_processed) {
    put_msg(69, {"Read failure on data file [", qelta->file_name, "].\n"});
    put_damage(qelta);
  }
  return trace_out("qelta_read", rc);
}

qelta_parse_t _qelta_parse_field(char **buf_ptr, size_t *length,
                                 qelta_rec_t separators) {
  char *start = *buf_ptr;
  char *p = start;
  while (!is_separator(*p, separators))
    ++p;
  qelta_parse_t result = *p == separators.field_separator ? Qelta_end_of_field
                                                          : Qelta_end_of_record;
  *p = '\0';
  *length = static_cast<size_t>(p - start);
  *buf_ptr = p + 1;
  return result;
}

qelta_parse_t _qelta_parse_escaped_field(char **buf_ptr, size_t *length,
                                         qelta_rec_t separators) {
  char *start = *buf_ptr;
  char *p = start;
  bool escaped = false;
  if (!is_separator(*p, separators)) {
    for (++p;; ++p) {
      if (!is_separator(*p, separators))
        continue;
      if (p[-1] != separators.separator_escape)
        break;
      escaped = true;
    }
  }
  qelta_parse_t result = *p == separators.field_separator ? Qelta_end_of_field
                                                          : Qelta_end_of_record;
  *p = '\0';
  *buf_ptr = p + 1;
  if (escaped)
    p = shift_escapes(start, p, separators);
  *length = static_cast<size_t>(p - start);
  return result;
}

int _qelta_overflow(const char **buf_ptr_end, const char *buffer,
                    size_t buffer_len, qelta_rec_t separators) {
  trace_in("_qelta_overflow");
  const char *last = static_cast<const char *>(
      memrchr(buffer, separators.record_separator, buffer_len));
  if (last == nullptr)
    return trace_out("_qelta_overflow", -1);
  *buf_ptr_end = last + 1;
  return trace_out("_qelta_overflow", 0);
}

int _qelta_escaped_overflow(const char **buf_ptr_end, const char *buffer,
                            size_t buffer_len, qelta_rec_t separators) {
  trace_in("_qelta_escaped_overflow");
  size_t len = buffer_len;
  while (len > 0) {
    const char *last = static_cast<const char *>(
        memrchr(buffer, separators.record_separator, len));
    if (last == nullptr)
      break;
    if (last == buffer || last[-1] != separators.separator_escape) {
      *buf_ptr_end = last + 1;
      return trace_out("_qelta_escaped_overflow", 0);
    }
    len = static_cast<size_t>(last - buffer);
  }
  return trace_out("_qelta_escaped_overflow", -1);
}

int _qelta_refill_delimited(qelta_t *qelta, qelta_fill_t fill,
                            int too_long_line) {
  qelta_buffer_t *buffer = qelta->app_buffer;
  char *area = buffer->buffer_area;
  const size_t carried = qelta->overflow_len;
  buffer->record_cnt = 0;
  if (carried > 0)
    std::memmove(area, carried_bytes(qelta), carried);
  qelta->overflow_len = 0;
  // Empty until the fill succeeds: a failed refill leaves nothing to parse.
  buffer->buf_ptr = buffer->buf_ptr_end = area;
  long got = fill(qelta, area + carried, qelta->buffer_length - carried);
  if (got < 0)
    return -1;
  if (got == 0) {
    buffer->buf_ptr = area;
    buffer->buf_ptr_end = area;
    if (carried > 0) {
      put_partial_record(qelta);
    } else {
      qelta->error = Qelta_end_of_file;
      if (qelta->format == Qelta_zipped)
        debugf("Zero length data was compressed.\n");
    }
    return -1;
  }
  const size_t total = carried + static_cast<size_t>(got);
  if (debug_flag)
    debugf("refilled buffer: previous overflow %u + read %d = %u usable\n",
           static_cast<unsigned>(carried), static_cast<int>(got),
           static_cast<unsigned>(total));
  buffer->buf_ptr = area;
  const char *end;
  if (qelta->overflow_func(&end, area, total, qelta->separators) == -1)
    return gather_long_record(qelta, fill, total, too_long_line);
  buffer->buf_ptr_end = const_cast<char *>(end);
  const size_t rest = total - static_cast<size_t>(end - area);
  if (rest > 0) {
    if (reserve_overflow(qelta, rest) == -1) {
      qelta->error = Qelta_io_failure;
      buffer->last_buffer = 'Y';
      return -1;
    }
    std::memcpy(qelta->overflow, end, rest);
  }
  qelta->overflow_len = rest;
  if (debug_flag) {
    debugf("Saving %u overflow bytes.\n", static_cast<unsigned>(rest));
    debugf("buf_ptr = %p, buf_ptr_end = %p\n",
           static_cast<void *>(buffer->buf_ptr),
           static_cast<void *>(buffer->buf_ptr_end));
  }
  return 0;
}

long _qelta_read_fd(qelta_t *qelta, char *dst, size_t len, int fail_line) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = read_packets(qelta->fd, dst + got, len - got, &qelta->packet);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      qelta->error = Qelta_io_failure;
      qelta->app_buffer->last_buffer = 'Y';
      unix_error("read() failed", "", fail_line);
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

int _qelta_refill_ascii_buffer(qelta_t *qelta) {
  trace_in("_qelta_refill_ascii_buffer");
  return trace_out("_qelta_refill_ascii_buffer",
                   _qelta_refill_delimited(qelta, read_plain, 94));
}

int _qelta_resize_overflow(char **overflow, size_t *overflow_size,
                           size_t needed) {
  trace_in("_qelta_resize_overflow");
  if (needed > *overflow_size) {
    size_t size = std::max(needed, kMinOverflowSize);
    char *grown = static_cast<char *>(std::realloc(*overflow, size));
    if (grown == nullptr) {
      unix_error("realloc() failed", "", 51);
      return trace_out("_qelta_resize_overflow", -1);
    }
    *overflow = grown;
    *overflow_size = size;
  }
  return trace_out("_qelta_resize_overflow", 0);
}

int _qelta_parse_record_failure(qelta_t *qelta, unsigned short count) {
  trace_in("_qelta_parse_record_failure");
  put_msg(42, {"File [", qelta->file_name, "], record ",
               static_cast<unsigned long>(qelta->record_cnt), ", contained ",
               count, " fields--expected ",
               static_cast<unsigned short>(qelta->bind_cnt), " fields.\n"});
  return trace_out("_qelta_parse_record_failure", -1);
}
