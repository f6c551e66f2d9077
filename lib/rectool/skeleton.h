// The record-tool skeleton: what the single-pass record tools share to
// compile their optional filters, point the output record at the input's
// values, and filter and write one output record. A tool calls, in order
// (its files opened through rectool/open.h):
//   files.open_input(&input, ...);
//   files.open_output(&output, ...);
//   ... its own binding ...
//   rectool::compile_filters(..., {input_line, output_line});
//   files.truncate_outputs(...);
//   per record: its work, ending in rectool::output_record(output, filter,
//   line);
//   qelta_write_close(output);
//   files.finish();
// The functions live in namespace rectool so that a tool's own function of
// the same name (a unique tool's record copier) is never confused with
// them.
//
// Message line numbers are the calling program's: each call takes the
// lines of the messages it may print.
#pragma once

#include "filter/where.h"
#include "recfile/qelta.h"
#include "sexpr/sexpr.h"
#include "util/msg.h"

namespace rectool {

// The lines of the two filter-compile messages of compile_filters.
struct filter_lines {
  int input;  // "where_compile_file() failed [" for the input filter
  int output; // the same for the output filter
};

// Compiles each named filter file against its handle (the input filter
// against the input, the output filter against the output); a file name
// NULL gives a NULL filter. The output filter file is not read after the
// input filter failed. A compiled filter refers to its handle's binds,
// so the handle must outlive it. 0, or -1 after
//   (line) "where_compile_file() failed [" file "]\n\t+ [" text "].\n".
int compile_filters(void **input_filter, void **output_filter,
                    const char *input_filter_file_name,
                    const char *output_filter_file_name, qelta_t *input_qelta,
                    qelta_t *output_qelta, filter_lines lines);

// Compiles one filter file against qelta, as compile_filters does each of
// its two, for a tool that has a single filter: a file name NULL gives a
// NULL filter. 0, or -1 after the message of compile_filters at line.
int compile_filter(void **filter, const char *file_name, qelta_t *qelta,
                   int line);

// A filter file compiled against several handles of one layout is read
// once (standard input cannot be read twice): read_filter_file loads it
// into *tree and *lines, and compile_read_filter compiles the tree against
// each handle, every failure reported as compile_filter reports it. A
// file name NULL gives a NULL tree, and a NULL tree a NULL filter. The
// tree must outlive the filters. 0, or -1 after the message of
// compile_filters at line (a failure to read the file, after where_load_file's
// messages).
int read_filter_file(sexpr_t **tree, sexpr_line_table *lines,
                     const char *file_name, int line);
int compile_read_filter(void **filter, sexpr_t *tree,
                        const sexpr_line_table &lines, const char *file_name,
                        qelta_t *qelta, int line);

// Loads a filter file into an s-expression tree and its line table, for a
// tool that compiles it later (or against a handle of its choice) with
// compile_filter_tree. 0, or -1 with *tree NULL after where_load_file's
// messages and (line) "failed to load s-expression record filter from
// file [" file "]: [" reader's text "]\n".
int load_filter_file(sexpr_t **tree, sexpr_line_table *lines,
                     const char *file_name, int line);

// Compiles a loaded filter tree against qelta, naming a failure's place as
// where_compile_tree does with origin. 0, or -1 with *filter NULL after
// (line) "where_compile_sexpr() failed\n\t+ [" text "].\n" (with " for
// joining qelta [" name "]" after "failed" when joining_qelta_name is
// given) and, when origin names a file (a filter file, or the control file
// that holds the where clause), that file in put_filter_file_failure's
// message at file_line. A compiled filter is named by that file, when
// given, in the line after a failed evaluation.
int compile_filter_tree(void **filter, sexpr_t *tree,
                        const where_origin &origin, qelta_t *qelta,
                        const char *joining_qelta_name, int line,
                        int file_line);

// The line that names the file of a filter that failed to compile, after
// the compiler's message: (line) "Filter in file [" file "] failed to
// compile.\n".
void put_filter_file_failure(int line, const char *file_name);

// point_at_fields (rectool/fields.h) from the input's binds (rec is the
// input's bind table): the output record is valid until the next read of
// the input.
void copy_record_to_bind(qelta_bind_t *bind, const qelta_bind_t *rec,
                         const unsigned short *field_ndx_tbl,
                         unsigned short bind_cnt);

// Writes the output's current record, through output_filter when there is
// one: a record the filter does not find true is not written (and is no
// failure). 0, or -1 after a failed write or
//   (line) "output where_condition() failed [" text "].\n"
// and the filter library's line naming the record and field.
int output_record(qelta_t *qelta, void *output_filter, int line);

} // namespace rectool
