// Key fields: a -k list of field names, and checking, as a record file is
// read, that it comes in ascending key order (a copy of a record's key
// values that outlives the read replacing them, its comparison with the
// next record's key, and the message that names a file found out of
// order). A merge that reads a file out of order pairs the wrong records
// without noticing, so the tools that merge check their files record by
// record.
#pragma once

#include <cstddef>

#include "recfile/qelta.h"

namespace rectool {

// Splits a comma-separated list of key field names into a table of 1 to
// 65535 names, in the order given. 0, or -1 after a message: (empty_line)
// for an empty list, (too_many_line) for too long a one.
int split_key_list(char ***key_field_tbl, unsigned short *key_cnt,
                   const char *key_fields, int empty_line, int too_many_line);

// A record's key values copied out of its file's buffer, one after the
// other in one buffer that grows and is never shrunk, so that holding the
// next key allocates nothing once the buffer is large enough. Zero-filled
// before the first hold_key; nothing frees it (the program ends).
typedef struct held_key {
  char *bytes;
  size_t bytes_size;
  size_t *length; // one per key field
  unsigned short cnt;
  unsigned long record; // the held record's number in its file
} held_key_t;

// Copies the current values of the cnt key binds (each with a length
// slot) into held, with record, the record's number. 0, or -1 after
// unix_error (line) for a failed allocation.
int hold_key(held_key_t *held, const qelta_bind_t *const *key,
             unsigned short cnt, unsigned long record, int line);

// The held key against the current values of the key binds it was held
// from, in compare_bind's order (value by value, bytes as unsigned, a
// prefix first): below 0 when the held key is lower, 0 when equal.
int compare_held_key(const held_key_t *held, const qelta_bind_t *const *key);

// Writes (line) role " qelta [" name "] data file [" path "] is not sorted
// on the key fields: record " record " has a key lower than record "
// previous ".\n", role naming the file's part in the run ("Join",
// "Original").
void put_out_of_order(int line, const char *role, const qelta_t *qelta,
                      unsigned long record, unsigned long previous);

} // namespace rectool
