// The record-file library: a record file is named by a logical name that
// "qelta.cfg" (found along CFGPATH) resolves to its separators, its field
// layout and its data file path. A qelta_t handle reads or writes its
// records through one buffer; fields are bound by name without regard to
// case, and values pass by pointer and length without copying.
//
// Ownership: a handle points at the name and field names of the
// qelta_cfg_t it was opened from, so that record must outlive it. Values
// bound on reading point into the handle's buffer and change on the next
// qelta_read.
#pragma once

#include <cstddef>
#include <string>

#include <zlib.h>

#include "util/whole_read.h"

// One record file's description from "qelta.cfg". Nothing frees it.
typedef struct qelta_cfg_s {
  char *qelta_name;
  char field_separator; // 0: none (variable-length records)
  char record_separator;
  char separator_escape; // 0: none
  char *record_layout_path;
  char **field;
  unsigned short field_cnt;
  char *data_file_path; // may still hold path tags
} qelta_cfg_t;

// One field binding: where the value pointer and its length live.
// field_length NULL: the value is NUL-terminated (no length stored on
// reading; strlen on writing).
typedef struct qelta_bind {
  const char *field_name;
  char **field_buffer;
  size_t *field_length;
} qelta_bind_t;

// One path tag: every occurrence of tag in the data file path becomes
// value. The strings are the caller's.
typedef struct qelta_tag {
  char *tag;
  char *value;
} qelta_tag_t;

// A fixed underlying type: a caller may pass any value, which the open
// refuses.
typedef enum qelta_open_mode : int {
  Qelta_trunc = 0,
  Qelta_append = 1,
} qelta_open_mode_t;

typedef enum qelta_format {
  Qelta_ascii = 0,
  Qelta_zipped = 1,
} qelta_format_t;

typedef enum qelta_record_type {
  Qelta_delimited = 0,
  Qelta_variable_length = 1,
} qelta_record_type_t;

typedef enum qelta_parse {
  Qelta_parse_failure = 0,
  Qelta_end_of_field = 1,
  Qelta_end_of_record = 2,
  Qelta_record_incomplete = 3,
} qelta_parse_t;

// What a failed read found wrong with the data, named in the line that
// follows the read failure's report: the data ends inside a gzip member;
// the bytes after the last whole member are no member (of a regular file
// all of them, of other data those read so far); the data ends inside a
// variable-length record.
typedef enum qelta_damage {
  Qelta_damage_none = 0,
  Qelta_damage_cut_member,
  Qelta_damage_after_member,
  Qelta_damage_after_member_read,
  Qelta_damage_cut_record,
} qelta_damage_t;

typedef enum qelta_error {
  Qelta_ok = 0,
  Qelta_open_failure = 1,
  Qelta_io_failure = 2,
  Qelta_partial_record = 3,
  Qelta_end_of_file = 4,
  Qelta_all_data_processed = 5,
  Qelta_compression_failure = 6,
  Qelta_all_records_rejected = 7,
} qelta_error_t;

// The three separators, passed by value to the parse and format functions.
typedef struct qelta_rec {
  char field_separator;
  char record_separator;
  char separator_escape;
} qelta_rec_t;

// One node of a buffer's fixed two-node state ring.
typedef struct qelta_state {
  int state;
  struct qelta_state *next;
} qelta_state_t;

typedef struct qelta_buffer {
  unsigned short buffer_ndx;
  char last_buffer; // 'Y' once no more data follows
  unsigned long record_cnt;
  char *buffer_area; // buffer_length + 4 bytes
  char *buffer_area_end;
  char *buf_ptr;
  char *buf_ptr_end;
  qelta_state_t *state;
  struct qelta_buffer *next;
} qelta_buffer_t;

typedef struct qelta qelta_t;

typedef qelta_parse_t (*qelta_parse_func_t)(char **buf_ptr, size_t *length,
                                            qelta_rec_t separators);
typedef int (*qelta_failure_func_t)(qelta_t *qelta, unsigned short count);
typedef int (*qelta_format_str_func_t)(char **buf_ptr, const char *buf_ptr_end,
                                       const char **value,
                                       qelta_rec_t separators);
typedef int (*qelta_format_func_t)(char **buf_ptr, const char *buf_ptr_end,
                                   const char **value, size_t *value_length,
                                   qelta_rec_t separators);
typedef int (*qelta_overflow_func_t)(const char **buf_ptr_end,
                                     const char *buffer, size_t buffer_len,
                                     qelta_rec_t separators);
typedef int (*qelta_buffer_func_t)(qelta_t *qelta);
// 0 when every value of the record to be written can be written so that it
// reads back, or -1 after a message naming the first that cannot.
typedef int (*qelta_record_check_func_t)(qelta_t *qelta);

// An open record file. Tools read bind, bind_cnt, sorted_bind and error,
// and may set the bound slots; every other member is the library's.
struct qelta {
  const char *qelta_name;
  char *file_name; // after tag substitution; "-" is stdin or stdout
  unsigned long record_cnt;
  unsigned long char_cnt; // uncompressed bytes of the current gzip member
  unsigned long rejected_cnt;
  qelta_rec_t separators;
  qelta_bind_t *bind;
  unsigned short bind_cnt;
  qelta_bind_t **sorted_bind;
  qelta_buffer_t *buffer_base;
  qelta_buffer_t *io_buffer;
  qelta_buffer_t *app_buffer;
  char *overflow;
  size_t overflow_len;
  size_t overflow_size;
  size_t append_overflow_len;
  qelta_bind_t *overflow_bind;
  char *start_of_record;
  unsigned short overflow_field_ndx;
  unsigned char saved_len;
  char saved_len_set;
  unsigned char *zipped_buffer;
  z_stream *zstream;
  unsigned long crc;
  size_t buffer_length;
  size_t io_block_length;
  unsigned short io_block_cnt;
  int fd;
  qelta_format_t format;
  qelta_record_type_t record_type;
  qelta_error_t error;
  qelta_parse_func_t parse_func;
  qelta_failure_func_t failure_func;
  qelta_format_str_func_t format_str_func;
  qelta_format_func_t format_func;
  qelta_overflow_func_t overflow_func;
  qelta_buffer_func_t buffer_func;
  qelta_open_mode_t open_mode;
  // Writing a delimited file with a blank separator: the check of every
  // record before it is formatted; NULL for every other handle.
  qelta_record_check_func_t record_check_func;
  // The layout file's path as configured (the qelta_cfg_t's, not copied).
  const char *record_layout_path;
  // Reading gzip: compressed bytes read so far, members whose header was
  // read, and the offset in the file of the current member's header.
  unsigned long zipped_read_cnt;
  unsigned long member_cnt;
  unsigned long member_offset;
  // Set by a failed read: what was wrong, and for the two after-member
  // kinds the number of bytes after the last whole member.
  qelta_damage_t damage;
  unsigned long damage_cnt;
  // Reading a pipe or FIFO: what a read took of a packet beyond the room
  // it was given (see util/whole_read.h); no spare for any other file.
  packet_spare packet;
};

// One field of a record held in memory: a NUL-terminated value and its
// length without the NUL.
typedef struct field {
  char *value;
  size_t length;
} field_t;

// Looks file_reference up in "qelta.cfg" along CFGPATH and fills cfg.
int qelta_cfg(qelta_cfg_t *cfg, const char *file_reference);
// The layout file that a configured layout path names, as messages show
// it: the path itself when it holds a "/", else the first file of that
// name along CFGPATH (the one that was read), or the path when there is
// none. Searches the directories: for messages only.
std::string qelta_layout_file(const char *record_layout_path);

// Opens the data file that cfg describes, its path with the tags
// substituted in table order ("-": standard input), for reading: a name
// ending in ".gz" is read as gzip members, the separators choose delimited
// or variable-length records. Needs cfg filled by qelta_cfg (the handle
// points at its strings, which must outlive it), bind and bind_cnt both
// empty (the layout's binds, each with value and length slots of the
// handle's own) or program binds whose every name is a layout field (the
// other fields are read into slots of the handle's own), and blocks and
// buffers above 0 (the buffer holds blocks_per_buffer_cnt I/O blocks of
// the file system's size; only the first of buffer_cnt buffers is used).
// Returns the new handle, the caller's to close with qelta_read_close, or
// NULL after a message (bad arguments, a bind the layout lacks, a path
// too long, a file that cannot be opened, a bad gzip header), with every
// descriptor it opened closed and everything it allocated freed.
qelta_t *qelta_read_open(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                         unsigned short bind_cnt, const qelta_tag_t *tag_tbl,
                         unsigned short tag_cnt,
                         unsigned short blocks_per_buffer_cnt,
                         unsigned short buffer_cnt);
// Opens the data file that cfg describes for writing, as qelta_read_open
// opens it for reading ("-": standard output, never truncated): created
// when missing, and truncated (Qelta_trunc) or appended to (Qelta_append);
// a ".gz" name gets a new gzip member, whose header waits in the handle
// until its first buffer is written out. Layout fields without a program bind
// are written empty. Returns the new handle, the caller's to close with
// qelta_write_close, or NULL after a message (as for reading, or an
// unknown mode), nothing written and the descriptor closed; a file the
// open created or truncated stays so.
qelta_t *qelta_write_open(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                          unsigned short bind_cnt, const qelta_tag_t *tag_tbl,
                          unsigned short tag_cnt,
                          unsigned short blocks_per_buffer_cnt,
                          unsigned short buffer_cnt,
                          qelta_open_mode_t open_mode);
// The same on a descriptor that the caller opened for writing on the data
// file that cfg and the tags name: nothing is opened, created, truncated
// or moved; what is written goes where the descriptor writes (opened
// with O_APPEND, at the file's end). The handle takes fd over: the close
// closes it, and so does a failed open.
qelta_t *qelta_write_open_fd(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                             unsigned short bind_cnt,
                             const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                             unsigned short blocks_per_buffer_cnt,
                             unsigned short buffer_cnt,
                             qelta_open_mode_t open_mode, int fd);
// Opens path (not "-") for writing at its end (O_APPEND, O_CLOEXEC),
// creating it when it is missing. The create is exclusive, so that
// *made tells whether this open made the file, whatever other processes
// do at the same time; a path that ends in a dangling symbolic link is
// followed to the file the link names, which the create makes there:
// *made_path is the path of the file made (path itself, or the link's
// target). Nothing is emptied. 0 with *fd, or -1 after unix_error (73)
// "open() failed" and (74) "Failed to open file [" path "] for
// writing.\n", as qelta_write_open reports it.
int qelta_open_data_file(int *fd, bool *made, std::string *made_path,
                         const char *path);
// 0 with the next record's values bound, or -1: error ==
// Qelta_all_data_processed is the normal end of input.
int qelta_read(qelta_t *qelta);
// Formats the record held by the handle's bound values into its buffer; a
// full buffer is handed to the writer. 0, or -1 after a message: a value
// the file's separators cannot hold, or a failed write (after which every
// later call returns -1). A failed record is not counted and the file is
// incomplete: the caller ends its run. A null handle aborts.
int qelta_write(qelta_t *qelta);
// Closes the file and frees the handle and everything it allocated; the
// handle must not be used again. 0, or -1 after a message when the close
// failed (the handle is freed all the same).
int qelta_read_close(qelta_t *qelta);
// Whether the handle was opened by qelta_write_open (else by
// qelta_read_open).
bool qelta_is_output(const qelta_t *qelta);
// Flushes the last buffer, even after an earlier failure, so that the file
// holds every record that was completely formatted; then closes the file
// and frees the handle as qelta_read_close does. 0, or -1 after a message
// when the flush or the close failed.
int qelta_write_close(qelta_t *qelta);

// Field binding: strcasecmp of the names of two qelta_bind_t ** entries.
int qelta_bind_field_name_cmp(const void *x, const void *y);
// The bind named field_name (without regard to case) in a table of binds
// sorted by qelta_bind_field_name_cmp, such as a handle's sorted_bind with
// its bind_cnt; NULL when the table has none. A binary search, silent.
qelta_bind_t *qelta_find_bind(qelta_bind_t *const *sorted_bind,
                              unsigned short bind_cnt, const char *field_name);
int _qelta_alloc_bind_fields(qelta_bind_t *bind_tbl,
                             unsigned short bind_tbl_cnt);

// Path tags.
// The data file path that opening cfg with these tags would use: a new
// string the caller frees, or NULL after a message (a path too long).
char *qelta_data_path(const qelta_cfg_t *cfg, const qelta_tag_t *tag_tbl,
                      unsigned short tag_cnt);
// A tag table starts empty (NULL, 0) and grows only through these two
// functions (table_reserve): its room is implied by its count.
// Adds the tag of a -t value "%" x "=" value (the value may be empty) to
// the table. Needs a writable tag_str that outlives the table: its "=" is
// overwritten with a NUL, and the entry points at its tag and value.
// 0, or -1 after a message (a malformed value, a 65536th tag, no memory)
// with the table as it was.
int cmd_line_parse_tag(qelta_tag_t **qelta_tag_tbl,
                       unsigned short *qelta_tag_tbl_cnt, char *tag_str);
// Appends the add_cnt entries of add_tbl (the strings are shared, not
// copied) after the table's. 0 (also for none to add), or -1 after a
// message (more than 65535 tags in all, no memory) with the table as it
// was.
int append_tag(qelta_tag_t **tag_tbl, unsigned short *tag_cnt,
               const qelta_tag_t *add_tbl, unsigned short add_cnt);
// Whether a table of tag_cnt tags can take add_cnt more: its count is an
// unsigned short, so it holds at most 65535. Silent, for a caller that
// refuses in words of its own before the two functions above would.
bool qelta_tag_room(unsigned short tag_cnt, unsigned long add_cnt);

// Field maps, key tables, key comparison and the record table.
// A field map's entry for a field that its source layout lacks: the field
// takes the empty value.
constexpr unsigned short no_source_field = 0xFFFF;
// A new table (the caller's to free) of one entry per bind of to_bind, in
// its order: the index in from_bind of the bind of the same name (without
// regard to case, looked up in from_sorted_bind), or no_source_field. Needs
// to_bind_cnt above 0 and from_sorted_bind sorted as a handle's. 0, or -1
// after unix_error (no memory) with *map_ndx_tbl NULL.
int map_qelta_field_names(unsigned short **map_ndx_tbl, qelta_bind_t *to_bind,
                          unsigned short to_bind_cnt, qelta_bind_t *from_bind,
                          qelta_bind_t **from_sorted_bind,
                          unsigned short from_bind_cnt);
// A new table (the caller's to free) of the index in bind_tbl of each
// named key field, in key order, looked up in sorted_bind. 0, or -1 with
// *ret_key_ndx_tbl NULL after (60) "Key field [" name "] was not defined
// as a Qelta field.\n" for the first name the layout lacks, or after
// unix_error (no memory).
int assign_field_offset(unsigned short **ret_key_ndx_tbl, char **key_tbl,
                        unsigned short key_cnt, qelta_bind_t *bind_tbl,
                        qelta_bind_t **sorted_bind, unsigned short bind_cnt);
// The same as assign_field_offset, the table holding each key field's
// bind (in the handle's bind table) instead of its index, and the message
// at line (58).
int assign_field_bind(qelta_bind_t ***ret_key_bind_tbl, char **key_tbl,
                      unsigned short key_cnt, qelta_bind_t **sorted_bind,
                      unsigned short bind_cnt);
// Compares the current values of two records' key fields, key by key, as
// counted bytes (strnncmp: bytes as unsigned, a prefix before the longer
// value): the first non-zero result, or 0 when all cnt keys are equal.
// Needs every bind's length slot. Silent unless tracing.
int compare_bind(const qelta_bind_t **lhs_bind, const qelta_bind_t **rhs_bind,
                 unsigned short cnt);
// Makes slot n of the record table (and of the size table, when sizes is
// not NULL) exist, NULL (0), keeping slots 0 to n-1: called before storing
// record n, for n = 0, 1, 2, ... in turn, on tables that start NULL and
// grow only through here.
int alloc_record(field_t ***rec, size_t **sizes, unsigned long n);
