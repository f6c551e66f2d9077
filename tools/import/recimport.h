// The import tool: converts a flat file of fixed-length records (exactly
// -l bytes each, no separators, line ends counted as data) into a record
// file. A control file names the output fields and gives each one's start
// offset and length in the input record and whether leading (L) or
// trailing (R) spaces are cut off. Every input record becomes one output
// record, written through an optional filter compiled against the output.
//
// The output is opened with program binds: one per control-file entry,
// pointing at the entry's value and length, which point into the one
// record buffer. So a record costs one fread and the trims move pointers
// and lengths only; nothing is allocated or copied per record.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "recfile/qelta.h"
#include "rectool/open.h"

namespace recimport {

// One control-file entry, in file order.
typedef struct parse {
  char *field_name;  // the output layout field (own copy)
  long start_offset; // where the field starts in the input record (from 0)
  long length;       // its length in bytes, above 0
  char trim;         // 'L', 'R', or NUL for none
  char *value;       // the current value, inside the record buffer
  size_t value_len;  // and its length (values are not NUL-terminated)
} parse_t;

// The largest number of control-file entries.
constexpr unsigned short max_parse_cnt = 65535;

// Command line (args.cpp). Every out-parameter is cleared first; names
// point into argv. 0, or -1 after a message (with the usage text for a
// missing or unknown option and for a bad -l value, without it for a
// malformed -t value).
int get_args(int argc, char *const *argv, const char **input_file_name,
             const char **output_qelta_name, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, const char **filter_file_name,
             const char **control_file_name, size_t *input_record_length);
void usage(const char *program_name);
// The -l value: leading white space and a sign allowed, the decimal digits
// after them taken, any text behind them ignored ("16x" is 16). 0 with
// *length above 0, or -1 for no digits, a value not above 0, or one out of
// range (nothing printed).
int parse_record_length(const char *text, size_t *length);

// The control file (control.cpp): "name:start:length:trim" lines, read
// with the strict configuration-record reader, every entry checked to lie
// inside a record of input_record_length bytes. 0 with the malloc'ed table
// (NULL and 0 for a file without entries, which is not an error here), or
// -1 after a message (an entry's followed by a line naming the file and
// the entry's line), having released what it built.
int load_control_file(parse_t **ret_parse, unsigned short *ret_parse_cnt,
                      const char *filename, size_t input_record_length);
// Releases a table that load_control_file built (the program keeps its
// table until it ends; tests release it).
void free_parse_tbl(parse_t *parse_tbl, unsigned short parse_cnt);

// The input (open.cpp): "-" keeps standard input, any other name is
// reopened onto it. 0, or -1 after a message: the file cannot be opened,
// or it is a directory ((68), naming it), which would fail only at the
// first read, or a socket that sends messages ((275), naming it), which a
// read would cut short.
int open_input(const char *input_file_name);
// The line of the message that refuses an output on a file the run reads.
constexpr int output_is_input_line = 71;

// Opens qelta_name through files for writing (4 I/O blocks, 1 buffer, to
// be truncated by files->truncate_outputs) with one program bind per
// entry, once its data file is known to be none of the files the run
// reads (the input registered before). A name the layout lacks fails the
// open after the library's message. 0 with *qelta the handle, or -1 with
// *qelta NULL after a message, nothing truncated.
int open_qelta(rectool::run_files *files, qelta_t **qelta,
               const char *qelta_name, qelta_tag_t *qelta_tag_tbl,
               unsigned short qelta_tag_tbl_cnt, parse_t *parse_tbl,
               unsigned short parse_cnt);

// The record buffer (process.cpp) of input_record_length bytes, allocated
// before the output is opened, so that a length too large for memory
// fails before anything is created or emptied: the caller's to free, or
// NULL after unix_error (54) "malloc() failed".
char *alloc_record_buffer(size_t input_record_length);
// The record loop (process.cpp): reads records of input_record_length
// bytes from input into buffer (of that length) until its end, cuts and
// trims each entry's value and writes the record through the filter (NULL
// for none). 0 at the end of input, or -1 after a message: a partial last
// record (followed by a line naming input_file_name with its whole records
// and the bytes left over), a read failure, a failed evaluation or write.
int process_file(parse_t *parse_tbl, unsigned short parse_cnt,
                 qelta_t *output_qelta, void *filter,
                 size_t input_record_length, char *buffer,
                 const char *input_file_name,
                 FILE *input = stdin);
// The number of space characters (0x20 only) at the start of a field of
// length bytes, at most length.
size_t count_leading_spaces(const char *field, size_t length);
// len less the number of space characters at the end of the field.
size_t right_trim(const char *field, size_t len);

// Releases what malloc gave, for std::unique_ptr.
struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};

// Exit codes of main, one per phase.
enum {
  Exit_ok = 0,
  Exit_command_line = 5,
  Exit_control_file = 10,
  Exit_no_entries = 15,
  Exit_open_input = 16,
  Exit_open_output = 25,
  Exit_filter_compile = 26,
  Exit_process = 50,
  Exit_close_output = 55,
};

} // namespace recimport
