// The unique tool: reads one record file whose records are grouped on a
// list of key fields and writes, for every run of adjacent records with
// equal key values, the last record of the run, mapped into the output
// layout by field name. An input filter removes records before they take
// part in runs; an output filter decides whether a run's record is
// written. The input's order is never checked: runs are only adjacent
// records.
//
// The tool opens its files, compiles its filters and writes through the
// record-tool skeleton (rectool::); it keeps the pending record of the
// current run in a saved record of its own, because the input's values die
// at the next read.
#pragma once

#include <cstddef>

#include "recfile/qelta.h"

namespace recuniq {

// Command line (args.cpp). Every out-parameter is cleared first; names
// point into argv. 0, or -1 after a message (with the usage text for a
// missing or unknown option, without it for a malformed -t value).
int get_args(int argc, char *const *argv, const char **input_qelta_name,
             const char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt,
             const char **input_filter_file_name,
             const char **output_filter_file_name, char **unique_key);
void usage(const char *program_name);

// The -k list (keys.cpp): field names separated by commas, from 1 to 65535
// of them (an empty name between two commas counts; the input refuses it
// later). 0 with the malloc'ed table, or -1 after a message.
int parse_unique_key(char ***key_tbl, unsigned short *key_tbl_cnt,
                     char *unique_key);

// The saved record (record.cpp): a saved record of rectool/saved_record.h
// with one field per input field, in input layout order.

// Copies the current values of the bind_cnt input binds into the saved
// record (rectool::save_record). 0, or -1 after a failed allocation (the
// saved record is then left as it was).
int copy_record(field_t **rec, size_t *rec_size, const qelta_bind_t *bind,
                unsigned short bind_cnt);
// The sum of the current value lengths of bind_cnt binds.
size_t sum_field_length(const qelta_bind_t *bind, unsigned short bind_cnt);
// The key slots of the saved record: key_cnt pointers, or NULL after -1.
int alloc_record_key(field_t ***rec_key, size_t key_cnt);
// Points key slot k at the field of rec whose index is key bind k's
// position in input_bind_tbl.
void assign_field_key(field_t **key_field_tbl, field_t *rec,
                      qelta_bind_t **key_bind_tbl, unsigned short key_cnt,
                      qelta_bind_t *input_bind_tbl);
// 0 when each saved key value has the length and bytes of the current
// value of its key bind, else the first non-zero strnncmp result.
int compare_field_bind(const field_t **field, const qelta_bind_t **bind_key,
                       unsigned short key_cnt);
// Points every output bind at the saved value that field_ndx_tbl maps it
// to, or at the empty value for no_source_field. No byte is copied: the
// output record is valid until the next save. Unlike the skeleton's
// function of this name, the values come from the saved record, not from
// input binds.
void copy_record_to_bind(qelta_bind_t *bind, const field_t *rec,
                         const unsigned short *field_ndx_tbl,
                         unsigned short bind_cnt);

// The read loop (process.cpp): reads the input to its end and writes the
// last passing record of every run of equal keys through the output
// filter. The pending record is written at the end of input, and also
// before a read failure is reported. 0, or -1 after a message.
int process_file(qelta_t *output_qelta, qelta_t *input_qelta,
                 qelta_bind_t **key_bind_tbl, unsigned short key_cnt,
                 unsigned short *field_ndx_tbl, void *input_filter,
                 void *output_filter);

// Exit codes of main, one per phase.
enum {
  Exit_ok = 0,
  Exit_command_line = 5,
  Exit_key_list = 10,
  Exit_open_input = 20,
  Exit_open_output = 30,
  Exit_key_fields = 35,
  Exit_field_map = 40,
  Exit_filter_compile = 55,
  Exit_process = 60,
  Exit_close_output = 70,
};

} // namespace recuniq
