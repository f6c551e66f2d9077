// The record-tool skeleton: the four functions that the single-pass
// record tools share to open their two record files, compile their two
// optional filter files, point the output record at the input's values,
// and filter and write one output record. A tool calls, in order:
//   rectool::open_qelta(&input, ..., 'r');
//   rectool::open_qelta(&output, ..., 'w');   // truncates the output
//   ... its own binding ...
//   rectool::compile_filters(...);
//   per record: its work, ending in rectool::output_record(output, filter);
//   qelta_write_close(output);
// The functions live in namespace rectool so that a tool's own function of
// the same name (an import tool's opener, a unique tool's record copier, an
// aggregate tool's group writer) is never confused with them.
//
// Message line numbers: the skeleton's three messages carry line numbers
// that each program fixes. A program that calls compile_filters or
// output_record defines, in one of its library sources (so that its unit
// tests link too),
//   const rectool::skeleton_lines rectool::skeleton_message_lines = {51, 65, 52};
// with 0 for a message it never prints.
#pragma once

#include "recfile/qelta.h"
#include "rectool/records.h"

namespace rectool {

struct skeleton_lines {
  int input_filter_compile;  // "where_compile_file() failed [" (input)
  int output_filter_compile; // the same for the output filter
  int output_condition;      // "output where_condition() failed ["
};
extern const skeleton_lines skeleton_message_lines;

// Looks qelta_name up in "qelta.cfg" and opens it without program binds,
// with the tags, 4 I/O blocks per buffer and 3 buffers when thread_flag is
// set (1 otherwise): for reading with io_flag 'r', for writing with 'w',
// which truncates the data file at once. 0 with *qelta the new handle
// (the caller's to close), or -1 with *qelta NULL after the library's
// message.
int open_qelta(qelta_t **qelta, const char *qelta_name,
               qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
               int thread_flag, char io_flag);

// Opens an output for writing as open_qelta(..., 'w') does, once its data
// file is known not to be the data file of input (the open input handle):
// truncating it would destroy the records about to be read. The file is
// the one the open would write, after tags, whatever name, link or
// redirected standard input leads to it, and standard output redirected
// to the input's file (found once it is open: the open does not truncate
// standard output). 0 with *qelta the new handle, or -1 with *qelta NULL,
// nothing truncated or written, after the library's message or
//   (line) "Output qelta [" name "] data file [" path "] is the data file ["
//   path "] of input qelta [" name "]: it would be lost.\n"
int open_output_apart(qelta_t **qelta, const char *qelta_name,
                      qelta_tag_t *qelta_tag_tbl,
                      unsigned short qelta_tag_tbl_cnt, int thread_flag,
                      const qelta_t *input, int line);

// Compiles each named filter file against its handle (the input filter
// against the input, the output filter against the output); a file name
// NULL gives a NULL filter. The output filter file is not read after the
// input filter failed. A compiled filter refers to its handle's binds,
// so the handle must outlive it. 0, or -1 after
//   (line) "where_compile_file() failed [" file "]\n\t+ [" text "].\n".
int compile_filters(void **input_filter, void **output_filter,
                    const char *input_filter_file_name,
                    const char *output_filter_file_name, qelta_t *input_qelta,
                    qelta_t *output_qelta);

// Compiles one filter file against qelta, as compile_filters does each of
// its two, for a tool that has a single filter: a file name NULL gives a
// NULL filter. 0, or -1 after the message of compile_filters at line.
int compile_filter(void **filter, const char *file_name, qelta_t *qelta,
                   int line);

// Points every output bind (bind, bind_cnt entries, in layout order) at
// the current value and length of the input bind that field_ndx_tbl maps
// it to (rec is the input's bind table), or at the empty value for an
// entry of 0xFFFF. No byte is copied: the output record is valid until the
// next read of the input. Every bind needs its length slot, as the binds
// of a handle opened without program binds have. (point_at_fields in
// rectool/records.h does the same without trace lines.)
void copy_record_to_bind(qelta_bind_t *bind, const qelta_bind_t *rec,
                         const unsigned short *field_ndx_tbl,
                         unsigned short bind_cnt);

// Writes the output's current record, through output_filter when there is
// one: a record the filter does not find true is not written (and is no
// failure). 0, or -1 after a failed write or
//   (line) "output where_condition() failed [" text "].\n".
int output_record(qelta_t *qelta, void *output_filter);

// The filter-compile message of compile_filters, for a tool that compiles
// a filter file itself (at its own line).
void put_filter_compile_failure(int line, const char *file_name,
                                const char *error_text);

} // namespace rectool
