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
#include <string>
#include <vector>

// A fixed underlying type: -1 (a reported failure) is a value too.
typedef enum readstat : int {
  Read_ok = 0,
  Read_eof = 100,
  Read_err = 200,
} readstat_t;

// Reads the next record into field[0..num_of_fields-1]; counts every line
// in *line_no. A line with the wrong field count is reported and skipped.
// Read_ok, Read_eof, or -1 (reported).
readstat_t cfg_read(const char **field, unsigned short num_of_fields,
                    unsigned long *line_no, char delim, FILE *fptr,
                    const char *file_path);
// cfg_read for callers that must not go on past a bad line: a line with the
// wrong field count is reported as cfg_read does, then Read_err is returned
// (*line_no is that line's number, and field[0], when num_of_fields > 0,
// holds its first field without escapes). Reading may continue after it.
// A line that ends with a carriage return is refused (reported, -1).
readstat_t cfg_read_strict(const char **field, unsigned short num_of_fields,
                           unsigned long *line_no, char delim, FILE *fptr,
                           const char *file_path);
// One line into buf, without its newline (the file's last line may lack
// it): Read_ok, Read_err for an empty or "#" line, Read_eof, or -1 for a
// read error, a line longer than size - 2 bytes (reported, followed by a
// line naming file_path) or a line holding a NUL byte (reported).
readstat_t get_rec(char *buf, size_t size, unsigned long line_no, FILE *fptr,
                   const char *file_path);
// Cuts line at unescaped delimiters into field[]; -1 (reported) when the
// field count differs from num_of_fields.
int split_cfg_fields(const char **field, unsigned short num_of_fields,
                     char *line, unsigned long line_no, char delim, char escape,
                     const char *file_path);
// Writes the line that follows a message about the entry on line line_no
// of the control file file_path, naming them: (msg_line) "That entry is
// line " line_no " of control file [" file_path "].\n"
void put_entry_line(int msg_line, unsigned long line_no, const char *file_path);
// Writes the refusal of line line_no of the text file file_path for ending
// with a carriage return (a line end written as "\r\n"): (msg_line) "line "
// line_no " of file [" file_path "] ends with a carriage return; lines
// must end with a newline alone.\n"
void put_carriage_return(int msg_line, unsigned long line_no,
                         const char *file_path);
// Removes the escape character in front of each delimiter in the fields.
void strip_escape(char **field, unsigned short num_of_fields, char delim,
                  char escape);

// Finds the first record whose first field equals key (without regard to
// case) in the first file named fname, along the ':'-separated directories
// of env_path_var, that holds it. Read_ok found; Read_eof not in the last
// file tried; Read_err variable or file missing; -1 failure (reported: a
// read error, a file that exists but cannot be opened, or a rejected line
// whose first field is the key, or the key's record on a line that ends
// with a carriage return).
readstat_t cfg_lookup(const char **field, unsigned short num_of_fields,
                      char delim, const char *fname, const char *env_path_var,
                      const char *key);
// The lookup in one directory entry (dir, dir_len bytes, not terminated).
readstat_t cfg_lookup_dir(const char **field, unsigned short num_of_fields,
                          char delim, const char *fname, const char *key,
                          const char *dir, size_t dir_len);

// Opens fname for reading: as given when it holds a "/", else in the first
// directory of env_path_var that has it. NULL when absent or on failure
// (reported); the caller closes the stream.
FILE *cfg_open(const char *fname, const char *env_path_var);
// Opens dir/fname into *fptr. 0 opened; -1 not there (missing, or the path
// is too long), so the search goes on; -2 the file exists but cannot be
// opened (reported), so the search stops.
int cfg_open_dir(FILE **fptr, const char *dir, size_t dir_len,
                 const char *fname, size_t fname_len);

// The regular files named fname that a search along env_path_var finds, in
// search order: fname itself when it holds a "/", else dir/fname for every
// directory of the variable that has one. cfg_open opens the first;
// cfg_lookup reads them in turn until one holds its key. Reports nothing:
// an empty result when there are none or the variable is not set.
std::vector<std::string> cfg_find_all(const char *fname,
                                      const char *env_path_var);
