// The recovery log as the job runner sees it: opening it for synchronous
// appends, writing one record per process start and end, and reading the
// end records of this job back at start to decide what a restart skips.
// The record itself is described in log_record.h.
#pragma once

#include <string>

// One end record of this job that may make a restart skip a partition.
typedef struct completed {
  char *step_name;
  char *slice_text; // NULL when the record's partition field is empty
  int exit_code;    // 0 to 255
} completed_t;

// What lock_log_file found.
typedef enum log_lock {
  Log_locked,          // the lock is this run's (or there is no log)
  Log_lock_unreadable, // the log exists but cannot be opened (reported)
  Log_lock_refused,    // held elsewhere, or the log cannot be created or
                       // locked (reported)
} log_lock_t;

// Refuses a recovery log that is the runner's own standard output or
// error (jobrun -l j.log >> j.log 2>&1): its lines would come between the
// records, and no restart could read the log back. Called before the
// runner writes anything. The message goes to whichever of the two is not
// the log, or nowhere when both are. 0, or -1 when the log is one of them.
int check_log_not_runner_output(const char *recovery_log);
// Makes this run the only one on the recovery log: an exclusive flock on
// the log file (created when missing), taken before the log is read back
// and held until the runner and every process it started have ended; the
// log is read back (and a torn end cut off) through this descriptor. A
// log that exists must be a regular file: anything else (a pipe, a
// terminal, a directory, a device) is refused before it is opened. The
// descriptor, *lock_fd (above 2; -1 without a log name), is the one the
// runner leaves open across exec, so that each step process, and whatever
// that starts, keeps the lock after the runner itself is gone.
log_lock_t lock_log_file(int *lock_fd, const char *recovery_log);
// The descriptor to append records to: 2 without a log name; else the log
// opened for synchronous appends. -1 after a message. The messages about
// writes to this descriptor name the log.
int open_log_file(const char *recovery_log);
// Appends one record in a single write (a write cut short is carried on
// until the record is whole). exit_code and signal may be NULL (empty
// fields). 0, or -1 after a message naming the system error and, for the
// log that open_log_file opened, the log; the part of a record that a
// failed write left at the end of a regular file is cut off again.
int write_log_record(int fd, const char *job_name, const char *step_name,
                     const char *slice_text, int pid, char action_code,
                     const int *exit_code, const int *signal);
// The same with the exit and signal fields given as text (NULL: empty).
int write_log_record_text(int fd, const char *job_name, const char *step_name,
                          const char *slice_text, int pid, char action_code,
                          const char *exit_text, const char *signal_text);
// Records gathered to go to the log together: one write call, so one disk
// flush, for all of them. The buffer keeps its room between batches.
typedef struct log_batch {
  int fd; // the log, as open_log_file gave it
  std::string records;
  // A write has failed: nothing more is written, so that no record can
  // follow one that the failed write may have left cut short.
  bool failed = false;
} log_batch_t;
// Adds one record to the batch without writing it. exit_text and
// signal_text may be NULL (empty fields).
void add_log_record(log_batch_t *batch, const char *job_name,
                    const char *step_name, const char *slice_text, int pid,
                    char action_code, const char *exit_text,
                    const char *signal_text);
// Writes the batch's records in a single write, as write_log_record
// writes one, and empties the batch. 0 (an empty batch writes nothing), or
// -1 (after a message; once a batch has failed, its later writes are
// dropped and give -1 without one).
int write_log_batch(log_batch_t *batch);
// Reads the end records of exec_job_name from the log into a sorted table.
// A missing log or no log name gives an empty table. A last line without
// its newline that a write of records that did not finish can have left
// (a full disk, a size limit, a crash: the start of a record, NUL bytes)
// is reported and cut off the log, and its partition runs again; any
// other such line, or a line ending in a carriage return, refuses the
// file, which stays as it is. 0, or -1 after a message.
int load_completed(completed_t **ret_completed,
                   unsigned long *ret_completed_cnt, const char *recovery_log,
                   const char *exec_job_name);
// By step name, then partition text (NULL first).
int completed_cmp(const void *x, const void *y);
// Sets *completed_successful_flag when an end record of this step and
// partition has an exit code that the step counts as success.
int completed_status(int *completed_successful_flag,
                     const completed_t *completed, unsigned long completed_cnt,
                     const char *slice_text, const char *step_name,
                     const unsigned char *successful_exit_code);
