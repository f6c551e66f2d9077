// The change-data tool: compares an original and a subsequent version of a
// record file, both sorted ascending in byte order on the same key fields,
// and writes up to four record files: the added records (keys only in the
// subsequent input), the deleted records (keys only in the original), one
// changed-key record per key whose other fields differ, numbered with an
// 8-digit change sequence number, and one change record per differing
// field of such a key.
//
// Every output record points into the inputs' buffers: nothing is copied.
// Handles, tables and the compiled filters live until the program ends.
#pragma once

#include "recfile/qelta.h"
#include "rectool/open.h"

namespace recdiff {

// One input: its handle, its compiled filter (NULL: every record; a record
// it rejects takes no part in the comparison) and its binds of the key
// fields in key-list order.
typedef struct input_qelta {
  const char *qelta_name;
  qelta_t *qelta;
  void *filter;
  qelta_bind_t **key_bind_tbl;
} input_qelta_t;

// The added or the deleted output (qelta NULL when it is not wanted): its
// binds of the key fields (which only prove that its layout has them) and
// its field map from its source input, no_source_field for a field the
// source lacks.
typedef struct output_qelta {
  const char *qelta_name;
  qelta_t *qelta;
  qelta_bind_t **key_bind_tbl;
  unsigned short *map_tbl;
} output_qelta_t;

// The one change record, bound by name to the change-data output's
// fields "change_seq_nbr", "field_name", "original_value" and
// "subsequent_value".
typedef struct change_data {
  char *change_seq_nbr;
  char *field_name;
  char *original_value;
  char *subsequent_value;
  size_t change_seq_nbr_len;
  size_t field_name_len;
  size_t original_value_len;
  size_t subsequent_value_len;
} change_data_t;

// Digits of a change sequence number, zero-padded.
constexpr int change_seq_nbr_digits = 8;

// The line of the messages about the inputs and filter files, and the
// outputs' files.
constexpr int input_line = 153;

// The change sequence: how many changed keys have been numbered, and the
// number of the latest as its 8-digit text.
typedef struct change_seq {
  unsigned long cnt;
  char text[24];
} change_seq_t;

// Everything one run works on, from the command line to the closing of
// the outputs; main hands each phase the parts it needs.
typedef struct diff_run {
  // The command line.
  char *original_qelta_name;
  char *subsequent_qelta_name;
  char *added_qelta_name;
  char *deleted_qelta_name;
  char *key_qelta_name;
  char *change_data_qelta_name;
  char *original_filter_file_name;
  char *subsequent_filter_file_name;
  char *key_fields;
  qelta_tag_t *qelta_tag_tbl;
  unsigned short qelta_tag_tbl_cnt;
  // The key list.
  char **key_field_tbl;
  unsigned short key_cnt;
  // Every record file through files: no output may be a file the run
  // reads or another output's, and the outputs are emptied only once
  // every check has passed.
  rectool::run_files files;
  input_qelta_t original;
  input_qelta_t subsequent;
  output_qelta_t added;
  output_qelta_t deleted;
  // The changed-key output (NULL without -c), its field map from the
  // original and its "change_seq_nbr" bind.
  qelta_t *key_qelta;
  unsigned short *key_map_tbl;
  qelta_bind_t *seq_bind;
  // The field pairs compared; the change-data output (NULL without -l) and
  // its change record.
  qelta_bind_t **non_key_bind_tbl;
  qelta_t *change_data_qelta;
  change_data_t *change_data;
} diff_run_t;

// Command line (args.cpp). Every out-parameter is cleared first; names
// point into argv. 0, or -1 after the message and, where the fault is the
// command line's shape, the usage text.
int get_args(int argc, char *const *argv, char **original_qelta_name,
             char **subsequent_qelta_name, char **added_qelta_name,
             char **deleted_qelta_name, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, char **key_fields,
             char **original_filter_file_name,
             char **subsequent_filter_file_name, char **key_qelta_name,
             char **change_data_qelta_name);
void usage(const char *program_name);
// The -k names split at every comma, in the order given: 1 to 65535 of
// them. 0, or -1 after a message.
int parse_key_list(char ***key_field_tbl, unsigned short *key_cnt,
                   const char *key_fields);

// Opening (open.cpp), every record file through the run's files (so that
// no output is a file the run reads or another output's, and the outputs
// are emptied only by files->truncate_outputs) with one buffer of four I/O
// blocks. Each gives 0, or -1 with *qelta NULL after a message.
// No name: no output, and success. Otherwise the output is opened with
// its refusal at line.
int open_output_qelta(rectool::run_files *files, qelta_t **qelta,
                      const char *qelta_name, qelta_tag_t *qelta_tag_tbl,
                      unsigned short qelta_tag_tbl_cnt, int line);
// Opens an input, binds its key fields and loads and compiles its filter
// file (may be NULL; registered in files as the run starts) against it.
int prepare_input_qelta(rectool::run_files *files, input_qelta_t *input_qelta,
                        qelta_tag_t *qelta_tag_tbl,
                        unsigned short qelta_tag_tbl_cnt, char **key_field_tbl,
                        unsigned short key_cnt, const char *filter_file_name);
// Opens the change-data output with the change record bound to its four
// fields, and points *ret_cd at that record. No name: no output, *ret_cd
// untouched.
int open_change_data_qelta(rectool::run_files *files, change_data_t **ret_cd,
                           qelta_t **qelta, const char *qelta_name,
                           qelta_tag_t *qelta_tag_tbl,
                           unsigned short qelta_tag_tbl_cnt);

// Exit codes of main, one per phase.
enum {
  Exit_ok = 0,
  Exit_command_line = 5,
  Exit_key_list = 10,
  Exit_original_input = 15,
  Exit_subsequent_input = 20,
  Exit_open_added = 25,
  Exit_added_keys = 30,
  Exit_added_map = 35,
  Exit_open_deleted = 40,
  Exit_deleted_keys = 45,
  Exit_deleted_map = 50,
  Exit_open_key = 55,
  Exit_key_map = 60,
  Exit_field_pairs = 65,
  Exit_open_change_data = 70,
  Exit_diff = 75,
  Exit_close_added = 80,
  Exit_close_deleted = 85,
  Exit_close_key = 90,
  Exit_close_change_data = 95,
};

// The outputs' logical names (NULL: not wanted).
typedef struct output_names {
  const char *added;
  const char *deleted;
  const char *key;
  const char *change_data;
} output_names_t;

// The line of the messages about an output, by the exit code of the phase
// that opens it: (157) added, (161) deleted, (165) changed keys, (169)
// change data.
int output_line(int open_exit_code);

// Refuses, before any output is opened, an output whose data file is a
// file the run reads (registered in files), and two outputs that would
// write one file. Exit_ok, or the exit code of the phase that opens the
// output at fault (its name unknown included), after a message.
int check_output_files(rectool::run_files *files, const output_names_t *names,
                       qelta_tag_t *qelta_tag_tbl,
                       unsigned short qelta_tag_tbl_cnt);

// The exit codes of the three steps that prepare the added or the deleted
// output.
typedef struct output_exits {
  int open; // opening it
  int keys; // finding every key field in its layout
  int map;  // mapping its fields from its source's
} output_exits_t;

// Opens the added or deleted output, requires its layout to define the key
// fields and maps its fields from source's. Exit_ok (also without a name),
// or the exit code of the failing step.
int prepare_output_qelta(rectool::run_files *files,
                         output_qelta_t *output_qelta,
                         const input_qelta_t *source, char **key_field_tbl,
                         unsigned short key_cnt, qelta_tag_t *qelta_tag_tbl,
                         unsigned short qelta_tag_tbl_cnt,
                         output_exits_t exits);

// Checks the outputs' files (check_output_files), then opens and prepares
// the added and the deleted output and opens the changed-key output with
// its field map from the original, in that order (the change-data output
// is opened later, by open_change_data_qelta). Exit_ok, or the exit code
// of the failing step.
int prepare_outputs(diff_run_t *run);

// Closing (close.cpp). Closes every open output in the order they were
// opened. Exit_ok, or the exit code of the first that fails to close.
int close_outputs(diff_run_t *run);

// Comparison (compare.cpp).
// One entry per field of the original layout (source_bind, in layout
// order): the subsequent input's bind of the same name (sorted_bind), or
// NULL for a field the subsequent layout lacks or a key field. 0, or -1
// after a report.
int assign_non_key_bind(qelta_bind_t ***ret_non_key_bind_tbl,
                        qelta_bind_t *source_bind,
                        unsigned short source_bind_cnt, char **key_tbl,
                        unsigned short key_cnt, qelta_bind_t **sorted_bind,
                        unsigned short sorted_bind_cnt);
// Numbers the next changed key: seq->cnt + 1 as 8 digits into seq->text.
// 0, or -1 after (126) when the number needs more digits.
int next_change_seq_nbr(change_seq_t *seq);
// Compares the current original record (bind, bind_cnt) with the current
// subsequent one field pair by field pair; *cmp_result 1 when any pair
// differs, else 0. At the first difference the key is numbered through
// seq; with the change-data output open, one change record is written per
// differing field, in the original layout's order. 0, or -1 after a
// report.
int compare_non_key_data(int *cmp_result, change_data_t *change_data,
                         qelta_t *change_data_qelta, qelta_bind_t *bind,
                         unsigned short bind_cnt,
                         qelta_bind_t **non_key_bind_tbl, change_seq_t *seq);

// The merge (diff.cpp).
// Points every output bind at the value of the input bind that map_tbl
// names for it, or at the empty value for no_source_field.
void copy_input_to_output(qelta_bind_t *output, qelta_bind_t *input,
                          unsigned short *map_tbl, unsigned short map_tbl_cnt);
// The changed-key output's own "change_seq_nbr" field (NULL without that
// output), which takes each changed key's number. 0, or -1 after a
// report.
int find_change_seq_bind(qelta_bind_t **seq_bind, qelta_t *key_qelta);
// An input's filter as the merge reads the input: a record that filter
// rejects is passed over as if the file lacked it, and a failed
// evaluation is reported as (line) failed_text error text "].\n".
typedef struct input_filter {
  void *filter; // NULL: every record
  int line;
  const char *failed_text;
} input_filter_t;
// The next record of qelta that filter accepts (any record without one);
// at the normal end of input *end_flag becomes 1. 0, or -1 after the
// library's report or filter's.
int read_next_record(int *end_flag, qelta_t *qelta,
                     const input_filter_t *filter = nullptr);
// Writes input's current record through map_tbl to output (when there is
// one), then reads on as read_next_record does.
int write_and_advance(int *end_flag, qelta_t *output, qelta_t *input,
                      unsigned short *map_tbl,
                      const input_filter_t *filter = nullptr);
// Reads both inputs once through, classifying each key and writing what
// the open outputs take; a record whose key is lower than its input's
// record before it ends the merge with a message naming the input.
// seq_bind is find_change_seq_bind's result for key_qelta.
// changed_key_cnt is the number of changed keys
// already numbered (0 for a run; the tests of the number's limit start
// higher). 0, or -1 after a report.
int diff_records(input_qelta_t *original_qelta, input_qelta_t *subsequent_qelta,
                 output_qelta_t *added_qelta, output_qelta_t *deleted_qelta,
                 qelta_t *key_qelta, qelta_bind_t *seq_bind,
                 change_data_t *change_data, qelta_t *change_data_qelta,
                 unsigned short *key_map_tbl, unsigned short key_field_tbl_cnt,
                 qelta_bind_t **non_key_bind_tbl,
                 unsigned long changed_key_cnt = 0);

} // namespace recdiff
