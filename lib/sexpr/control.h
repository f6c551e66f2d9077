// Walking the tree of an s-expression control file: the accessors of one
// cell, the syntax-error message that names a tuple (a top-level element
// of the file, counted from 1), and tables of attribute words. The sort,
// join and job control files are read with these.
#pragma once

#include <cstddef>
#include <strings.h>

#include "sexpr/sexpr.h"

// The cell after cell in its list, or NULL at the end.
sexpr_t *sexpr_next(const sexpr_t *cell);
inline bool sexpr_is_string(const sexpr_t *cell) {
  return SEXPR_CAR_TYPE(cell) == string_sexpr;
}
inline bool sexpr_is_list(const sexpr_t *cell) {
  return SEXPR_CAR_TYPE(cell) == list_sexpr;
}
// The atom in cell's car (cell must hold one).
inline char *sexpr_string(const sexpr_t *cell) {
  return static_cast<char *>(cell->car.value);
}
// The first cell of the list in cell's car (NULL for the empty list).
inline sexpr_t *sexpr_list(const sexpr_t *cell) {
  return static_cast<sexpr_t *>(cell->car.value);
}

// Writes (module_name, line) "syntax error in tuple " tuple_no ": " msg
// "\n" on standard error.
void control_syntax_error(const char *msg, const char *module_name, int line,
                          unsigned short tuple_no);

// The word of an attribute, the list (WORD VALUE ...) whose first cell is
// attribute: NULL after a syntax error for an empty list (empty_text at
// empty_line) or a first element that is not a word ("expected a string"
// at not_string_line).
const char *sexpr_attribute_word(const sexpr_t *attribute,
                                 unsigned short tuple_no, int empty_line,
                                 const char *empty_text, int not_string_line);

// One entry of an attribute table: the attribute whose word matches (without
// regard to case) is applied to the target with the cell after its word
// (NULL when the word stands alone).
template <typename T> struct sexpr_attribute {
  const char *word;
  int (*apply)(T *target, sexpr_t *value, unsigned short tuple_no);
};

// The entry of table for word, or NULL when the table has none.
template <typename T, std::size_t N>
const sexpr_attribute<T> *
sexpr_find_attribute(const sexpr_attribute<T> (&table)[N], const char *word) {
  for (const sexpr_attribute<T> &entry : table)
    if (strcasecmp(word, entry.word) == 0)
      return &entry;
  return nullptr;
}
