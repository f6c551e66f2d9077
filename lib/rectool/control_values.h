// The readers of the values that the sort and join control files share:
// path tags, numbers and the open mode, read from the cells of a control
// file's tree into the record-file types. Each file passes its own message
// lines.
#pragma once

#include "recfile/qelta.h"
#include "sexpr/control.h"

// The message lines of a value reader; each control file has its own. A
// line of 0 means that the case is not told apart: a missing value is then
// reported as a value that is not a string.
struct sexpr_value_lines {
  int missing;    // no value: "expected a value"
  int not_string; // "expected a string"
  int bad_value;  // the reader's own text
  int extra;      // an element after the value (sexpr_unexpected_element)
};

// The message lines of assign_tag, with the same rule for 0: a (tag)
// without pairs then gives an empty table, and an empty pair is reported
// as a tag that is not a string.
struct sexpr_tag_lines {
  int no_pairs;         // "expected tag pairs"
  int not_list;         // "expected a list"
  int empty_pair;       // "empty tag pair"
  int not_string;       // "expected a string"
  int too_many;         // "more than 65535 tags"
  int realloc_failed;   // unix_error "realloc() failed"
  int one_value;        // "expected tag to have two values"
  int value_not_string; // "expected a string"
  int extra_value;      // "expected tag to have two values"
};

// Appends the (TAG VALUE) pairs that start at pairs to the table *tag of
// *tag_cnt entries (grown by table_reserve; the strings are the tree's).
// -1 after a syntax error, a pair with more than two elements included;
// the pairs before it stay in the table.
int assign_tag(qelta_tag_t **tag, unsigned short *tag_cnt, sexpr_t *pairs,
               const sexpr_tag_lines &lines, unsigned short tuple_no);
// Reads value, decimal digits from 0 to 65535 written alone, into *result;
// -1 after a syntax error ("expected ushort value" for a bad number, or
// an element after the value, named with its line in tree_lines), *result
// unchanged.
int assign_ushort(unsigned short *result, sexpr_t *value,
                  const sexpr_value_lines &lines,
                  const sexpr_line_table &tree_lines, unsigned short tuple_no);
// Reads value, "truncate" or "append" in any case, into *result; -1 after
// a syntax error ("expected open-mode to be truncate or append" for any
// other word, or an element after the value, named as assign_ushort
// names it), *result unchanged.
int assign_open_mode(qelta_open_mode_t *result, sexpr_t *value,
                     const sexpr_value_lines &lines,
                     const sexpr_line_table &tree_lines,
                     unsigned short tuple_no);
