// The aggregate tool: reads a record file sorted on its group key fields
// and writes one record per run of records with equal keys, holding the
// run's key values and the results of the aggregate functions named on the
// command line (sums, averages, numeric and text minima and maxima, record
// counts). The input is not checked for order: every run of equal keys is
// a group of its own.
#pragma once

#include <cstddef>

#include "recfile/qelta.h"

namespace recagg {

// The kind of an aggregate function, with its option.
enum func_type {
  Sum = 1,     // -s: the sum of the group's values, formatted
  Average = 2, // -a: the sum divided by the group's record count, formatted
  Num_min = 3, // -n: the text of the numerically smallest value
  Num_max = 4, // -N: the text of the numerically largest value
  Str_min = 5, // -m: the smallest value in byte order
  Str_max = 6, // -M: the largest value in byte order
  Count = 7,   // -c: the group's record count
};

// One source field's value as a number, converted once per record however
// many functions fold it.
struct source_number {
  bool converted; // false until the current record's value is converted
  double value;
};

// The text of a formatted result or numeric extreme: at most 23
// characters and a NUL.
constexpr size_t result_text_size = 24;

// One aggregate function. The names point into the option values (or
// argv); the binds into the two handles. Per group: first, accumulator,
// text and the text extreme.
typedef struct func {
  int func_type;
  char *src_field;         // NULL for Count
  char *result_field_name;
  qelta_bind_t *src_bind;  // NULL for Count
  qelta_bind_t *result_bind;
  char *output_format;     // Sum and Average; NULL for the others
  char text[result_text_size];
  size_t text_length;
  int first;               // 1 until the group's first value is folded
  double accumulator;      // Sum, Average, Num_min, Num_max
  // Str_min, Str_max: a copy of the current extreme in a buffer that is
  // reused from group to group and only grows.
  char *extreme;
  size_t extreme_length;
  size_t extreme_size;
  source_number *number;   // the shared conversion of src_bind, or NULL
} func_t;

// At most this many key names and functions: their counts are 16 bits.
constexpr unsigned long max_item_cnt = 0xFFFF;

// Command line (args.cpp). Every setting is cleared first; names point
// into argv or into the lists that the options were split into. 0, or -1
// after a message (with the usage text for an unknown option, a missing
// value or a missing required option).
int get_args(int argc, char *const *argv, char **input_qelta_name,
             char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, char **sort_key,
             func_t **func_tbl, unsigned short *func_cnt,
             char **input_filter_file_name, char **output_filter_file_name);
void usage(const char *program_name);
// Adds one function at the end of the table (kind, source field name or
// NULL, result field name, output format or NULL). 0, or -1 after a
// message when the table is full or cannot grow.
int alloc_func(func_t **func_tbl, unsigned short *func_cnt, int type,
               char *src_field, char *result_field_name, char *output_format);
// "source,result": 0 with both names, or -1 after (48).
int parse_field_list(char **src_field, char **result_field_name,
                     const char *value);
// "source,result" (format "%g") or "source,result,format": 0, or -1 after
// (49) or after a format that check_output_format refuses.
int parse_avg_sum_field_list(char **src_field, char **result_field_name,
                             char **output_format, const char *value);
// Whether format formats exactly one double and nothing else: ordinary
// characters, "%%", and one conversion of [aAeEfFgG] with flags of
// [-+ #0], an optional width and an optional precision.
bool check_output_format(const char *format);

// Binding (bind.cpp).
// Splits the -k text into key names (none for NULL or an empty text).
// 0, or -1 after a message (more than 65535 names, no memory).
int split_sort_key(char ***key_tbl, unsigned short *key_cnt,
                   const char *sort_key);
// Binds every function's source field among the input's sorted binds (not
// for Count) and its result field among the output's. 0, or -1 after (68)
// for the first name not found.
int bind_func(func_t *func_tbl, unsigned short func_cnt,
              qelta_bind_t **input_sorted_bind, unsigned short input_bind_cnt,
              qelta_bind_t **output_sorted_bind,
              unsigned short output_bind_cnt);
// The bind named field_name: 0, or -1 after
// (68) label " field [" name "] was not defined.\n".
int find_field_bind(qelta_bind_t **found, qelta_bind_t **sorted_bind,
                    unsigned short bind_cnt, const char *field_name,
                    const char *label);
// Refuses an output field that is both a group key and a function's
// result: the key value and the result would share one value slot. 0, or
// -1 after a message naming the field.
int check_key_results(const func_t *func_tbl, unsigned short func_cnt,
                      qelta_bind_t *const *output_key_bind,
                      unsigned short key_cnt);

// The grouping loop (group.cpp). Reads input to its end, folding every
// record that input_filter accepts into each function and writing one
// output record per run of equal key values (one group for all records
// without keys). 0, or -1 after a message (a function's followed by one
// naming the field and the input record); a failed read still writes the
// group in progress first.
int process_file(qelta_t *output, qelta_t *input,
                 qelta_bind_t **input_key_bind, qelta_bind_t **output_key_bind,
                 unsigned short key_cnt, func_t *func_tbl,
                 unsigned short func_cnt, void *input_filter,
                 void *output_filter);
// Writes one group: evaluates every function, writes the output record
// through output_filter, and resets the functions whether written or not.
// A function that fails is followed by a line naming its result field and
// the output record (numbered after the records written so far).
int output_record(qelta_t *output, unsigned long rec_cnt, func_t *func_tbl,
                  unsigned short func_cnt, void *output_filter);
// Copies each input key value (by length) into the key's own buffer, grown
// when too small (sizes[i] its size), and points the output key bind at it.
int copy_bind(qelta_bind_t **to_bind_tbl, qelta_bind_t **from_bind_tbl,
              char **buffers, size_t *sizes, unsigned short key_cnt);

// The functions (agfunc.cpp).
// Folds the current input record into agfunc. 0, or -1 after a message.
int process_agfunc(func_t *agfunc);
// Formats agfunc's result for a group of rec_cnt records and points its
// result field at it. 0, or -1 after a message.
int eval_agfunc(func_t *agfunc, unsigned long rec_cnt);
// The value as a number: an empty value is 0; otherwise strtod must take
// the whole text (leading blanks pass, trailing characters do not).
// 0, or -1 after (183).
int convert_double(double *number, const char *value, size_t length);
int convert_double(double *number, const char *value);
// Copies a value of at most size - 1 bytes into buffer with a NUL.
// 0, or -1 after (207) label " value [" value "] exceeded maximum length "
// size - 1 ".\n".
int copy_value_text(char *buffer, size_t size, const char *value,
                    size_t length, const char *label);

// Exit codes of main, one per phase.
enum {
  Exit_ok = 0,
  Exit_command_line = 5,
  Exit_key_list = 10,
  Exit_open_input = 20,
  Exit_open_output = 30,
  Exit_input_key = 35,
  Exit_output_key = 40,
  Exit_bind_func = 50,
  Exit_compile_filters = 55,
  Exit_process_file = 60,
  Exit_close_output = 70,
};

} // namespace recagg
