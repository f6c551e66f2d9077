// A step's children: each forked to wait at the start barrier of its
// batch, then to open its standard files and execute its program; and the
// reports that every child of the step sends the runner over one socket
// pair. Functions that return int give 0 (or a pid), or -1 after a
// message.
#pragma once

#include <functional>
#include <sys/types.h>

#include "std_file.h"

// The release pipe of the batch being started, and the report socket pair
// of the step.
typedef struct start_barrier {
  int release[2]; // the batch being started; -1 between batches
  int report[2];  // [0] the runner's, [1] the children's; -1 when closed
} start_barrier_t;

// A standard file a child opened: a regular file's identity, which the
// processes started after it check theirs against.
typedef struct opened_file {
  int regular; // 0: none, or not a regular file
  dev_t dev;
  ino_t ino;
} opened_file_t;

// What a child reports, once: with err 0 once it has opened its stdout
// and stderr files (when it has either), with the descriptor of its
// stderr file attached; else the errno of a failure before its program
// ran. A child sends its report before it can end.
typedef struct child_report {
  int pid;
  int err; // 0: the files it opened; else the errno of the failure
  opened_file_t opened[Std_file_cnt]; // with err 0: its stdout and stderr
} child_report_t;

// Makes the report socket pair (close-on-exec, above 2).
int open_child_reports(start_barrier_t *barrier);
// Makes the release pipe of a new batch (close-on-exec, above 2).
int open_start_barrier(start_barrier_t *barrier);
// Lets count held children go and closes the release pipe. On -1 the
// children not let go end at the barrier.
int release_start_barrier(start_barrier_t *barrier, unsigned long count);
// Closes the release pipe without a byte: the held children end there.
void cancel_start_barrier(start_barrier_t *barrier);
// Closes everything the barrier holds.
void close_start_barrier(start_barrier_t *barrier);
// Reads the reports waiting, without blocking, and calls got for each with
// the descriptor it carried (close-on-exec, above 2; -1 for none), which
// got then owns, and for one sent that did not come the errno of why
// (EMFILE: the kernel dropped it, the runner having none free), else 0.
// On -1 no report is read after it.
int read_child_reports(
    start_barrier_t *barrier,
    const std::function<void(const child_report_t &report, int fd,
                             int fd_errno)> &got);

// Forks a child that waits at the barrier, then opens its files and
// executes args; the child's pid. The child's failures before its program
// runs are reported on its standard error (the runner's, before the
// step's stderr file is in place) and to the runner. Each file that it
// opens for writing is handed to may_write before anything empties or
// writes it: false (after a message) fails the child there. The runner
// must be single-threaded (child.cpp says why).
typedef std::function<bool(std_file_t which, const char *name, int fd)>
    may_write_t;
int exec_proc(char **args, char **env_var, const char *stdin_name,
              const char *stdout_name, const char *stderr_name,
              const start_barrier_t *barrier, const may_write_t &may_write);
