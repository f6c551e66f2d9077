// Variable-length records: every value is one length byte (0 to 255) and
// that many bytes, records back to back with nothing between them. This
// file writes such a record into the buffer, parses one in place, and
// refills the buffer of a plain file.
//
// Parsing in place ends each value with a NUL written over the byte that
// follows it, the next value's length byte, after taking that byte; the
// first length byte of the next record is then kept in saved_len.
//
// A record that the end of the buffer's data cuts is copied, from its
// first length byte, to the overflow area and completed there from the
// following refills, however many it takes; once whole it is parsed from
// that area. While one is pending, overflow_bind is set,
// overflow_field_ndx counts its complete values and append_overflow_len
// the bytes of the cut value still to come.
#include "recfile/qelta_int.h"

#include "recfile/qelta_hot.h"

#include "util/msg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxValueLength = 255;

size_t value_length(const qelta_bind_t &bind) {
  return bind.field_length != nullptr ? *bind.field_length
                                      : std::strlen(*bind.field_buffer);
}

// Grows the overflow area geometrically to at least needed bytes; 0, or
// -1 after a report.
int reserve_overflow(qelta_t *qelta, size_t needed) {
  if (needed <= qelta->overflow_size)
    return 0;
  size_t size = std::max(needed, qelta->overflow_size * 2);
  char *grown = static_cast<char *>(std::realloc(qelta->overflow, size));
  if (grown == nullptr) {
    unix_error("realloc() failed", "", 63);
    return -1;
  }
  qelta->overflow = grown;
  qelta->overflow_size = size;
  return 0;
}

// Binds the values of a record that lies whole in [start, end): start is
// its first value, first_len that value's length byte. A NUL is written
// after every value, over the next length byte once it is taken, so end
// must have a writable byte after it. Returns the end of the last value.
char *bind_values(qelta_t *qelta, unsigned char first_len, char *start) {
  char *pos = start;
  size_t len = first_len;
  const unsigned short last = qelta->bind_cnt - 1;
  for (unsigned short i = 0;; i++) {
    const qelta_bind_t &bind = qelta->bind[i];
    *bind.field_buffer = pos;
    if (bind.field_length != nullptr)
      *bind.field_length = len;
    char *value_end = pos + len;
    if (i == last)
      return value_end;
    len = static_cast<unsigned char>(*value_end);
    *value_end = '\0';
    pos = value_end + 1;
  }
}

// Copies a record cut by the end of the buffer's data to the overflow
// area: its first length byte, then its bytes from start to the data's
// end. complete values are whole; missing bytes of the next one are still
// to come (0 when the cut fell at the end of a value).
int _qelta_var_record_save_overflow(qelta_t *qelta, qelta_buffer_t *buffer,
                                    unsigned char first_len, char *start,
                                    unsigned short complete, size_t missing) {
  trace_in("_qelta_var_record_save_overflow");
  size_t have = static_cast<size_t>(buffer->buf_ptr_end - start);
  if (reserve_overflow(qelta, 1 + have + missing + 1) == -1)
    return trace_out("_qelta_var_record_save_overflow", -1);
  qelta->overflow[0] = static_cast<char>(first_len);
  std::memcpy(qelta->overflow + 1, start, have);
  qelta->overflow_len = 1 + have;
  qelta->overflow_field_ndx = complete;
  qelta->append_overflow_len = missing;
  qelta->overflow_bind = qelta->bind + complete + (missing > 0 ? 1 : 0);
  buffer->buf_ptr = buffer->buf_ptr_end;
  return trace_out("_qelta_var_record_save_overflow", 0);
}

// Appends the refilled data that the pending record still lacks. Returns
// Qelta_end_of_record once it is whole and bound from the overflow area,
// Qelta_record_incomplete when the data ran out first, and
// Qelta_parse_failure when the area could not grow.
qelta_parse_t _qelta_var_record_append_overflow(qelta_t *qelta,
                                                qelta_buffer_t *buffer) {
  trace_in("_qelta_var_record_append_overflow");
  char *p = buffer->buf_ptr;
  char *const end = buffer->buf_ptr_end;
  for (;;) {
    if (qelta->append_overflow_len > 0) {
      size_t take =
          std::min(qelta->append_overflow_len, static_cast<size_t>(end - p));
      if (reserve_overflow(qelta, qelta->overflow_len + take + 1) == -1)
        return static_cast<qelta_parse_t>(trace_out(
            "_qelta_var_record_append_overflow", Qelta_parse_failure));
      std::memcpy(qelta->overflow + qelta->overflow_len, p, take);
      qelta->overflow_len += take;
      qelta->append_overflow_len -= take;
      p += take;
      if (qelta->append_overflow_len > 0)
        break;
      qelta->overflow_field_ndx++;
      continue;
    }
    if (qelta->overflow_field_ndx == qelta->bind_cnt) {
      // Whole: a NUL after its last value, then bind it where it lies.
      qelta->overflow[qelta->overflow_len] = '\0';
      bind_values(qelta, static_cast<unsigned char>(qelta->overflow[0]),
                  qelta->overflow + 1);
      qelta->overflow_bind = nullptr;
      qelta->overflow_field_ndx = 0;
      qelta->start_of_record = nullptr;
      buffer->buf_ptr = p;
      return static_cast<qelta_parse_t>(
          trace_out("_qelta_var_record_append_overflow", Qelta_end_of_record));
    }
    if (p == end)
      break;
    if (reserve_overflow(qelta, qelta->overflow_len + 2) == -1)
      return static_cast<qelta_parse_t>(
          trace_out("_qelta_var_record_append_overflow", Qelta_parse_failure));
    unsigned char len = static_cast<unsigned char>(*p++);
    qelta->overflow[qelta->overflow_len++] = static_cast<char>(len);
    if (len > 0)
      qelta->append_overflow_len = len;
    else
      qelta->overflow_field_ndx++;
    qelta->overflow_bind = qelta->bind + qelta->overflow_field_ndx + 1;
  }
  buffer->buf_ptr = end;
  return static_cast<qelta_parse_t>(
      trace_out("_qelta_var_record_append_overflow", Qelta_record_incomplete));
}

} // namespace

qelta_parse_t _qelta_get_var_record(qelta_t *qelta) {
  trace_in("_qelta_get_var_record");
  qelta_buffer_t *buffer = qelta->app_buffer;
  if (qelta->overflow_bind != nullptr) {
    if (debug_flag)
      debugf("parsing record %lu buffer, %lu file, from buffer %hu.\n",
             buffer->record_cnt, qelta->record_cnt, buffer->buffer_ndx);
    return static_cast<qelta_parse_t>(
        trace_out("_qelta_get_var_record",
                  _qelta_var_record_append_overflow(qelta, buffer)));
  }
  // A length byte kept from the last record starts a record even at the end
  // of the data: a record may be a single empty value.
  if (!qelta->saved_len_set && buffer->buf_ptr >= buffer->buf_ptr_end)
    return static_cast<qelta_parse_t>(
        trace_out("_qelta_get_var_record", Qelta_record_incomplete));
  unsigned char first_len;
  if (qelta->saved_len_set) {
    first_len = qelta->saved_len;
    qelta->saved_len_set = 0;
  } else {
    first_len = static_cast<unsigned char>(*buffer->buf_ptr++);
  }
  char *const start = buffer->buf_ptr;
  char *const end = buffer->buf_ptr_end;
  qelta->start_of_record = start;
  qelta->record_cnt++;
  buffer->record_cnt++;
  if (debug_flag)
    debugf("parsing record %lu buffer, %lu file, from buffer %hu.\n",
           buffer->record_cnt, qelta->record_cnt, buffer->buffer_ndx);

  // Walk the length bytes first, leaving the data as it is, so that a cut
  // record can be copied as written.
  const unsigned short last = qelta->bind_cnt - 1;
  char *pos = start;
  size_t len = first_len;
  for (unsigned short i = 0;; i++) {
    size_t avail = static_cast<size_t>(end - pos);
    if (len > avail || (len == avail && i < last)) {
      unsigned short complete = len > avail ? i : i + 1;
      size_t missing = len > avail ? len - avail : 0;
      if (_qelta_var_record_save_overflow(qelta, buffer, first_len, start,
                                          complete, missing) == -1)
        return static_cast<qelta_parse_t>(
            trace_out("_qelta_get_var_record", Qelta_parse_failure));
      return static_cast<qelta_parse_t>(
          trace_out("_qelta_get_var_record", Qelta_record_incomplete));
    }
    if (i == last)
      break;
    char *value_end = pos + len;
    len = static_cast<unsigned char>(*value_end);
    pos = value_end + 1;
  }

  char *value_end = bind_values(qelta, first_len, start);
  if (value_end < end) {
    qelta->saved_len = static_cast<unsigned char>(*value_end);
    qelta->saved_len_set = 1;
    buffer->buf_ptr = value_end + 1;
  } else {
    buffer->buf_ptr = end;
  }
  *value_end = '\0';
  qelta->start_of_record = nullptr;
  return static_cast<qelta_parse_t>(
      trace_out("_qelta_get_var_record", Qelta_end_of_record));
}

int _qelta_process_variable_record(qelta_t *qelta, qelta_buffer_t *buffer) {
  trace_in("_qelta_process_variable_record");
  // Every length is checked before a byte is written, so that a refused
  // record leaves nothing in the buffer for a later write or the close to
  // flush.
  for (unsigned short i = 0; i < qelta->bind_cnt; i++) {
    if (value_length(qelta->bind[i]) > kMaxValueLength) {
      qelta->failure_func(qelta, i);
      return trace_out("_qelta_process_variable_record", -1);
    }
  }
  for (unsigned short i = 0; i < qelta->bind_cnt; i++) {
    const qelta_bind_t &bind = qelta->bind[i];
    size_t left = value_length(bind);
    if (buffer->buf_ptr >= buffer->buf_ptr_end &&
        _qelta_advance_buffer(qelta, buffer) == -1)
      return trace_out("_qelta_process_variable_record", -1);
    *buffer->buf_ptr++ = static_cast<char>(left);
    const char *value = *bind.field_buffer;
    while (left > 0) {
      if (buffer->buf_ptr >= buffer->buf_ptr_end &&
          _qelta_advance_buffer(qelta, buffer) == -1)
        return trace_out("_qelta_process_variable_record", -1);
      size_t n = std::min(
          left, static_cast<size_t>(buffer->buf_ptr_end - buffer->buf_ptr));
      std::memcpy(buffer->buf_ptr, value, n);
      buffer->buf_ptr += n;
      value += n;
      left -= n;
    }
  }
  return trace_out("_qelta_process_variable_record", 0);
}

int _qelta_var_field_failure(qelta_t *qelta, unsigned short field_ndx) {
  trace_in("_qelta_var_field_failure");
  const qelta_bind_t &bind = qelta->bind[field_ndx];
  put_msg(
      44,
      {"Field [", bind.field_name, "] value [",
       shown_value{std::string_view(*bind.field_buffer, value_length(bind))},
       "] exceeds maximum length ", static_cast<int>(kMaxValueLength), ".\n"});
  put_msg(45, {"That value is in record ", qelta->record_cnt + 1,
               " to be written to data file [", qelta->file_name, "] of [",
               qelta->qelta_name, "].\n"});
  return trace_out("_qelta_var_field_failure", -1);
}

int _qelta_var_rec_refill_ascii_buffer(qelta_t *qelta) {
  trace_in("_qelta_var_rec_refill_ascii_buffer");
  qelta_buffer_t *buffer = qelta->app_buffer;
  // Empty until the read succeeds: a failed refill leaves nothing to parse.
  buffer->buf_ptr = buffer->buf_ptr_end = buffer->buffer_area;
  long got =
      _qelta_read_fd(qelta, buffer->buffer_area, qelta->buffer_length, 53);
  if (got < 0)
    return trace_out("_qelta_var_rec_refill_ascii_buffer", -1);
  if (got == 0) {
    qelta->error = Qelta_end_of_file;
    return trace_out("_qelta_var_rec_refill_ascii_buffer", -1);
  }
  buffer->buffer_area[got] = '\0';
  buffer->buf_ptr = buffer->buffer_area;
  buffer->buf_ptr_end = buffer->buffer_area + got;
  buffer->record_cnt = 0;
  if (debug_flag) {
    debugf("refilled buffer: read %d\n", static_cast<int>(got));
    debugf("buf_ptr = %p, buf_ptr_end = %p\n",
           static_cast<void *>(buffer->buf_ptr),
           static_cast<void *>(buffer->buf_ptr_end));
  }
  return trace_out("_qelta_var_rec_refill_ascii_buffer", 0);
}
