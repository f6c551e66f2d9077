// Pointing a record's fields at values that live elsewhere (another
// record's, a saved record's, the empty value) without copying a byte: the
// loop that every record tool runs per record and per field, over the
// kinds of field tables the tools hold.
#pragma once

#include <cstddef>
#include <type_traits>

#include "recfile/qelta.h"
#include "util/msg.h"

namespace rectool {

// The empty value that an output field without a source points at.
inline char empty_field_value[] = "";

// A source field's current value and length: an input bind's, read through
// its slots, or a field of a record saved out of the input's buffer.
inline char *source_value(const qelta_bind_t &field) {
  return *field.field_buffer;
}
inline size_t source_length(const qelta_bind_t &field) {
  return *field.field_length;
}
inline char *source_value(const field_t &field) { return field.value; }
inline size_t source_length(const field_t &field) { return field.length; }

// Points an output field at a value: a bind through its slots, or a field
// of a record laid out in memory.
inline void point_field(qelta_bind_t &field, char *value, size_t length) {
  *field.field_buffer = value;
  *field.field_length = length;
}
inline void point_field(field_t &field, char *value, size_t length) {
  field.value = value;
  field.length = length;
}

// Field i of a table that holds its fields (a handle's bind table, a
// field_t vector) or points at them (a table of chosen binds).
template <typename Table>
inline decltype(auto) table_field(Table table, unsigned short i) {
  if constexpr (std::is_pointer_v<std::remove_pointer_t<Table>>)
    return *table[i];
  else
    return table[i];
}

// The field map of a source laid out as its output: field i from source
// field i, none lacking.
struct same_positions {
  unsigned short operator[](unsigned short i) const { return i; }
};

// Points each of the cnt output fields of to at the current value and
// length of the source field (of from) that field_ndx_tbl maps it to, or
// at the empty value for no_source_field; same_positions for a source in
// the output's layout. No byte is copied. Every bind needs its length
// slot, as the binds of a handle opened without program binds have. The
// body of every loop that points a record at another's values; inline
// and silent, as it runs per record and per field: the callers trace.
template <typename To, typename From, typename Map>
inline void point_at_fields(To to, From from, Map field_ndx_tbl,
                            unsigned short cnt) {
  PRECONDITION(cnt == 0 || (to != nullptr && from != nullptr));
  if constexpr (!std::is_same_v<Map, same_positions>)
    PRECONDITION(cnt == 0 || field_ndx_tbl != nullptr);
  for (unsigned short i = 0; i < cnt; i++) {
    auto &field = table_field(to, i);
    const unsigned short n = field_ndx_tbl[i];
    if constexpr (!std::is_same_v<Map, same_positions>) {
      if (n == no_source_field) {
        point_field(field, empty_field_value, 0);
        continue;
      }
    }
    const auto &source = table_field(from, n);
    point_field(field, source_value(source), source_length(source));
  }
}

} // namespace rectool
