// The recovery log as the job runner sees it: one object that locks the
// log, reads the end records of this job back at start to decide what a
// restart skips, and appends one record per process start and end; the
// specified functions are adapters over it and the writer. The record's
// bytes are laid out in log_record.h, read back by log_reader.h and
// written by log_writer.h.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "log_reader.h"

// What recovery_log_file::lock found.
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

// The recovery log of one run: the file that -l names, which the runner
// locks, reads back and appends to; without a name, a descriptor that only
// takes records. The object owns every descriptor that it opens and no
// other.
//
// A named log is held through two descriptors, each opened once: the
// file's own, read-only and left open across exec, which holds the lock
// and reads the log back; and the writer, write-only with O_APPEND and
// O_SYNC, close-on-exec, which every cut and every record goes through. The
// writer is opened by name when first needed and kept only when it is the
// file locked or read back.
class recovery_log_file {
public:
  // The log that name leads to. NULL: no log file; records go to
  // records_fd (standard error unless given), which stays the caller's.
  explicit recovery_log_file(const char *name,
                             int records_fd = STDERR_FILENO);
  ~recovery_log_file();
  recovery_log_file(const recovery_log_file &) = delete;
  recovery_log_file &operator=(const recovery_log_file &) = delete;

  // Makes this run the only one on the log: an exclusive flock on the
  // file, taken before the log is read back and held until the runner and
  // every process it started have ended. A log that exists must be a
  // regular file: anything else (a pipe, a terminal, a directory, a
  // device) is refused before it is opened. A missing log is made (mode
  // 0664 less the umask) with its writer opened at once, which the run can
  // do whatever the umask; a lock that fails after making it removes it.
  log_lock_t lock();
  // The descriptor that holds the lock, above 2 and left open across
  // exec, which the runner counts among the job's own files; -1 before
  // lock or without a log name.
  int lock_fd() const { return file_fd_; }
  // Reads the end records of job_name from the log into a sorted table,
  // through the locked descriptor (without a lock, the file the name
  // leads to), as read_log_back reads them; a torn end that it finds is
  // cut off through the writer. A missing log or no log name gives an
  // empty table. 0, or -1 after a message.
  int read_back(completed_t **ret_completed, unsigned long *ret_completed_cnt,
                const char *job_name, const ended_well_t &ended_well = {});
  // Readies the appends: the descriptor that records go to, or -1 after a
  // message. Records go to the file locked and read back, which a restart
  // reads, never to another that has taken its name by the time the
  // writer is opened (here, or for a cut).
  int open_appends();
  // Appends whole records in a single write (a write cut short is carried
  // on until they are whole). 0, or -1 after a message naming the system
  // error and, for a named log, the log; the part of a record that a
  // failed write left at the end of a named log is cut off again.
  int append(const char *records, std::size_t len) const;
  // Whether the log's name still leads to the file locked: one removed,
  // renamed or replaced while the job runs would take records that no
  // restart with that name reads. Asked before each start. true without a
  // log name or a lock; false after a message, said once (lost() from
  // then on).
  bool still_named();
  bool lost() const { return lost_; }

private:
  enum class writer { open, other_file, failed };
  writer open_writer();
  bool writer_reported(writer opened) const;
  bool open_made_writer(mode_t mode);

  std::string name_;
  bool named_ = false;
  int file_fd_ = -1;   // the file locked or read back
  int writer_fd_ = -1; // cuts and appends
  int records_fd_;     // where append writes: the writer, or the caller's
  bool lost_ = false;  // the name has been found leading elsewhere
};

// The descriptor to append records to: 2 without a log name; else the log
// opened for synchronous appends (made when missing), which the caller
// then owns. -1 after a message.
int open_log_file(const char *recovery_log);

// Appends one record to fd in a single write (a write cut short is carried
// on until the record is whole). exit_code and signal may be NULL (empty
// fields). 0, or -1 after a message naming the system error.
int write_log_record(int fd, const char *job_name, const char *step_name,
                     const char *slice_text, int pid, char action_code,
                     const int *exit_code, const int *signal);
// Records gathered to go to the log together: one write call, so one disk
// flush, for all of them. The buffer keeps its room between batches.
typedef struct log_batch {
  const recovery_log_file *log; // opened for appends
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
// Appends the batch's records to its log in a single write, as
// recovery_log_file::append does, and empties the batch. 0 (an empty
// batch writes nothing), or -1 (after a message; once a batch has failed,
// its later writes are dropped and give -1 without one).
int write_log_batch(log_batch_t *batch);
// The end records of exec_job_name in the log that the name leads to, as
// recovery_log_file::read_back reads them (without a lock).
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
