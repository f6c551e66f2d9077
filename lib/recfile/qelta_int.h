// Functions internal to the record-file library that one of its source
// files calls in another: opening chooses the parse, format, refill and
// flush functions that the reading, writing and gzip files define.
#pragma once

#include "recfile/qelta.h"

// Configuration and layout (qelta_cfg.cpp).
int _qelta_parse_separator(char *separator, const char *entry);

// Handle, open and close (qelta_open.cpp).
int _qelta_set_refill_buffer_func(qelta_t *qelta);
qelta_format_t _qelta_identify_format(const char *fname);
void _qelta_free(qelta_t *qelta);

// Binding (qelta_bind.cpp).
int _qelta_bind(qelta_bind_t **cfg_bind, unsigned short cfg_bind_cnt,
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

// Variable-length records (qelta_varrec.cpp).
int _qelta_var_field_failure(qelta_t *qelta, unsigned short field_ndx);
int _qelta_var_rec_refill_ascii_buffer(qelta_t *qelta);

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
                                    const char **value,
                                    qelta_rec_t separators);
int _qelta_flush_ascii_buffer(qelta_t *qelta);

// Gzip members (qelta_gzip.cpp).
int _qelta_allocate_zipped_stream(qelta_t *qelta, char read_write_flag);
void _qelta_write_gz_header(qelta_t *qelta);
int _qelta_flush_zipped_buffer(qelta_t *qelta);
int zip_init(qelta_t *qelta);
int _qelta_refill_zipped_buffer(qelta_t *qelta);
int _qelta_var_rec_refill_zipped_buffer(qelta_t *qelta);
