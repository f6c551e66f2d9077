// TEMPORARY: stands in for the shared pieces until they land.
#pragma once
#include "recfile/qelta.h"
#include <initializer_list>
void put_msg(int line, std::initializer_list<const char *> pieces);
qelta_bind_t *qelta_find_bind(qelta_bind_t *const *sorted_bind,
                              unsigned short bind_cnt, const char *field_name);

// TEMPORARY: the control-file accessors (sexpr/control.h).
#include "filter/sexpr.h"
#include <cstddef>
#include <strings.h>
sexpr_t *sexpr_next(const sexpr_t *cell);
inline bool sexpr_is_string(const sexpr_t *cell) {
  return SEXPR_CAR_TYPE(cell) == string_sexpr;
}
inline bool sexpr_is_list(const sexpr_t *cell) {
  return SEXPR_CAR_TYPE(cell) == list_sexpr;
}
// Reads car without checking its type, so callers test sexpr_is_string first; sexpr_list likewise
// relies on sexpr_is_list.
inline char *sexpr_string(const sexpr_t *cell) {
  return static_cast<char *>(cell->car.value);
}
inline sexpr_t *sexpr_list(const sexpr_t *cell) {
  return static_cast<sexpr_t *>(cell->car.value);
}
void control_syntax_error(const char *msg, const char *module_name, int line,
                          unsigned short tuple_no);
const char *sexpr_attribute_word(const sexpr_t *attribute,
                                 unsigned short tuple_no, int empty_line,
                                 const char *empty_text, int not_string_line);
// One row of a control attribute table: the word as written in the control file and the handler
// that applies that attribute's value to the target.
template <typename T> struct sexpr_attribute {
  const char *word;
  int (*apply)(T *target, sexpr_t *value, unsigned short tuple_no);
};
// Searches the whole fixed array in order and returns the first row whose word equals word,
// ignoring case, or null when none does. N comes from the array type, so callers pass no count.
template <typename T, std::size_t N>
const sexpr_attribute<T> *
sexpr_find_attribute(const sexpr_attribute<T> (&table)[N], const char *word) {
  for (const sexpr_attribute<T> &entry : table)
    if (strcasecmp(word, entry.word) == 0)
      return &entry;
  return nullptr;
}
