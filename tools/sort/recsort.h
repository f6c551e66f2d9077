// The sort and merge tool recsort: its control records and the functions of
// its phases. A run loads every sort input into memory in the output's
// field layout, sorts the loaded records on the key table, and writes them,
// optionally merged with record files that are already sorted on the same
// keys. Nothing here is freed: the program ends instead.
#pragma once

#include <cstddef>
#include <cstdlib>

#include "recfile/qelta.h"
#include "rectool/open.h"
#include "sexpr/control.h"
#include "util/msg.h"

namespace recsort {

// Keys, entries and tags are counted in unsigned shorts.
constexpr unsigned short max_item_cnt = 0xFFFF;

// One sort key. ascend_descend: 'A' or 'D'; value_type: 'A' text,
// 'N' numeric, 'H' text with empty values sorting high.
typedef struct order_by {
  char *field_name;
  char ascend_descend;
  char value_type;
} order_by_t;

// One input to load or merge: the -i or -m file, or a control-file entry.
typedef struct sm_qelta {
  char *qelta_name;
  qelta_tag_t *tag_tbl;
  unsigned short tag_cnt;
  unsigned short blocks_per_buffer_cnt;
  unsigned short buffer_cnt;
  sexpr_t *where_sexpr; // the whole (where ...) list, or NULL
  // The line table of the control file that holds where_sexpr.
  const sexpr_line_table *where_lines;
} sm_qelta_t;

// The control file's output settings.
typedef struct output {
  char *qelta_name; // NULL until the output section names it
  qelta_tag_t *tag_tbl;
  unsigned short tag_cnt;
  unsigned short blocks_per_buffer_cnt;
  unsigned short buffer_cnt;
  qelta_open_mode_t qelta_open_mode;
} output_t;

// Words of a record's sort code that a sort entry holds (table.cpp).
constexpr unsigned short max_prefix_words = 2;

// One link of the merge queue: a merge file whose current record (held in
// its handle's binds) is still to be written. Outside debug runs the merge
// also keeps the record's sort code and converted numbers, and the order in
// which the record joined the queue (merge.cpp).
typedef struct merge_queue {
  qelta_t *qelta;
  void *where; // compiled filter, or NULL
  unsigned short *io_field_map;
  unsigned short *key_ndx_tbl;
  struct merge_queue *next;
  unsigned long long words[max_prefix_words];
  double *numbers;
  unsigned long seq;
} merge_queue_t;

// The loaded records, as load_sort hands them to sort_records and the
// writers (table.cpp). Each record is one block, cut from the table's
// arena chunks and never freed: the converted number of each numeric key,
// a byte that is 1 when a value holds a NUL byte and then the end offset of
// each field's value (unsigned, counting the NULs), else 0 alone, then the
// values in the output's field order, each followed by a NUL byte.
// The sorts move entries: prefix_words words of the record's sort code (an
// order-preserving encoding of its keys), then the record's address.
// Debug runs, which trace every compare() and convert numbers on every
// comparison, have neither the code nor the converted numbers.
typedef struct sort_key {
  unsigned short ndx; // the key's field in the output layout
  char value_type;    // 'A', 'N' or 'H'
  char ascend_descend;
  unsigned short number_slot; // a numeric key's converted number
} sort_key_t;
typedef struct sort_table {
  char *entries; // count entries of entry_size bytes
  unsigned long count;
  unsigned short entry_size;
  unsigned short prefix_words; // 0 to max_prefix_words
  bool converted;              // numbers converted, sort code present
  bool prefix_decides;         // equal code words mean equal keys
  const sort_key_t *keys;
  unsigned short key_cnt;
  unsigned short number_cnt; // converted numbers in front of each record
  unsigned short field_cnt;  // output fields
  field_t *view;             // one record's fields, for writing
  char *chunk_next;          // the arena's free space
  size_t chunk_left;
} sort_table_t;

// An empty table for records of field_cnt fields sorted on the keys
// (key_ndx_tbl: their output field indexes). 0, or -1 after the report.
int table_init(sort_table_t *table, const order_by_t *key_tbl,
               const unsigned short *key_ndx_tbl, unsigned short key_cnt,
               unsigned short field_cnt);
// Appends a record of the table's field_cnt values, copied. 0, or -1 after
// the report.
int table_add_record(sort_table_t *table, const field_t *values);
// The record of an entry, and its fields.
const char *table_record(const sort_table_t *table, const char *entry);
void record_fields(const sort_table_t *table, const char *rec, field_t *out);
field_t record_field(const sort_table_t *table, const char *rec,
                     unsigned short i);
double record_number(const sort_table_t *table, const char *rec,
                     unsigned short slot);
// The table's prefix_words words of the sort code of a record whose keys
// hold key_values (one per key, at least the first 8 * max_prefix_words)
// and whose numeric keys convert to numbers (by number slot).
void encode_sort_code(const sort_table_t *table, const field_t *key_values,
                      const double *numbers, unsigned long long *words);
// The keys that a sort code can reach: each takes at least one byte.
constexpr unsigned short max_sort_code_keys = 8 * max_prefix_words;

// Exit codes, one per phase of main.
enum sort_exit_t {
  Exit_ok = 0,
  Exit_command_line = 5,
  Exit_control_file = 10,
  Exit_key_list = 15,
  Exit_open_output = 20,
  Exit_key_field = 25,
  Exit_load = 30,
  Exit_sort = 35,
  Exit_open_merge = 40,
  Exit_map_merge = 45,
  Exit_merge_queue = 50,
  Exit_write = 55,
  Exit_merge = 60,
  Exit_close = 65,
};

// Everything one run works on, from the command line to the last record
// written; main hands each phase the parts it needs.
typedef struct sort_run {
  // The command line.
  char *input_qelta_name;
  char *output_qelta_name;
  int thread_input_flag;
  int thread_output_flag;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  char *sort_key;
  char sort_algorithm;
  char *merge_qelta_name;
  char *control_file;
  // The control records: keys, sort inputs, merge files, output settings.
  order_by_t *key_tbl;
  unsigned short key_cnt;
  sm_qelta_t *sort_tbl;
  unsigned short sort_cnt;
  sm_qelta_t *merge_tbl;
  unsigned short merge_cnt;
  output_t output;
  // Every file the run reads and its output (opened without being emptied
  // until every input is open and known to be another file), the output
  // and its fields that hold the keys.
  rectool::run_files files;
  qelta_t *out;
  unsigned short *key_ndx_tbl;
  sort_table_t table;
  // The merge files, their field maps and key fields, and their queue.
  qelta_t **merge_qelta_tbl;
  unsigned short **merge_io_field_map;
  unsigned short **merge_key_ndx_tbl;
  merge_queue_t *merge_queue;
} sort_run_t;

// Command line (args.cpp).
int get_args(int argc, char *const *argv, char **input_qelta_name,
             char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, char **sort_key,
             char *sort_algorithm, char **merge_qelta_name,
             char **control_file);
void usage(const char *program_name);

// The -k key list (keys.cpp).
int parse_key_argument(order_by_t **ret_key_tbl,
                       unsigned short *ret_key_tbl_cnt, const char *key_list);
int parse_one_key(order_by_t *key, const char *field_beg,
                  const char *field_end);
int grow_key_tbl(order_by_t **key_tbl, unsigned short key_tbl_cnt);
// The keys of a run: the control file's order-by keys when it gave any,
// else the -k list. Fails (after a message) when neither gives a key.
int choose_sort_keys(order_by_t **key_tbl, unsigned short *key_tbl_cnt,
                     const char *sort_key);

// Control file (control.cpp).
int assign_control_information(order_by_t **order_by,
                               unsigned short *order_by_cnt, sm_qelta_t **sort,
                               unsigned short *sort_cnt, char *sort_algorithm,
                               sm_qelta_t **merge, unsigned short *merge_cnt,
                               output_t *output, const char *control_file);
int level1_syntax(order_by_t **order_by, unsigned short *order_by_cnt,
                  sm_qelta_t **sort, unsigned short *sort_cnt,
                  char *sort_algorithm, sm_qelta_t **merge,
                  unsigned short *merge_cnt, output_t *output, sexpr_t *tuple,
                  unsigned short tuple_no);
int assign_order_by(order_by_t **ret_order_by, unsigned short *ret_order_by_cnt,
                    sexpr_t *keys, unsigned short tuple_no);
int assign_field_attribute(order_by_t *order_by, sexpr_t *attributes,
                           unsigned short tuple_no);
int assign_sort(sm_qelta_t **ret_sort, unsigned short *ret_sort_cnt,
                char *sort_algorithm, sexpr_t *items, unsigned short tuple_no);
int assign_sort_qelta(sm_qelta_t *sort, sexpr_t *attributes,
                      unsigned short tuple_no);
int assign_sort_qelta_attribute(sm_qelta_t *sort, sexpr_t *attribute,
                                unsigned short tuple_no);
int assign_algorithm(char *sort_algorithm, sexpr_t *value,
                     unsigned short tuple_no);
int assign_output(output_t *output, sexpr_t *items, unsigned short tuple_no);
int assign_output_qelta(output_t *output, sexpr_t *attributes,
                        unsigned short tuple_no);
int assign_output_qelta_attribute(output_t *output, sexpr_t *attribute,
                                  unsigned short tuple_no);
// -m and a control file's merge section cannot both name merge files.
int check_merge_sources(const char *merge_qelta_name, unsigned short merge_cnt);
// A control file must give the run an input: an entry of its sort or
// merge section, or -m beside it.
int check_control_inputs(const char *control_file, unsigned short sort_cnt,
                         unsigned short merge_cnt,
                         const char *merge_qelta_name);

// Opening (open.cpp), through the run's files: the output refused on a
// file read before it (the control file, its configuration) and opened
// without being emptied (files->truncate_outputs empties it), an input
// (with its entry's tags and buffers) refused when it is the output's
// file. 0, or -1 after a message.
int open_output(qelta_t **qelta, const char *output_qelta_name,
                qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
                int thread_output_flag, output_t *output,
                const char *control_file, rectool::run_files *files);
int open_sort_input(rectool::run_files *files, qelta_t **qelta,
                    const sm_qelta_t *entry);

// Key lookup, field mapping and loading (load.cpp).
int assign_order_by_field_offset(unsigned short **ret_key_ndx_tbl,
                                 order_by_t *key_tbl, unsigned short key_cnt,
                                 qelta_bind_t *bind_tbl,
                                 unsigned short bind_cnt,
                                 qelta_bind_t **sorted_bind);
unsigned short calc_ndx(const qelta_bind_t *bind,
                        const qelta_bind_t *base_bind);
int map_io_fields(unsigned short **io_field_map,
                  qelta_bind_t **input_sorted_bind, qelta_bind_t *input_bind,
                  unsigned short input_cnt, qelta_bind_t **output_sorted_bind,
                  qelta_bind_t *output_bind, unsigned short output_cnt,
                  const unsigned short *key_ndx_tbl, unsigned short key_cnt,
                  const char *input_qelta_name);
int check_unmapped_key_field(const unsigned short *key_ndx_tbl,
                             unsigned short key_cnt,
                             unsigned short output_field_ndx,
                             const char *input_qelta_name,
                             const char *field_name);
int copy_sort_record(sort_table_t *table, const qelta_bind_t *input_bind,
                     unsigned short input_bind_cnt,
                     const unsigned short *io_field_map,
                     unsigned short output_field_cnt);
int load_sort(sort_table_t *table, const char *input_qelta_name,
              qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
              int thread_input_flag, sm_qelta_t *sort, unsigned short sort_cnt,
              qelta_bind_t **output_sorted_bind, qelta_bind_t *output_bind,
              unsigned short output_cnt, const order_by_t *key_tbl,
              unsigned short *key_ndx_tbl, unsigned short key_tbl_cnt,
              rectool::run_files *files, const char *control_file);
// Compiles a sort or merge entry's where clause (NULL: no filter, *where
// NULL) against its file; the filter is named by the control file, where
// every where clause comes from (where_lines, the file's line table, names
// the line of a refused pattern). 0, or -1 with *where NULL after (line)
// "where_compile_sexpr() failed [" text "].\n" and (file_line) the line
// naming the control file.
int compile_entry_where(void **where, sexpr_t *where_sexpr,
                        const sexpr_line_table *where_lines, qelta_t *qelta,
                        const char *control_file, int line, int file_line);
// Appends the command line's -t tags after an entry's own tags, refusing a
// table that would pass max_item_cnt entries.
int append_cmd_line_tags(qelta_tag_t **tag_tbl, unsigned short *tag_cnt,
                         const qelta_tag_t *add_tbl, unsigned short add_cnt,
                         const char *qelta_name);

// Comparison, sorting and writing (sort.cpp).
// 0 when the letter (either case) names one of the five algorithms, or
// -1 after (91) "Unknown sort algorithm [" letter "]--expected H, I, M, Q
// or S.\n": -a is checked so before anything is opened.
int check_sort_algorithm(char sort_algorithm);
int sort_records(sort_table_t *table, order_by_t *key_tbl,
                 unsigned short *key_ndx_tbl, unsigned short key_cnt,
                 char sort_algorithm);
int cmp(const void *x, const void *y);
int compare(const char *lhs_str, size_t lhs_length, const char *rhs_str,
            size_t rhs_length, char value_type, char ascend_descend);
int numeric_cmp(const char *x, const char *y);
double string_to_double(const char *text);
int high_value_null_cmp(const char *lhs_str, size_t lhs_length,
                        const char *rhs_str, size_t rhs_length);
void copy_record_to_bind(qelta_bind_t *bind, unsigned short bind_cnt,
                         const field_t *rec);
int write_sorted_records(qelta_t *qelta, const sort_table_t *table);

// Merging with sorted files (merge.cpp).
int open_merge_input(qelta_t ***merge_qelta_tbl, const char *merge_qelta_name,
                     qelta_tag_t *qelta_tag_tbl,
                     unsigned short qelta_tag_tbl_cnt, int thread_input_flag,
                     sm_qelta_t **merge_tbl, unsigned short *merge_cnt,
                     rectool::run_files *files);
int map_merge_fields(unsigned short ***merge_io_field_map,
                     unsigned short ***merge_key_ndx_tbl,
                     qelta_t **merge_qelta_tbl, unsigned short merge_cnt,
                     qelta_bind_t **output_sorted_bind,
                     qelta_bind_t *output_bind, unsigned short output_cnt,
                     order_by_t *key_tbl, unsigned short key_cnt);
int create_merge_queue(merge_queue_t **merge_queue, qelta_t **merge_qelta_tbl,
                       unsigned short merge_cnt,
                       unsigned short **merge_io_field_map, order_by_t *key_tbl,
                       unsigned short **merge_key_ndx_tbl,
                       unsigned short key_cnt, sm_qelta_t *merge_tbl,
                       const char *control_file);
int add_to_merge_queue(merge_queue_t **merge_queue, merge_queue_t *link,
                       order_by_t *key_tbl, unsigned short key_cnt);
int compare_order_by_bind(qelta_bind_t *lhs_bind, unsigned short *lhs_key_ndx,
                          qelta_bind_t *rhs_bind, unsigned short *rhs_key_ndx,
                          order_by_t *key_tbl, unsigned short key_cnt);
int compare_sort_field_bind(const field_t *field, const order_by_t *key_tbl,
                            const unsigned short *field_key_ndx,
                            const qelta_bind_t *bind,
                            const unsigned short *bind_key_ndx,
                            unsigned short key_cnt);
int merge_records(qelta_t *output, const sort_table_t *table,
                  const order_by_t *key_tbl, const unsigned short *key_ndx_tbl,
                  unsigned short key_cnt, merge_queue_t *merge_queue);
int merge_write(qelta_t *output, merge_queue_t **merge_queue,
                order_by_t *key_tbl, unsigned short key_cnt);

} // namespace recsort
