// The s-expression reader behind every control file and filter file: the
// first expression of a text becomes a tree of cells whose atoms are
// NUL-terminated copies with their escapes applied. Trees are never freed.
#pragma once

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

// Loads file_name ("-" is standard input) without its "#" lines and parses
// it. 0, -1 (reported), or a parse code 1 to 3 (see sexpr_error).
int sexpr_load(sexpr_t **sexpr, const char *file_name);
int sexpr_parse(sexpr_t **ret_sexpr, const char *str);
const char *sexpr_error(int code);
