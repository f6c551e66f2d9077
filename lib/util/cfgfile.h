// Configuration-record files: one record per line, fields separated by a
// delimiter (backslash escapes it), "#" lines and empty lines skipped.
// cfg_lookup finds a record by its first field in a file searched along
// the directories of an environment variable; cfg_open opens a file along
// such a directory list.
//
// The fields handed back point into one static line buffer shared by every
// read of the process: they stay valid until the next cfg_read.
#pragma once

#include <cstddef>
#include <cstdio>

typedef enum readstat {
  Read_ok = 0,
  Read_eof = 100,
  Read_err = 200,
} readstat_t;

// Reads the next record into field[0..num_of_fields-1]; counts every line
// in *line_no. Read_ok, Read_eof, or -1 (reported).
readstat_t cfg_read(const char **field, unsigned short num_of_fields,
                    unsigned long *line_no, char delim, FILE *fptr,
                    const char *file_path);
readstat_t get_rec(char *buf, size_t size, unsigned long line_no, FILE *fptr,
                   const char *file_path);
int split_cfg_fields(const char **field, unsigned short num_of_fields,
                     char *line, unsigned long line_no, char delim, char escape,
                     const char *file_path);
void strip_escape(char **field, unsigned short num_of_fields, char delim,
                  char escape);

readstat_t cfg_lookup(const char **field, unsigned short num_of_fields,
                      char delim, const char *fname, const char *env_path_var,
                      const char *key);
readstat_t cfg_lookup_dir(const char **field, unsigned short num_of_fields,
                          char delim, const char *fname, const char *key,
                          const char *dir, size_t dir_len);

FILE *cfg_open(const char *fname, const char *env_path_var);
int cfg_open_dir(FILE **fptr, const char *dir, size_t dir_len,
                 const char *fname, size_t fname_len);
