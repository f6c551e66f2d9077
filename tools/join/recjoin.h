// The join tool recjoin: its control records and the functions of its
// phases. A run joins one input record file, sorted on its key fields,
// with one or more join entries in turn: a join file sorted on the same
// keys, read in step with the input (a merge join), or a shared-memory
// table that recshmload loaded. Each input record gives the cross product
// of the entries' matches as output records, whose fields point at the
// input's buffer, at the loaded join records, at table slots or at
// constants; no value is copied into the output. Nothing here is freed:
// the program ends instead.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "filter/where.h"
#include "recfile/qelta.h"
#include "rectool/keys.h"
#include "rectool/open.h"
#include "sexpr/sexpr.h"
#include "util/msg.h"

namespace recjoin {

// Fields, keys, entries, aliases and tags are counted in unsigned shorts.
constexpr unsigned long max_item_cnt = 0xFFFF;

// Exit codes of recjoin's main, one per phase.
enum join_exit_t {
  Exit_ok = 0,
  Exit_command_line = 5,
  Exit_command_line_entries = 7,
  Exit_control_file = 10,
  Exit_open_input = 20,
  Exit_open_output = 30,
  Exit_prepare_joins = 35,
  Exit_map_fields = 55,
  Exit_compile_filters = 57,
  Exit_join = 60,
  Exit_read = 65,
  Exit_close_output = 70,
};

// One field alias: two (direction, field name) pairs as written, the
// directions being "input", "join" or "output".
typedef struct map_field {
  char *direction1;
  char *field_name1;
  char *direction2;
  char *field_name2;
} map_field_t;

// The input section.
typedef struct input_ctl {
  char *qelta_name;
  map_field_t *map_field;
  unsigned short map_field_cnt;
  sexpr_t *record_filter; // the whole (where ...) list, or NULL
  const where_origin *record_filter_origin; // the file it was read from
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  unsigned short blocks_per_buffer_cnt;
  unsigned short buffer_cnt;
  void *filter; // compiled record_filter, or NULL
} input_ctl_t;

// The output section.
typedef struct output_ctl {
  char *qelta_name;
  sexpr_t *record_filter;
  const where_origin *record_filter_origin;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  unsigned short blocks_per_buffer_cnt;
  unsigned short buffer_cnt;
  qelta_open_mode_t qelta_open_mode;
  void *filter;
} output_ctl_t;

// A join entry's view of an attached shared-memory table (smtable.h).
typedef struct shm {
  unsigned long rec_cnt;
  unsigned long rec_size;
  unsigned long field_cnt; // the entry's layout's, equal to the header's
  const unsigned long *field_offset_tbl; // in the segment
  const char *data;                      // the first slot, in the segment
  qelta_bind_t *bind;                    // layout binds, for names only
  const char *layout_path;               // the layout's, for messages
  char ***key; // key[r][k]: key field k's value in slot r (debug runs only)
  const char **search_key;   // the input's key values of the current search
  unsigned long match_ndx;   // first match of the last search (0: none)
  unsigned long search_from; // where the next search starts looking
  unsigned long *key_offset; // key field k's offset in a slot
} shm_t;

// One join entry: control members, then what the later phases set.
typedef struct join_ctl {
  char *qelta_name;
  char unique_join_flag;      // 0 all matches, 'F' first, 'L' last
  char inner_outer_join_flag; // 'O' outer; 0 or 'I' inner
  char **copy_field_tbl;
  unsigned short copy_field_tbl_cnt;
  char **key_field_tbl;
  unsigned short key_field_tbl_cnt;
  map_field_t *map_field;
  unsigned short map_field_cnt;
  char *status_field;
  sexpr_t *record_filter;
  const where_origin *record_filter_origin;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  unsigned short blocks_per_buffer_cnt;
  unsigned short buffer_cnt;
  char *ipc_key; // a shared-memory table instead of the join file

  qelta_t *join_qelta;
  qelta_bind_t **input_key_tbl;
  qelta_bind_t **join_key_tbl;
  unsigned short *join_key_ndx_tbl;
  unsigned short *copy_field_ndx_tbl;
  qelta_bind_t **join_cp_bind_tbl;
  qelta_bind_t **output_cp_bind_tbl;
  void *filter;
  field_t **key_record;
  size_t *key_record_size;
  field_t **cp_record;
  size_t *cp_record_size;
  unsigned long record_cnt;
  unsigned long alloc_record_cnt;
  qelta_bind_t *status_bind;
  shm_t shm;
  int initial_read_flag;
  int end_of_file_flag;
  rectool::held_key_t passed_key; // the last join record passed over
  // A file entry's check of the input's order: the input, and the key and
  // number of the last input record that reached the entry (0: none yet).
  const qelta_t *input_qelta;
  rectool::held_key_t input_key;
  unsigned long input_record;
} join_ctl_t;

// Everything one run works on, from its control records to the closing
// of the output; main hands each phase the parts it needs.
typedef struct join_run {
  // The control records, from the control file or the command line.
  input_ctl_t input_ctl;
  join_ctl_t *join_ctl_tbl;
  unsigned short join_ctl_tbl_cnt;
  output_ctl_t output_ctl;
  // Every file the run reads and its output (refused on any of them, and
  // emptied only once every check has passed), the input and the output.
  rectool::run_files files;
  qelta_t *input;
  qelta_t *output;
  // The pass-through map: the input field that each output field takes.
  qelta_bind_t **input_map_bind_tbl;
  qelta_bind_t **output_map_bind_tbl;
  unsigned short map_bind_tbl_cnt;
} join_run_t;

// Command line (args.cpp).
int get_args(int argc, char *const *argv, char **input_qelta_name,
             char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, char **sort_key,
             char **join_qelta_name, char **data_fields,
             char *inner_outer_join_flag, char **outer_join_status_field,
             char *unique_join, char **input_filter_file_name,
             char **join_filter_file_name, char **output_filter_file_name,
             char **control_file, char **ipc_key);
void usage(const char *program_name);
int assign_cmd_line_information(
    input_ctl_t *input_ctl, join_ctl_t **join_ctl_tbl,
    unsigned short *join_ctl_tbl_cnt, output_ctl_t *output_ctl,
    char *input_qelta_name, char *key_argument, char *data_fields,
    char *input_filter_file_name, char *output_filter_file_name,
    qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
    char *output_qelta_name, char *join_qelta_name, char inner_outer_join_flag,
    char unique_join, char *outer_join_status_field,
    char *join_filter_file_name, char *ipc_key, int thread_input_flag,
    int thread_output_flag);
// Loads a filter file into *record_filter, with its origin (kept, like the
// tree, until the program ends) in *origin. 0, or -1 after a message.
int load_record_filter(sexpr_t **record_filter, const where_origin **origin,
                       const char *file_name);
// Compiles the input and the output filter trees (each may be NULL: no
// filter) against their handles; a failure names the file the filter came
// from, its origin. 0, or -1 after a message.
int compile_io_filters(void **input_filter, void **output_filter,
                       const input_ctl_t &input_ctl,
                       const output_ctl_t &output_ctl, qelta_t *input_qelta,
                       qelta_t *output_qelta);

// Control file (control.cpp).
int assign_control_information(input_ctl_t *input_ctl,
                               join_ctl_t **join_ctl_tbl,
                               unsigned short *join_ctl_tbl_cnt,
                               output_ctl_t *output_ctl,
                               const char *control_file,
                               qelta_tag_t *qelta_tag_tbl,
                               unsigned short qelta_tag_tbl_cnt);
void dump_input_ctl(const input_ctl_t *input_ctl);
void dump_join_ctl(const join_ctl_t *join_ctl, unsigned short join_ctl_cnt);
void dump_output_ctl(const output_ctl_t *output_ctl);

// Opening and field mapping (prepare.cpp).
// Registers every join entry's files in files before any is opened: a join
// file as an input of the run (refused when it is the output's file), a
// shared-memory entry's layout and configuration as files read. 0, or -1
// after a message (or the configuration lookup's report).
int add_join_files(rectool::run_files *files, const join_ctl_t *join_ctl_tbl,
                   unsigned short join_ctl_tbl_cnt);
void find_field_alias(char **alias, const char *field_name,
                      const map_field_t *map_field,
                      unsigned short map_field_cnt, const char *source,
                      const char *target);
int map_fields(qelta_bind_t ***ret_key_bind_tbl, char **field_name_tbl,
               unsigned short field_name_cnt, qelta_bind_t **sorted_bind,
               unsigned short bind_cnt, const map_field_t *map_field,
               unsigned short map_field_cnt, const char *source,
               const char *target);
int map_field_names_with_alias(
    qelta_bind_t ***input_map_bind_tbl, qelta_bind_t ***output_map_bind_tbl,
    unsigned short *map_bind_tbl_cnt, qelta_bind_t *to_bind,
    unsigned short to_cnt, qelta_bind_t **from_sorted_bind,
    unsigned short from_cnt, const map_field_t *map_field,
    unsigned short map_field_cnt, const char *source, const char *target);
// Opens each entry's join file through files (or attaches its table),
// compiles its filter (a failure names the file the filter came from) and
// resolves its fields. 0, or -1 after a message.
int prepare_joins(rectool::run_files *files, join_ctl_t *join_ctl_tbl,
                  unsigned short join_ctl_tbl_cnt, qelta_t *input_qelta,
                  qelta_t *output_qelta);
// Refuses an entry's status field (after prepare_joins) whose output field
// also takes a key, through the input's aliases (input_map_field), or a
// copy field's value: one would overwrite the other. 0, or -1 after the
// message.
int check_status_fields(const join_ctl_t *join_ctl_tbl,
                        unsigned short join_ctl_tbl_cnt,
                        const qelta_t *input_qelta,
                        const map_field_t *input_map_field,
                        unsigned short input_map_field_cnt);
int copy_record(field_t **rec, size_t *rec_size, const qelta_bind_t **bind,
                unsigned short bind_cnt);
int compare_field_bind(const field_t *field, const qelta_bind_t **bind_key,
                       unsigned short cnt);
void null_fields(qelta_bind_t **bind, unsigned short bind_cnt);

// The run's phases around the join (open.cpp, join_input.cpp).
// Registers the control and filter files (read_files) in run->files before
// any of them is read. Exit_ok, or Exit_command_line after the message
// that refuses two of them on standard input.
int add_read_files(
    join_run_t *run,
    std::initializer_list<rectool::run_files::read_file> read_files);
// Opens the input, registers every other file the run reads (the join
// files or a table's layout and configuration) and then opens the output,
// refused on any of them or on a file registered before, and not emptied.
// Exit_ok, or the exit code of the failing step: Exit_open_input,
// Exit_open_output, or Exit_prepare_joins for a join entry's files.
int open_files(join_run_t *run);
// Reads the input to its end, joining each record into the output.
// Exit_ok, Exit_join after a failed join, or Exit_read after (100) for a
// read that failed other than at the end of the data.
int join_input(join_run_t *run);

// The merge join (engine.cpp).
int join_files(qelta_t *output_qelta, const qelta_bind_t **input_field_map_tbl,
               qelta_bind_t **output_field_map_tbl, unsigned short map_cnt,
               void *input_filter, void *output_filter,
               join_ctl_t *join_ctl_tbl, unsigned short join_ctl_tbl_cnt);
void copy_input_to_output(qelta_bind_t **output_bind,
                          const qelta_bind_t **input_bind, unsigned short cnt);
int get_join_records(field_t ***ret_key_record, size_t **key_record_size,
                     field_t ***ret_cp_record, size_t **cp_record_size,
                     unsigned long *ret_record_cnt, qelta_t *join_qelta,
                     const qelta_bind_t **join_key_tbl,
                     const qelta_bind_t **input_key_tbl, unsigned short key_cnt,
                     void *join_filter, int *initial_read_flag,
                     int *end_of_file_flag,
                     const qelta_bind_t **join_cp_bind_tbl,
                     unsigned short cp_cnt, unsigned long alloc_record_cnt,
                     rectool::held_key_t *passed_key);
int read_join_record(qelta_t *join_qelta, int *end_of_file_flag,
                     void *join_filter);
int write_join(qelta_t *output_qelta, join_ctl_t *join_ctl,
               unsigned short remaining_cnt, void *output_filter);
int write_record(qelta_t *output_qelta, void *output_filter);
void copy_record_to_bind(qelta_bind_t **bind, const field_t *rec,
                         unsigned short cnt);

// Joining against a shared-memory table (shm_join.cpp). create_shm_bind
// hands out the layout's configured path in *layout_path, when given.
int create_shm_bind(qelta_bind_t **bind, unsigned short *bind_cnt,
                    qelta_bind_t ***sorted_bind, const char *qelta_name,
                    const char **layout_path = nullptr);
int attach_shared_memory(shm_t *shm, const char *ipc_key_str,
                         const unsigned short *join_key_ndx_tbl,
                         unsigned short key_cnt);
// Points shm at a segment that smtable_check accepted, with the key fields'
// offsets (and, in a debug run, the key vectors of the traced search): the
// part of attach_shared_memory after the segment is found.
int view_shared_memory(shm_t *shm, const void *segment,
                       const unsigned short *join_key_ndx_tbl,
                       unsigned short key_cnt);
void get_shm_join_records(shm_t *shm, unsigned long *record_cnt,
                          qelta_bind_t **input_key_tbl, unsigned short key_cnt);
int compare_shm_key(const void *lhs, const void *rhs);
void copy_shm_record_to_bind(qelta_bind_t **output_cp_bind_tbl,
                             unsigned long slot, const shm_t *shm,
                             const unsigned short *copy_field_ndx_tbl,
                             unsigned short cnt);

} // namespace recjoin
