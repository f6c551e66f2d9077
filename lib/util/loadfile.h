// Reading small files whole: a script (control or filter file, "-" for
// standard input) into one string without its comment lines, or a text
// file into a table of lines.
#pragma once

#include <cstddef>
#include <cstdio>

// How read_text_line ended.
enum text_line_end {
  Text_line_newline, // a line ending with its newline
  Text_line_last,    // the file's last line, which has no newline
  Text_line_long,    // size - 1 bytes without a newline: the line is longer
  Text_line_eof,     // the end of the file, before any byte
  Text_line_error,   // a read error (errno set; not reported)
};
// Reads one line of fptr into buf as fgets does (at most size - 1 bytes,
// up to and including a newline, then a NUL), and counts the bytes read
// into *len, NUL bytes inside the line included, so that a caller can
// tell a NUL byte from the line's end. A last line without its newline is
// a line, as Unix tools read it.
text_line_end read_text_line(char *buf, size_t size, FILE *fptr, size_t *len);

// Reads fname ("-": standard input) into a malloc'ed NUL-terminated
// *script of *script_len bytes (NULs in it included), without the lines
// that begin with comment (0: keep every line). 0, or -1 (reported) with
// *script NULL and *script_len 0; errno is EPROTOTYPE after (274), the
// refusal of a socket that sends messages (util/whole_read.h).
int load_script_file(char **script, size_t *script_len, const char *fname,
                     char comment);
// Copies input into a new *script without the lines that begin with
// comment, each dropped together with its newline. 0, or -1 (reported).
int strip_comments(char **script, size_t *script_len, const char *input,
                   size_t input_len, char comment, char newline);
// Appends the lines of fname, without their newlines, as strdup'ed strings
// to the caller's malloc'ed table and count. A line must fit a 1024-byte
// buffer with its newline (the last line may lack it) and hold no NUL
// byte. 0, or -1 (reported, naming the file and line) with the lines read
// so far kept and counted.
int load_text_file(char ***text_tbl, unsigned long *text_tbl_cnt,
                   const char *fname);
// Checks one line read into a buffer of size bytes and removes its
// newline; -1 (reported) for an empty read or a line without a newline.
int check_text_line(char *line, int size);
// Grows the table to index + 1 slots and stores a copy of line at index.
int append_text_line(char ***text_tbl, unsigned long index, const char *line);
