// Reading small files whole: a script (control or filter file, "-" for
// standard input) into one string without its comment lines, or a text
// file into a table of lines.
#pragma once

#include <cstddef>

int load_script_file(char **script, size_t *script_len, const char *fname,
                     char comment);
int strip_comments(char **script, size_t *script_len, char *input,
                   size_t input_len, char comment, char newline);
int load_text_file(char ***text_tbl, unsigned long *text_tbl_cnt,
                   const char *fname);
int check_text_line(char *line, int size);
int append_text_line(char ***text_tbl, unsigned long index, const char *line);
