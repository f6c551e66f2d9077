// The transform tool rectrans: copies a record file to the layout of
// another, each output field taking the same-named input field's value,
// then rewrites output fields by the entries of a line-oriented control
// file: the first match of a basic or extended regular expression
// replaced through a template with group references, an equal value
// replaced, or every occurrence of a text substituted. Nothing here is
// freed: the program ends instead.
#pragma once

#include <cstddef>
#include <regex.h>

#include "recfile/qelta.h"

namespace rectrans {

// A value that a B, E or S entry produces, and its working texts, fit in
// this many bytes with their NUL.
constexpr size_t trnsfrm_buf_size = 1024;
// The most subexpressions an expression may have.
constexpr size_t max_regex_nsub = 64;
// The most entries a control file may hold.
constexpr unsigned short max_trnsfrm_cnt = 65535;

// One control-file entry. regex is compiled in place and never moves (POSIX
// does not promise that a compiled expression survives a copy), so it is
// allocated on its own while the table around it grows.
typedef struct trnsfrm {
  char *input_field_name;
  char *output_field_name; // input_field_name itself when field 5 is empty
  char search_flag;        // 'B', 'E', 'R' or 'S'
  char *search;
  size_t search_len;
  regex_t *regex;        // B and E; NULL otherwise
  regmatch_t *regmatch;  // B and E: re_nsub + 1 elements
  char *replacement;
  size_t replacement_len;
  char result[trnsfrm_buf_size]; // the entry's own B, E or S value
  qelta_bind_t *input_field_bind;
  qelta_bind_t *output_field_bind;
  // Where the entry was written, for the messages about it: a copy of the
  // control file's name, and the entry's line.
  char *control_file;
  unsigned long control_line;
} trnsfrm_t;

// Command line (args.cpp). Every out-parameter is cleared first; names
// point into argv. 0, or -1 after a message (and the usage text where the
// fault is the command line's shape rather than a malformed tag).
int get_args(int argc, char *const *argv, const char **input_qelta_name,
             const char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt,
             const char **input_filter_file_name,
             const char **output_filter_file_name,
             const char **control_file_name);
void usage(const char *program_name);

// Control file (control.cpp): five ':'-separated fields a line (input
// field, flag, search text, replacement, output field). 0 with the table
// in file order (count 0 for a file of comments only), or -1 after a
// message (a refused entry's followed by a line naming filename and the
// entry's line) with both outputs cleared and nothing left allocated. The
// file is closed on every path.
int load_control_file(trnsfrm_t **ret_trnsfrm, unsigned short *ret_trnsfrm_cnt,
                      const char *filename);
// Releases a table and what its entries hold; an entry may be partly
// loaded (zero-filled beyond what it holds). The tool itself keeps its
// table until it ends.
void free_trnsfrm_tbl(trnsfrm_t *trnsfrm, unsigned short trnsfrm_cnt);
// Points every entry at its input bind (field 1) and output bind (field 5),
// found by name without regard to case in each file's name-sorted binds.
// 0, or -1 after a message naming the first field not found and a line
// naming its entry's control file and line.
int assign_bind(trnsfrm_t *trnsfrm, unsigned short trnsfrm_cnt,
                qelta_bind_t **input_bind, unsigned short input_bind_cnt,
                qelta_bind_t **output_bind, unsigned short output_bind_cnt);
// *bind = the bind named field_name in a name-sorted table; 0, or -1 (and
// *bind NULL) when the table has none. Silent.
int find_trnsfrm_bind(qelta_bind_t **bind, const char *field_name,
                      qelta_bind_t **sorted_bind, unsigned short bind_cnt);

// Transformations (transform.cpp), applied to the current record once its
// output values have been set from the input. Every entry reads its input
// field as read; the last entry that sets an output field wins. 0, or -1
// after a message: the record must not be written, and *failed (when not
// NULL) is the index of the entry that failed.
int process_trnsfrm(trnsfrm_t *trnsfrm, unsigned short trnsfrm_cnt,
                    unsigned short *failed = nullptr);
// The B and E transformation of one value (NUL-terminated, as every value
// the library reads is). No match leaves the output as it is.
int trnsfrm_regex(char **output_field_value, size_t *output_field_len,
                  const char *input_field_value, size_t input_field_len,
                  trnsfrm_t *trnsfrm);
// 0 when 0 <= start < end <= length, else -1 after its message.
int check_regmatch(regoff_t start, regoff_t end, size_t length);

// The record loop (process.cpp): reads the input to its end, writing each
// record that both filters accept, transformed. 0, or -1 after a message;
// a failed transformation's is followed by a line naming the field, the
// input record and the entry's control-file line.
int process_file(trnsfrm_t *trnsfrm, unsigned short trnsfrm_cnt,
                 qelta_t *output, qelta_t *input,
                 const unsigned short *field_ndx_tbl, void *input_filter,
                 void *output_filter);

// Exit codes of main, one per phase.
enum {
  Exit_ok = 0,
  Exit_command_line = 5,
  Exit_control_file = 10,
  Exit_no_entries = 15,
  Exit_open_input = 20,
  Exit_open_output = 25,
  Exit_map_fields = 30,
  Exit_filter_compile = 40,
  Exit_assign_bind = 45,
  Exit_process = 50,
  Exit_close_output = 55,
};

} // namespace rectrans
