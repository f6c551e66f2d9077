// Key fields: the comma-separated lists of field names that the tools take
// (a -k list among them), and checking, as a record file is read, that it
// comes in ascending key order (a copy of a record's key values that
// outlives the read replacing them, its comparison with the next record's
// key, and the message that names a file found out of order). A merge that
// reads a file out of order pairs the wrong records without noticing, so the
// tools that merge check their files record by record.
#pragma once

#include <cstddef>
#include <cstring>

#include "recfile/qelta.h"

namespace rectool {

// The most names a list may hold: counts of fields are unsigned short.
constexpr unsigned long max_field_list_cnt = 0xFFFF;

// What split_field_list found wrong with a list that it could split.
enum field_list_result {
  Field_list_ok = 0,
  Field_list_failed = -1,  // parse_list failed and reported why
  Field_list_empty = 1,    // no name at all
  Field_list_too_long = 2, // more names than an unsigned short counts
};

// Splits list at its commas with parse_list (an empty list has no name;
// an empty name between commas is a name) into a malloc'ed table of
// malloc'ed names and its count. Field_list_ok with *tbl and *cnt set;
// otherwise *tbl NULL and *cnt 0, nothing left allocated and, but for
// Field_list_failed, nothing printed: the tool says what it requires. *given is
// the number of names found (0 after a failure).
int split_field_list(char ***tbl, unsigned short *cnt, unsigned long *given,
                     const char *list);

// Splits a comma-separated list of key field names into a table of 1 to
// 65535 names, in the order given, as split_field_list does. 0, or -1
// after a message: (empty_line) "No key fields: the -k value is
// empty.\n", (too_many_line) "Too many key fields: " count " given, at
// most 65535.\n".
int split_key_list(char ***key_field_tbl, unsigned short *key_cnt,
                   const char *key_fields, int empty_line, int too_many_line);

// A record's key values copied out of its file's buffer, one after the
// other in one buffer that grows and is never shrunk, so that holding the
// next key allocates nothing once the buffer is large enough. Zero-filled
// before the first hold_key; release_held_key frees its buffers (a held
// key that lives as long as the program is left to its end).
typedef struct held_key {
  char *bytes;
  size_t bytes_size;
  size_t *length; // one per key field
  unsigned short cnt;
} held_key_t;

// Frees held's buffers and leaves it zero-filled.
void release_held_key(held_key_t *held);

// A held key local to a function, released when it goes out of scope.
struct scoped_held_key {
  held_key_t key{};
  scoped_held_key() = default;
  scoped_held_key(const scoped_held_key &) = delete;
  scoped_held_key &operator=(const scoped_held_key &) = delete;
  ~scoped_held_key() { release_held_key(&key); }
};

// Makes held ready for a key of cnt fields and size bytes in all (called
// by hold_key when the buffers do not suffice). 0, or -1 after unix_error
// (line).
int reserve_held_key(held_key_t *held, unsigned short cnt, size_t size,
                     int line);

// Copies the current values of the cnt key binds (each with a length
// slot) into held. 0, or -1 after unix_error (line) for a failed
// allocation. Called for every record a merge reads past: inline, and
// allocating only while the buffer grows.
inline int hold_key(held_key_t *held, const qelta_bind_t *const *key,
                    unsigned short cnt, int line) {
  size_t size = 0;
  for (unsigned short k = 0; k < cnt; k++)
    size += *key[k]->field_length;
  if (held->length == nullptr || size > held->bytes_size) [[unlikely]]
    if (reserve_held_key(held, cnt, size, line) != 0)
      return -1;
  char *p = held->bytes;
  for (unsigned short k = 0; k < cnt; k++) {
    const size_t n = *key[k]->field_length;
    std::memcpy(p, *key[k]->field_buffer, n);
    held->length[k] = n;
    p += n;
  }
  return 0;
}

// The held key against the current values of cnt key binds (those it was
// held from, or another file's of the same key fields), in compare_bind's
// order (value by value, bytes as unsigned, a prefix first): below 0 when
// the held key is lower, 0 when equal. Unlike compare_bind it writes no
// debug lines: a debug run shows the merge's comparisons, not this check.
inline int compare_held_key(const held_key_t *held,
                            const qelta_bind_t *const *key) {
  const char *p = held->bytes;
  for (unsigned short k = 0; k < held->cnt; k++) {
    const size_t lhs_len = held->length[k];
    const size_t rhs_len = *key[k]->field_length;
    const size_t common = lhs_len < rhs_len ? lhs_len : rhs_len;
    int c = std::memcmp(p, *key[k]->field_buffer, common);
    if (c == 0)
      c = lhs_len < rhs_len ? -1 : (lhs_len > rhs_len ? 1 : 0);
    if (c != 0)
      return c;
    p += lhs_len;
  }
  return 0;
}

// Writes (line) role " qelta [" name "] data file [" path "] is not sorted
// on the key fields: record " record " has a key lower than record "
// previous ".\n", role naming the file's part in the run ("Join",
// "Original").
void put_out_of_order(int line, const char *role, const qelta_t *qelta,
                      unsigned long record, unsigned long previous);

} // namespace rectool
