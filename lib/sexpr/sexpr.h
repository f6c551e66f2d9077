// The s-expression reader behind every control file and filter file: the
// first expression of a text becomes a tree of cells whose atoms are
// NUL-terminated copies with their escapes applied. The programs never free
// their trees (compiled filters and control records point into them).
//
// A tree is the first cell of the text's outermost list (NULL for "()").
// A text whose first expression is an atom rather than a list is handed
// back as a one-cell list holding that atom, so that callers that walk the
// top-level list find an element that is not a list and take their error
// path.
#pragma once

#include <cstddef>

enum { list_sexpr = 1, string_sexpr = 2 };

typedef struct sexpr_value {
  int type;    // list_sexpr or string_sexpr
  void *value; // list: first cell (NULL for ()); string: char *
} sexpr_value_t;

typedef struct sexpr {
  sexpr_value_t car;
  sexpr_value_t cdr; // always list_sexpr: the next cell, or NULL
} sexpr_t;

#define SEXPR_CAR_TYPE(cell) ((cell)->car.type)
#define SEXPR_CDR_TYPE(cell) ((cell)->cdr.type)

// Lists may nest this deep; a deeper one fails with Sexpr_too_deep, so that
// a hostile file cannot exhaust the stack of the reader or of the code that
// walks its trees.
enum { Sexpr_max_depth = 1000 };

// Result codes of the reader (sexpr_error gives their texts); -1 is a
// failed system call, already reported.
enum {
  Sexpr_unexpected_end = 1,   // text ended where an element was expected
  Sexpr_unexpected_paren = 2, // ")" unexpected, or text ended after one
  Sexpr_no_termination = 3,   // atom or quoted string runs to the end
  Sexpr_too_deep = 6,         // lists nested deeper than Sexpr_max_depth
};

// Loads file_name ("-" is standard input) without its "#" lines and parses
// its first expression. 0 with *sexpr set, -1 (reported), or a parse code.
int sexpr_load(sexpr_t **sexpr, const char *file_name);
// sexpr_load for a file whose text after its first expression must not be
// passed over unread: also copies that text into rest, from its first byte
// that is neither white space nor ")", at most rest_size - 1 bytes and
// NUL-terminated ("" when nothing else follows, and after a failure).
int sexpr_load_rest(sexpr_t **sexpr, const char *file_name, char *rest,
                    size_t rest_size);
// Parses the first expression of str; the rest of str is not examined.
// 0 with *ret_sexpr set, -1 (reported), or a parse code.
int sexpr_parse(sexpr_t **ret_sexpr, const char *str);
// The text of a result code; a negative code gives errno's text.
const char *sexpr_error(int code);

// Releases a tree made by the reader. The programs keep their trees until
// they end; tests and fuzz targets release them.
void sexpr_free(sexpr_t *sexpr);
