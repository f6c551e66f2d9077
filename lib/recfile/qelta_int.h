// Functions internal to the record-file library that one of its source
// files calls in another: opening chooses the parse, format, refill and
// flush functions that the reading, writing and gzip files define.
#pragma once

#include "recfile/qelta.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <cstdio>
#include <sys/types.h>

// Configuration and layout (qelta_cfg.cpp).
int _qelta_cfg_assign(qelta_cfg_t *cfg, const char *name,
                      const char *field_separator, const char *record_separator,
                      const char *separator_escape, const char *layout_path,
                      const char *data_file_path);
int _qelta_parse_separator(char *separator, const char *entry);
// layout_path is the configured path of the file that fptr reads, named
// in the lines that follow its messages (a name without "/" as found along
// CFGPATH). field_line, when given, receives a table (malloc) of the line
// number of each name, for the check of repeated names.
int _qelta_read_registry_field_file(char ***field, unsigned short *field_cnt,
                                    FILE *fptr, const char *layout_path,
                                    unsigned short **field_line = nullptr);
// layout_path, when given, is named in a line after the warning.
void _qelta_parse_registry_field_rec(char **field_name, char *rec,
                                     unsigned short rec_no,
                                     const char *layout_path = nullptr);
int _qelta_skip_spaces(char **rec);
int _qelta_parse_registry_field(char **rec);
void _qelta_cfg_print(const qelta_cfg_t *cfg);

// Handle, open and close (qelta_open.cpp). _qelta_free releases with free()
// every buffer area, zipped_buffer, zstream (after the close has ended it),
// the bind tables, the ring, overflow, the packet spare, file_name and the
// handle.
int _qelta_vdate_rwopen_args(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                             unsigned short bind_cnt,
                             unsigned short blocks_per_buffer_cnt,
                             unsigned short buffer_cnt);
qelta_t *_qelta_construct(const qelta_cfg_t *cfg, const qelta_bind_t *bind,
                          unsigned short bind_cnt, const qelta_tag_t *tag_tbl,
                          unsigned short tag_cnt,
                          unsigned short blocks_per_buffer_cnt,
                          unsigned short buffer_cnt,
                          const qelta_state_t *state);
qelta_buffer_t *_qelta_create_buffers(unsigned short buffer_cnt,
                                      const qelta_state_t *state);
int _qelta_read_open_file(qelta_t *qelta);
int _qelta_write_open_file(qelta_t *qelta);
int _qelta_allocate_buffer(qelta_t *qelta, const char *fname);
int _qelta_set_refill_buffer_func(qelta_t *qelta);
qelta_format_t _qelta_identify_format(const char *fname);
void _qelta_free(qelta_t *qelta);

// Binding (qelta_bind.cpp). _qelta_build_binds makes a handle's bind table,
// its private slots and its name-sorted pointers from the configuration's
// field names, then binds the program's binds onto them.
int _qelta_bind(qelta_bind_t **cfg_bind, unsigned short cfg_bind_cnt,
                const qelta_bind_t *bind, unsigned short bind_cnt);
int _qelta_build_binds(qelta_t *qelta, const qelta_cfg_t *cfg,
                       const qelta_bind_t *bind, unsigned short bind_cnt);

// Path tags (qelta_tag.cpp).
char *_qelta_sub_tags(const char *data_file_path, const qelta_tag_t *tag_tbl,
                      unsigned short tag_cnt);

// Reading delimited records (qelta_read.cpp).
qelta_parse_t _qelta_parse_field(char **buf_ptr, size_t *length,
                                 qelta_rec_t separators);
qelta_parse_t _qelta_parse_escaped_field(char **buf_ptr, size_t *length,
                                         qelta_rec_t separators);
int _qelta_overflow(const char **buf_ptr_end, const char *buffer,
                    size_t buffer_len, qelta_rec_t separators);
int _qelta_escaped_overflow(const char **buf_ptr_end, const char *buffer,
                            size_t buffer_len, qelta_rec_t separators);
int _qelta_refill_ascii_buffer(qelta_t *qelta);
int _qelta_resize_overflow(char **overflow, size_t *overflow_size,
                           size_t needed);
int _qelta_parse_record_failure(qelta_t *qelta, unsigned short count);
// Fills [dst, dst + len) with the data that follows: the count, short only
// at the end of the data, or -1 after a failure (error set).
typedef long (*qelta_fill_t)(qelta_t *qelta, char *dst, size_t len);
// Reads from the data file until len bytes are in or the file ends: the
// count, or -1 after unix_error(fail_line) with error Qelta_io_failure.
long _qelta_read_fd(qelta_t *qelta, char *dst, size_t len, int fail_line);
// The delimited refill of both formats: carried bytes, then fill's data;
// a record longer than the buffer is gathered in the overflow area. The
// line number is that of the message given when that area cannot grow.
int _qelta_refill_delimited(qelta_t *qelta, qelta_fill_t fill,
                            int too_long_line);

// Variable-length records (qelta_varrec.cpp).
int _qelta_var_field_failure(qelta_t *qelta, unsigned short field_ndx);
int _qelta_var_rec_refill_ascii_buffer(qelta_t *qelta);
int _qelta_process_variable_record(qelta_t *qelta, qelta_buffer_t *buffer);
qelta_parse_t _qelta_get_var_record(qelta_t *qelta);

// Writing (qelta_write.cpp).
int _qelta_format_field(char **buf_ptr, const char *buf_ptr_end,
                        const char **value, size_t *value_length,
                        qelta_rec_t separators);
int _qelta_format_str_field(char **buf_ptr, const char *buf_ptr_end,
                            const char **value, qelta_rec_t separators);
int _qelta_format_escaped_field(char **buf_ptr, const char *buf_ptr_end,
                                const char **value, size_t *value_length,
                                qelta_rec_t separators);
int _qelta_format_escaped_str_field(char **buf_ptr, const char *buf_ptr_end,
                                    const char **value, qelta_rec_t separators);
int _qelta_flush_ascii_buffer(qelta_t *qelta);
int _qelta_advance_buffer(qelta_t *qelta, qelta_buffer_t *buffer);
// Writes the line that follows the report of a failed write or close of an
// output, naming its data file and logical name: the write messages
// themselves name no file.
void _qelta_put_write_failure(const qelta_t *qelta);
int _qelta_process_delimited_record(qelta_t *qelta, qelta_buffer_t *buffer);
int _qelta_copy_field_to_buffer(qelta_t *qelta, const char *value,
                                const size_t *value_length);
// The record checks of a file with a blank separator, without and with an
// escape character: a blank cannot stand in for a separator inside a
// value, nor for a value's last escape character, where a blank is itself
// a separator.
int _qelta_check_blank_record(qelta_t *qelta);
int _qelta_check_escaped_blank_record(qelta_t *qelta);

// Gzip members (qelta_gzip.cpp).
int _qelta_allocate_zipped_stream(qelta_t *qelta, char read_write_flag);
void _qelta_write_gz_header(qelta_t *qelta);
int _qelta_flush_zipped_buffer(qelta_t *qelta);
int zip_init(qelta_t *qelta);
int _qelta_refill_zipped_buffer(qelta_t *qelta);
int _qelta_var_rec_refill_zipped_buffer(qelta_t *qelta);
int _qelta_read_gz_file(qelta_t *qelta);
// Whether an existing gzip data file of size bytes, open for reading on
// fd, ends with whole members: every member from the last that this
// library began (from the first when it began none) to the end inflates
// and matches its trailer. 1 when they do, 0 when they do not, -1 after a
// failed read (errno set). Silent.
int _qelta_gz_tail_whole(int fd, off_t size);
void _qelta_pack_le32(unsigned char *buf, unsigned long value);
unsigned long _qelta_unpack_le32(const unsigned char *buf);
