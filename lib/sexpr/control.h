// Walking the tree of an s-expression control file: the accessors of one
// cell, the syntax-error message that names a tuple (a top-level element
// of the file, counted from 1), the messages that name a fault's line in
// the file, and tables of attribute words. The sort, join and job control
// files are read with these. A message that names the line of a cell is
// handed the line table of the cell's tree.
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

// The numbers of one program's messages about its control file as a
// whole, and of the lines that follow a message with where in the file
// its fault lies.
struct control_file_lines {
  int load;  // "failed to load s-expression from file [F]: [TEXT]"
  int rest;  // "syntax error in control file [F]: text after the
             // closing parenthesis of its list: [TEXT]"; 0 when the
             // program looks at that text itself (sexpr_load_report)
  int at;    // "That is line L of control file [F]."
  int open;  // "The list that begins on line L of control file [F] is
             // not closed."
  int tuple; // "That tuple begins on line L of control file [F]."
};

// Loads control_file with sexpr_load_control into *tree and *report (whose
// line table is the tree's). -1 after the load-failure message, followed by
// the line of its fault where it has one, or (lines.rest set) after the
// refusal of text after the file's list, followed by its line.
int control_file_load(sexpr_t **tree, const char *control_file,
                      const control_file_lines &lines,
                      sexpr_load_report *report);
// Writes (lines.at) "That is line " line " of control file [" file "].\n".
void control_line_note(const control_file_lines &lines,
                       const char *control_file, unsigned long line);
// Follows the messages of a tuple that failed (tuple holds its first
// element, tree_lines is its tree's): (lines.tuple) "That tuple begins on
// line " L " of control file [" file "].\n".
void control_tuple_note(const control_file_lines &lines,
                        const char *control_file,
                        const sexpr_line_table &tree_lines,
                        const sexpr_t *tuple);

// Refuses the element held by cell, which nothing at its place reads:
// writes (line) "syntax error in tuple " tuple_no ": unexpected element ["
// the element as written "] on line " its line in tree_lines "; expected "
// expected "\n" and gives -1. The element is cut to 100 bytes and escaped.
int sexpr_unexpected_element(const sexpr_line_table &tree_lines,
                             const sexpr_t *cell, const char *expected,
                             int line, unsigned short tuple_no);
// Refuses an element after cell, the last element that its place reads:
// 0 when cell is NULL or the last of its list, else -1 after
// sexpr_unexpected_element on the cell after it.
int sexpr_nothing_after(const sexpr_line_table &tree_lines, const sexpr_t *cell,
                        const char *expected, int line,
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

// The word of an attribute that its section does not know: writes (line)
// "syntax error in tuple " tuple_no ": unknown attribute [" word "]\n"
// and gives -1.
int sexpr_unknown_attribute(const char *word, int line,
                            unsigned short tuple_no);
