// A saved record: the current values of some binds copied out of their
// file's buffer, whose values die at the next read, so that a tool can
// keep the record while it reads on (the unique tool's pending record,
// the join tool's group of loaded records).
//
// The record is one field_t per bind, in bind order, whose values lie back
// to back in one value buffer, each followed by a NUL; the buffer is the
// one the first field's value points at. A record slot (field_t *) is NULL
// and its size 0 before the first save; the vector is allocated then, and
// the buffer grows to the largest record saved in the slot and never
// shrinks, so saving allocates nothing once the buffer is large enough.
#pragma once

#include <cstddef>
#include <cstring>

#include "recfile/qelta.h"
#include "rectool/fields.h"
#include "util/msg.h"

namespace rectool {

// What differs between the tools that save records: the lines of the two
// allocation failures, and where the debug line "copy complete\n" falls.
struct save_report {
  int vector_line;         // unix_error "malloc() failed" of the vector
  int buffer_line;         // unix_error "realloc() failed" of the buffer
  bool complete_per_field; // after each field's copy, else once at the end
};

// The parts of save_record (below).

// Grows the saved record's buffer to record_size bytes, making the vector
// of field_cnt fields first when there is none. 0, or -1 after the report
// with the record as it was.
int grow_saved_record(field_t **rec, size_t *rec_size, size_t record_size,
                      unsigned short field_cnt, const save_report &report);
// Makes the saved record's buffer hold record_size bytes: grows it when it
// holds fewer. 0, or -1 as grow_saved_record.
inline int reserve_saved_record(field_t **rec, size_t *rec_size,
                                size_t record_size, unsigned short field_cnt,
                                const save_report &report) {
  if (record_size > *rec_size)
    return grow_saved_record(rec, rec_size, record_size, field_cnt, report);
  PRECONDITION(*rec != nullptr && (*rec)[0].value != nullptr);
  return 0;
}

// Copies field's current value (by length, so that NUL bytes are kept) to
// pos, a NUL after it, and points saved at the copy: the next free byte.
inline char *save_field(char *pos, const qelta_bind_t &field, field_t &saved) {
  const size_t length = source_length(field);
  if (length > 0)
    std::memcpy(pos, source_value(field), length);
  pos[length] = '\0';
  saved.value = pos;
  saved.length = length;
  return pos + length + 1;
}

// save_record with the debug lines: the size, the allocations and every
// field's copy.
int save_record_traced(field_t **rec, size_t *rec_size, size_t record_size,
                       const qelta_bind_t *bind, unsigned short bind_cnt,
                       const save_report &report);
int save_record_traced(field_t **rec, size_t *rec_size, size_t record_size,
                       const qelta_bind_t *const *bind, unsigned short bind_cnt,
                       const save_report &report);

// Copies the current values of the bind_cnt binds (Binds: a bind table, or
// a table of chosen binds) into the saved record *rec whose buffer holds
// *rec_size bytes. record_size is the size the values need, their lengths
// plus one NUL per field, as the caller summed them. 0, or -1 after the
// report (the saved record is then as it was). Inline, as the tools save
// record after record.
template <typename Binds>
inline int save_record(field_t **rec, size_t *rec_size, size_t record_size,
                       Binds bind, unsigned short bind_cnt,
                       const save_report &report) {
  PRECONDITION(rec != nullptr);
  PRECONDITION(rec_size != nullptr);
  PRECONDITION(bind != nullptr);
  PRECONDITION(bind_cnt > 0);
  if (debug_flag) [[unlikely]]
    return save_record_traced(rec, rec_size, record_size, bind, bind_cnt,
                              report);
  if (reserve_saved_record(rec, rec_size, record_size, bind_cnt, report) != 0)
    return -1;
  field_t *saved = *rec;
  char *pos = saved[0].value;
  for (unsigned short i = 0; i < bind_cnt; i++)
    pos = save_field(pos, table_field(bind, i), saved[i]);
  return 0;
}

} // namespace rectool
