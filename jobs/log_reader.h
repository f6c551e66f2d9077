// Reading the recovery log back: the end records of one job, which decide
// what a restart skips, and the torn end that a write of records which did
// not finish can have left at the end of the log, which is cut off.
#pragma once

#include <cstddef>
#include <functional>
#include <sys/types.h>

// One end record of this job that may make a restart skip a partition.
typedef struct completed {
  char *step_name;
  char *slice_text; // NULL when the record's partition field is empty
  int exit_code;    // 0 to 255
} completed_t;

// Whether the step named step_name counts exit_code (0 to 255) as
// success, as the job's control file says; empty: only 0 does, as it does
// for every step.
typedef std::function<bool(const char *step_name, int exit_code)>
    ended_well_t;

// The end records read back, in log order. Each step_name is malloc'ed
// with its slice_text behind it; rows grows by util/alloc.h's table_reserve.
struct completed_table {
  completed_t *rows = nullptr;
  unsigned long cnt = 0;

  // false after unix_error (185) "realloc() failed".
  bool append(const completed_t &rec);
  // Frees what a read-back that failed had gathered.
  void discard();
};

// A last line without its newline that read_log_back took for the trace
// of a write of records that did not finish.
struct log_torn_end {
  unsigned long line_no = 0; // 0: the log ends with a newline, or is empty
  std::size_t bytes = 0;     // the line's bytes, NULs included
  off_t size = 0;            // the log's size as read
  // The words that end the report of the start of a record: whether its
  // partition runs again. NULL when the line is NUL bytes alone.
  const char *fate = nullptr;
};

// Reads the log open on fd (named path in messages) from its start
// through pread, so that the descriptor's offset, which the step processes
// share, stays where it is. Appends to *table the end records of job_name
// of processes that reached their program and were not ended by a signal.
// A whole line that is no record (empty, with a NUL byte, too long, ending
// in a carriage return, with fewer than eight fields, an action not S or
// E, or an end record of this job whose exit code is not 0 to 255)
// refuses the log. A last line without its newline is set in *torn when a
// write that did not finish can have left it: the start of a record as
// log_layout lays it out (on the first line, at least its first field),
// then NUL bytes, either part possibly empty; any other such line refuses
// the log. Its fate says that its partition runs again unless an end
// record read before shows that it ended well, as ended_well counts it.
// 0, or -1 after a message.
int read_log_back(int fd, const char *path, const char *job_name,
                  const ended_well_t &ended_well, completed_table *table,
                  log_torn_end *torn);

// Cuts torn off the end of the log named path through writer_fd, the file
// read opened for writing, and reports the cut. Nothing is cut when
// other_file (the name leads to another file by now, or to none) or when
// the file has grown since it was read; writer_fd is -1 then, or when it
// could not be opened (errno says why). 0, or -1 after a message.
int cut_torn_end(const char *path, const log_torn_end &torn, int writer_fd,
                 bool other_file);

// "Failed to open file [path]." with the system error: a log that cannot
// be opened or read from.
void report_cannot_read(const char *path);
