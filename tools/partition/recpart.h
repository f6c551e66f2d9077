// The partition tool: splits one record file into one output record file
// per partition, chosen by a hash of one field's value over a number of
// slots or by the range of that value among the bounds of a range file.
// Every output shares one logical name; its data file path differs only
// in the output partition tag, which the partition's value replaces.
#pragma once

#include "recfile/qelta.h"
#include "rectool/open.h"

namespace recpart {

// Command line (args.cpp). Every out-parameter is cleared first; names
// point into argv. 0, or -1 after a message (and the usage text where the
// fault is the command line's shape rather than a malformed tag).
int get_args(int argc, char *const *argv, char **input_qelta_name,
             char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt,
             qelta_tag_t **input_qelta_tag_tbl,
             unsigned short *input_qelta_tag_tbl_cnt,
             qelta_tag_t **output_qelta_tag_tbl,
             unsigned short *output_qelta_tag_tbl_cnt,
             char **output_partition_tag, char **filter_file_name,
             char **partition_field_name, unsigned short *hash_slot_cnt,
             char **range_partition_file);
void usage(const char *program_name);

// The hash slot count given to -h: the leading decimal integer of text,
// or 0 (no count) when there is none or it lies outside 0 to 65535.
unsigned short parse_hash_slot_cnt(const char *text);

// Range partitions (range.cpp). The table holds one lower bound per
// partition, sorted ascending in byte order; partition i takes every key k
// with bound[i] <= k < bound[i + 1].
int load_range_partition_file(char ***divvy_text,
                              unsigned short *divvy_text_cnt,
                              const char *divvy_fname);
int find_partition(unsigned short *partition_ndx, const char *key,
                   char **divvy_tbl, unsigned short divvy_tbl_cnt);
// strcmp (bytes as unsigned) of the texts that two char * entries hold.
int divvy_cmp(const void *x, const void *y);

// The input (input.cpp): opened with the -u tags then the -t tags;
// *key_field receives the partition field's value slot.
int open_input(rectool::run_files *files, qelta_t **qelta, char ***key_field,
               qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
               qelta_tag_t *input_qelta_tag_tbl,
               unsigned short input_qelta_tag_tbl_cnt, int thread_input_flag,
               const char *qelta_name, const char *partition_field_name);

// The outputs (output.cpp).
// Output tag table: the partition entry (tag and value both the -p text
// until a partition's value is set), then the -v tags, then the -t tags.
int assign_output_tags(qelta_tag_t **tag_tbl, unsigned short *tag_cnt,
                       qelta_tag_t *output_qelta_tag_tbl,
                       unsigned short output_qelta_tag_tbl_cnt,
                       qelta_tag_t *qelta_tag_tbl,
                       unsigned short qelta_tag_tbl_cnt,
                       const char *output_partition_tag);
// Points every output bind whose field the input also has at the input
// bind's value and length slots. Both tables are sorted by field name.
int map_bind(qelta_bind_t **output_sorted_bind, unsigned short output_cnt,
             qelta_bind_t **input_sorted_bind, unsigned short input_cnt);
// Substitutes every partition's value into the output data file path and
// refuses the run when two partitions would write one file (the same path
// text, or two texts leading to one file) or when a partition would write
// a file the run reads (registered in files: the input, the filter and
// range files, the configuration), standard output by its descriptor; the
// partitions are then registered in files as its outputs, partition i's
// number in files being output_number[i] (divvy_text_cnt entries). 0, or
// -1 after a message. Opens nothing.
int check_output_paths(rectool::run_files *files, const qelta_cfg_t *output_cfg,
                       qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                       char **divvy_text, unsigned short divvy_text_cnt,
                       size_t *output_number);

// Everything the record loop and the closing phase work on.
typedef struct partition_run {
  qelta_t *input;
  char **key_field;  // the input's value slot of the partition field
  void *filter;      // compiled input filter, or NULL
  int range_flag;    // 1: range partitions, 0: hash slots
  char **divvy_text; // partition values in partition order
  unsigned short divvy_text_cnt;
  const qelta_cfg_t *output_cfg;
  const char *output_partition_tag; // the -p text
  qelta_tag_t *tag_tbl;             // output tag table, partition entry first
  unsigned short tag_cnt;
  int thread_output_flag;
  qelta_t **output; // one per partition, NULL until opened
  // The run's files, which hold every partition's file from before the
  // first record (made or opened, locked, not emptied), and each
  // partition's number among their outputs.
  rectool::run_files *files;
  size_t *output_number;
} partition_run_t;

// Preparing the run (prepare.cpp), in the order main calls it.
// The partition values: hash_slot_cnt numbered slots or, when
// range_partition_file is given, its bounds (range_flag set). Exit_ok, or
// Exit_hash_values or Exit_range_file after a message.
int load_partition_values(partition_run_t *run, unsigned short hash_slot_cnt,
                          const char *range_partition_file);
// The output's configuration, which serves every partition, and the
// tables of one entry per partition (output, output_number). Exit_ok, or
// Exit_output_cfg or Exit_output_table after a message.
int prepare_output_tables(partition_run_t *run, const char *output_qelta_name);
// Compiles the filter file (NULL: no filter) against the input into
// run->filter. 0, or -1 after (102) "where_compile_file() failed ["
// text "].\n" and the line (104) that names the file.
int compile_input_filter(partition_run_t *run, const char *filter_file_name);
// Before any output is opened (and so truncated): registers the output's
// configuration as files the run reads (the filter and range files are
// registered as the run starts), refuses two partitions on one file and a
// partition on a file the run reads (check_output_paths), then holds
// every partition's file (hold_outputs). 0, or -1 after a message.
int hold_partition_files(partition_run_t *run, const char *output_qelta_name);

// Makes or opens every partition's file and locks it against other runs,
// emptying none: a partition that another run is writing refuses the run
// before anything is changed. 0, or -1 after a message.
int hold_outputs(partition_run_t *run);
// Opens partition_ndx's output on its held file, which is emptied now,
// with the partition entry of the tag table set to the partition's value.
qelta_t *open_partition_output(partition_run_t *run,
                               unsigned short partition_ndx,
                               unsigned short blocks_per_buffer_cnt,
                               unsigned short buffer_cnt);
// Reads the input to its end, writing each record that passes the filter
// to its partition's output (opened on its first record). 0 when reading
// ended (the caller checks how), else the exit code of the failing step.
int partition_records(partition_run_t *run);
// Creates the files of partitions that received no record, then closes
// every output in partition order. 0, or the exit code of the failure.
int close_outputs(partition_run_t *run);

// The line of the refusal of a partition on a file the run reads, by its
// path before it is opened and by the file opened once it is.
constexpr int output_clash_line = 141;

// Exit codes of main, one per phase.
enum {
  Exit_ok = 0,
  Exit_command_line = 5,
  Exit_open_input = 10,
  Exit_hash_values = 15,
  Exit_range_file = 20,
  Exit_output_cfg = 25,
  Exit_output_table = 30,
  Exit_filter_compile = 35,
  Exit_output_tags = 40,
  Exit_filter_eval = 45,
  Exit_below_lowest_bound = 50,
  Exit_open_output = 55,
  Exit_write = 60,
  Exit_read = 65,
  Exit_create_empty = 70,
  Exit_close_output = 75,
};

} // namespace recpart
