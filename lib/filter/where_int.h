// The compiled form of a filter, shared by its compiler (where_compile.cpp)
// and its evaluator (where_eval.cpp): a tree of condition_t nodes whose
// variables point at the qelta_bind_t entries of the handle the filter was
// compiled against, and whose text constants and IN entries point into the
// s-expression tree. The handle and the tree must outlive the filter.
//
// Each node knows the and, or or not it belongs to, so that the tree is
// walked by loops that climb back up rather than by recursion: a filter
// nested as deep as the reader allows is compiled, run and released under
// any stack the program is given.
#pragma once

#include <cstddef>
#include <regex.h>

#include "sexpr/sexpr.h"
#include "filter/where.h"
#include "recfile/qelta.h"

typedef enum operation_type {
  Equal = 1,            // =
  Greater = 2,          // >
  Greater_or_equal = 3, // >=
  Less = 4,             // <
  Less_or_equal = 5,    // <=
  In = 6,
  Like = 8,
  Not = 9,
  And = 10,
  Or = 11,
} operation_type_t;

typedef enum { Constant = 1, Variable = 2 } DATUM_TYPE;
typedef enum { Real = 1, Literal = 2 } DATUM_CONST_TYPE;

// A counted text: both sides of a text comparison.
typedef struct vchar {
  const char *str;
  size_t len;
} vchar_t;

// One operand of a comparison.
typedef struct datum {
  DATUM_TYPE type;
  qelta_bind_t *variable;      // Variable: the field's bind
  DATUM_CONST_TYPE const_type; // Constant: which of the two below
  // Set when an evaluation could not take the operand as a number, and
  // cleared when where_condition hands the operand to the filter's root
  // for where_put_failure: the evaluation passes nothing more per record.
  bool not_a_number;
  union {
    double real;
    vchar_t literal; // after the removed leading "'"
  };
} datum_t;

typedef struct condition condition_t;

// The sub-conditions of and, or (two or more) and not (one).
typedef struct multi_cond {
  unsigned long condition_cnt;
  condition_t *condition;
} multi_cond_t;

// The two operands of a comparison, left then right.
typedef struct multi_datum {
  unsigned long datum_cnt;
  datum_t *datum;
} multi_datum_t;

typedef struct in_cond {
  qelta_bind_t *variable;
  void *hash_table; // double-hashing table of the literal texts
} in_cond_t;

typedef struct like_cond {
  qelta_bind_t *variable;
  regex_t *regex; // extended, without sub-matches
  // A value with a length slot is matched on a NUL-terminated copy of its
  // bytes made here, grown only when a longer value comes.
  char *scratch;
  size_t scratch_size;
} like_cond_t;

struct condition {
  operation_type_t operation;
  // The and, or or not whose sub-condition this is; NULL at the top.
  condition_t *parent;
  union {
    multi_datum_t multi_datum; // Equal to Less_or_equal
    multi_cond_t multi_cond;   // Not, And, Or
    in_cond_t in_cond;
    like_cond_t like_cond;
  };
};

// The allocation behind the void * handed to callers: the root condition
// first, so that the handle is its address, then the tree that
// where_compile_file loaded for it (NULL for where_compile_sexpr), which
// where_free releases with it.
typedef struct where_root {
  condition_t condition;
  sexpr_t *loaded_tree;
  // For the line that names a failed evaluation: the handle compiled
  // against, the file the filter came from (NULL: not named; the caller's
  // string), and the operand that the last failed evaluation could not
  // take as a number (NULL for any other failure).
  qelta_t *qelta;
  const char *file_name;
  const datum_t *failed;
} where_root_t;

// An and, or or not, whose sub-conditions (once compiled, at least one)
// are evaluated before it is decided.
inline bool has_sub_conditions(const condition_t *condition) {
  return condition->operation == Not || condition->operation == And ||
         condition->operation == Or;
}
// The sub-condition written after condition in the same and or or; NULL
// after the last one, or at the top.
inline condition_t *next_sub_condition(const condition_t *condition) {
  const condition_t *parent = condition->parent;
  if (parent == nullptr ||
      condition + 1 ==
          parent->multi_cond.condition + parent->multi_cond.condition_cnt)
    return nullptr;
  return const_cast<condition_t *>(condition + 1);
}

// Copies text into errbuf as the public filter functions do: at most
// errlen - 1 bytes, NUL-padded, the last byte NUL. Nothing when errbuf is
// NULL or errlen is 0.
void _where_copy_error(char *errbuf, size_t errlen, const char *text);

// Releases what a condition owns (arrays, tables, expressions), not the
// condition itself. Safe on a zeroed or partly built condition.
void _where_free_condition(condition_t *condition);

// The evaluator's pieces, visible to the tests.
int _where_condition(where_result_t *ret_result, condition_t *condition);
int compare_numeric_datum(int *ret_result, datum_t *lhs, datum_t *rhs);
void assign_string(vchar_t *result, datum_t *datum);
int assign_numeric(double *result, datum_t *datum);
int ascii_to_double(double *result, const char *text);
