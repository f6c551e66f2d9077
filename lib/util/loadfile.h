// Reading small files whole: a script (control or filter file, "-" for
// standard input) into one string without its comment lines, or a text
// file into a table of lines.
#pragma once

#include <cstddef>

// Reads fname ("-": standard input) into a malloc'ed NUL-terminated
// *script of *script_len bytes (NULs in it included), without the lines
// that begin with comment (0: keep every line). 0, or -1 (reported) with
// *script NULL and *script_len 0.
int load_script_file(char **script, size_t *script_len, const char *fname,
                     char comment);
// Copies input into a new *script without the lines that begin with
// comment, each dropped together with its newline. 0, or -1 (reported).
int strip_comments(char **script, size_t *script_len, char *input,
                   size_t input_len, char comment, char newline);
// Appends the lines of fname, without their newlines, as strdup'ed strings
// to the caller's malloc'ed table and count. Every line must end with a
// newline and fit a 1024-byte buffer. 0, or -1 (reported) with the lines
// read so far kept and counted.
int load_text_file(char ***text_tbl, unsigned long *text_tbl_cnt,
                   const char *fname);
// Checks one line read into a buffer of size bytes and removes its
// newline; -1 (reported) for an empty read or a line without a newline.
int check_text_line(char *line, int size);
// Grows the table to index + 1 slots and stores a copy of line at index.
int append_text_line(char ***text_tbl, unsigned long index, const char *line);
