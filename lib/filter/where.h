// The filter language: (where COND) compiled against an open record file
// and evaluated on its current record. A compiled filter points at the
// handle's binds and at its s-expression tree, so both must outlive it.
#pragma once

#include <cstddef>

#include "recfile/qelta.h"
#include "sexpr/sexpr.h"

typedef enum where_result {
  Where_result_false = 1,
  Where_result_true = 2,
} where_result_t;

// Compile results are 0, a code 1 to 5 (where_error), or -1 for a failed
// system call already reported. On failure the code's text is copied into
// errbuf (at most errlen - 1 bytes, NUL-terminated). A field that qelta's
// layout lacks ("Variable [" name "] was not defined.\n" at 58, 68 or 70)
// is followed by the file whose fields were searched, at 182, 184 or 187:
// "The fields searched are those of qelta [" name "], layout file ["
// layout "].\n".
int where_compile_sexpr(void **ret_condition, char *errbuf, size_t errlen,
                        void *sexpr, qelta_t *qelta);
// where_compile_file names file_name (which must outlive the filter) in
// where_put_failure's line, and names the file and line of a failure as
// where_load_file and where_compile_tree do.
int where_compile_file(void **ret_condition, char *errbuf, size_t errlen,
                       const char *file_name, qelta_t *qelta);

// Where a filter's tree was read, so that a failure to compile it can be
// found in its file.
struct where_origin {
  // The filter file or the control file; NULL when there is none to name.
  const char *file_name;
  // The line table of that file's tree; NULL when its lines were not kept.
  const sexpr_line_table *lines;
  // The tree is a where clause of a control file, not a filter file.
  bool control_file;
};

// Compiles sexpr as where_compile_sexpr does, for a tree read from
// origin's file, whose name (which must outlive the filter) the filter
// then carries for where_put_failure. A failure in a filter file, once its
// message is written, is followed by (143) "The failing expression begins
// on line " L " of filter file [" file "].\n"; a like pattern refused in a
// control file's where clause by (110) "That pattern is on line " L " of
// the control file.\n".
int where_compile_tree(void **ret_condition, char *errbuf, size_t errlen,
                       void *sexpr, const where_origin &origin, qelta_t *qelta);

// Loads the filter file file_name ("-" is standard input, "#" lines are
// comments) into *tree, and the file line of each of its elements into
// *lines. A line that ends with a carriage return is refused with (141)
// "line " L " of file [" file "] ends with a carriage return; lines must
// end with a newline alone.\n"; another syntax error is written as (143)
// above, with the line where the reader found it. 0, -1 when the file
// cannot be read (load_script_file has said why, errno kept), or the
// reader's code, whose text sexpr_error gives; *tree is NULL on failure.
int where_load_file(sexpr_t **tree, sexpr_line_table *lines,
                    const char *file_name);

// Evaluates condition on the current values of its handle's binds:
// 0 with *result set, or 3 or 4 with the text in errbuf (-1, errno's
// text, when memory for a LIKE copy runs out). A bind with a
// length slot gives a value of exactly that many bytes, which need not be
// NUL-terminated; without one the value runs to its NUL.
int where_condition(where_result_t *result, char *errbuf, size_t errlen,
                    void *condition);
const char *where_error(int code);

// Names the file that condition came from (a filter file, or the control
// file that holds its where clause) in where_put_failure's line;
// where_compile_file names its own. file_name must outlive the filter.
void where_set_file_name(void *condition, const char *file_name);
// Writes the line that follows a caller's report of a failed
// where_condition on condition, so that the record can be found: the
// filter's file, the record of the handle it was compiled against (of an
// output, the record about to be written), its data file and logical
// name, and for an operand that is not a number the field and its value
// (cut and escaped as messages show values) or the constant.
void where_put_failure(const void *condition);

// Releases a compiled filter, and the tree that where_compile_file loaded
// for it. The programs keep their filters until they end; tests and fuzz
// targets release them.
void where_free(void *condition);
