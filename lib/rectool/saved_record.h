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

#include "recfile/qelta.h"

namespace rectool {

// What differs between the tools that save records: the lines of the two
// allocation failures, and where the debug line "copy complete\n" falls.
struct save_report {
  int vector_line;         // unix_error "malloc() failed" of the vector
  int buffer_line;         // unix_error "realloc() failed" of the buffer
  bool complete_per_field; // after each field's copy, else once at the end
};

// Copies the current values (by length, so that NUL bytes are kept) of
// the bind_cnt binds, a bind table or a table of chosen binds, into the
// saved record *rec whose buffer holds *rec_size bytes. record_size is the
// size the values need, their lengths plus one NUL per field, as the
// caller summed them. 0, or -1 after the report (the saved record is then
// as it was). With the debug flag set, writes the size, the allocations
// and every field's copy.
int save_record(field_t **rec, size_t *rec_size, size_t record_size,
                const qelta_bind_t *bind, unsigned short bind_cnt,
                const save_report &report);
int save_record(field_t **rec, size_t *rec_size, size_t record_size,
                const qelta_bind_t *const *bind, unsigned short bind_cnt,
                const save_report &report);

} // namespace rectool
