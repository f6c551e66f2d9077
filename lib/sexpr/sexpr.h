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
#include <string>
#include <utility>
#include <vector>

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

// Lists may nest this deep; a deeper one fails with Sexpr_too_deep. The
// reader, sexpr_free and the code that walks the trees keep their place in
// the heap rather than recurse, so every depth up to this works under any
// stack the program is given.
enum { Sexpr_max_depth = 1000 };

// Result codes of the reader (sexpr_error gives their texts); -1 is a
// failed system call, already reported.
enum {
  Sexpr_unexpected_end = 1,   // text ended where an element was expected
  Sexpr_unexpected_paren = 2, // ")" unexpected, or text ended after one
  Sexpr_no_termination = 3,   // atom or quoted string runs to the end
  Sexpr_too_deep = 6,         // lists nested deeper than Sexpr_max_depth
  Sexpr_carriage_return = 7,  // a control file's line ends with CR
};

// Loads file_name ("-" is standard input) without its "#" lines and parses
// its first expression. 0 with *sexpr set, -1 (reported), or a parse code.
int sexpr_load(sexpr_t **sexpr, const char *file_name);
// Parses the first expression of str; the rest of str is not examined.
// 0 with *ret_sexpr set, -1 (reported), or a parse code.
int sexpr_parse(sexpr_t **ret_sexpr, const char *str);
// The text of a result code; a negative code gives errno's text.
const char *sexpr_error(int code);

// The file line on which each element of one tree begins, for the
// messages that say where in a file a fault lies. The reader makes it
// beside the tree, not in the cells: the cell layout stays that of every
// other tree, and walking a tree or evaluating a filter never pays for the
// lines. It belongs to its tree alone, so whoever names a line of a tree
// is handed that tree's table.
class sexpr_line_table {
public:
  // One cell of the tree and the line of its element.
  using entry = std::pair<const sexpr_t *, unsigned long>;

  sexpr_line_table() = default;
  // A table of the entries, in any order.
  explicit sexpr_line_table(std::vector<entry> entries);

  // The line on which the element held by cell begins (a list's "("); 0
  // for a cell that is not of this table's tree.
  unsigned long line(const sexpr_t *cell) const;

private:
  mutable std::vector<entry> entries_; // ordered by cell once sorted_
  mutable bool sorted_ = false;
};

// What sexpr_load_control tells besides its result.
struct sexpr_load_report {
  // After a parse code: the file line the code is about, 0 when it is
  // about none (an empty file). open_list says that this line holds the
  // "(" of a list that the text never closes; otherwise it holds the
  // element, parenthesis or carriage return at fault.
  unsigned long error_line = 0;
  bool open_list = false;
  // After success: the first line of the text after the first expression,
  // from its first byte that is neither white space nor ")" ("" when
  // nothing else follows: closing parentheses too many lose nothing), and
  // its file line.
  std::string rest;
  unsigned long rest_line = 0;
  // After success: the file line of every element of the tree. Keep it
  // with the tree for as long as lines of the tree are named.
  sexpr_line_table lines;
};

// Loads a control file (sort, join or job) or a filter file as sexpr_load
// does, with what their messages need: a line that ends with a carriage
// return (a "#" line apart) is refused with Sexpr_carriage_return, and
// *report says where a failure lies, what text follows the expression and
// on which line each element of the tree begins. 0, -1 (reported), or a
// parse code.
int sexpr_load_control(sexpr_t **sexpr, const char *file_name,
                       sexpr_load_report *report);
// sexpr_load_control on a file's text already read: len bytes, "#" lines
// included, NUL-terminated.
int sexpr_parse_control(sexpr_t **sexpr, const char *text, size_t len,
                        sexpr_load_report *report);

// Releases a tree made by the reader. The programs keep their trees until
// they end; tests and fuzz targets release them.
void sexpr_free(sexpr_t *sexpr);
