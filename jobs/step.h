// Running one step: its partitions, one child process per partition (at
// most max_processes at a time), the tokens %n and %s in arguments,
// environment strings and file names, and the start and end records of
// every process.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

#include "control_file.h"
#include "recovery_log.h"

class job_own_files;

// A process's standard files.
typedef enum std_file { Std_in, Std_out, Std_err, Std_file_cnt } std_file_t;

// Where a process of a step is in its run. A partition that the recovery
// log shows ended well is Proc_ended from the start and never runs.
typedef enum proc_state {
  Proc_pending, // to be started
  Proc_held,    // forked, waiting at the start barrier for its start record
  Proc_running, // let go: running the step's command
  Proc_ended,   // reaped, its end record made
  Proc_state_cnt
} proc_state_t;

typedef struct proc {
  int pid;          // 0 until started
  char **args;      // NULL-terminated, tokens replaced; NULL once ended
  char **env_var;   // NULL-terminated, or NULL
  int status;       // -1 while running; then the exit code (1 for a signal)
  int signal;       // the signal that ended the process, or 0
  int stderr_fd;    // the process's standard-error file, as the process
                    // opened it and sent it; 2 until then, or without one
  int pidfd;        // readable once the process has ended; -1 without one
  char *slice_text; // the partition text, or NULL without partitions
  int partition_ndx;
  struct proc *prev;
  struct proc *next;
  int noexec; // the child failed before its program ran
  char *stderr_name; // the standard-error file while running, or NULL
  proc_state_t state;
} proc_t;

// The start barrier of the processes started together, and the reports
// of the step's children.
//
// Each child of a batch waits on the batch's release pipe until the start
// records of the batch are written (and, on a log opened with O_SYNC, on
// disk), so that no process runs the step's command, opens its files or
// writes its STARTED line before its start record is in the log. One byte
// lets one child go; the end of the pipe without one (the records could
// not be written, or the runner died) ends the child before it has done
// anything.
//
// Every child of the step reports over one socket pair: a child_report_t
// with err 0 once it has opened its stdout and stderr files (when it has
// either), with the identity of each and the descriptor of its
// standard-error file attached, and one with the errno of a failure
// before its program ran. A child sends its reports before it can end, so
// a runner that has reaped a child finds every report of it waiting.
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

typedef struct child_report {
  int pid;
  int err; // 0: the files it opened; else the errno of the failure
  opened_file_t opened[Std_file_cnt]; // with err 0: its stdout and stderr
} child_report_t;

// Makes the report socket pair (close-on-exec, above 2). 0, or -1 after a
// message.
int open_child_reports(start_barrier_t *barrier);
// Makes the release pipe of a new batch (close-on-exec, above 2). 0, or -1
// after a message.
int open_start_barrier(start_barrier_t *barrier);
// Lets count held children go and closes the release pipe. 0, or -1 after
// a message (the children not let go end at the barrier).
int release_start_barrier(start_barrier_t *barrier, unsigned long count);
// Closes the release pipe without a byte: the held children end there.
void cancel_start_barrier(start_barrier_t *barrier);
// Closes everything the barrier holds.
void close_start_barrier(start_barrier_t *barrier);
// Reads the reports waiting, without blocking, and calls got for each with
// the descriptor it carried (close-on-exec, above 2; -1 for none), which
// got then owns, and for one sent that did not come the errno of why
// (EMFILE: the kernel dropped it, the runner having none free), else 0.
// 0, or -1 after a message (no report is read after it).
int read_child_reports(
    start_barrier_t *barrier,
    const std::function<void(const child_report_t &report, int fd,
                             int fd_errno)> &got);

// Forks a child that waits at the barrier, then opens its files and
// executes args; the child's pid, or -1 after a message. The child's
// failures before its program runs are reported on its standard error
// (the runner's, before the step's stderr file is in place) and to the
// runner. Each file that it opens for writing is handed to may_write
// before anything empties or writes it: false (after a message) fails the
// child there.
//
// Between fork and exec the child builds its messages with std::string
// and writes them through stdio, which may take the allocator's and
// stdio's locks. That is safe only because the runner is single-threaded:
// no other thread can hold one of those locks at the fork, leaving it
// locked for ever in the child. A runner that started threads would have
// to make the child's side async-signal-safe first.
typedef std::function<bool(std_file_t which, const char *name, int fd)>
    may_write_t;
int exec_proc(char **args, char **env_var, const char *stdin_name,
              const char *stdout_name, const char *stderr_name,
              const start_barrier_t *barrier, const may_write_t &may_write);

// What every step of a job runs with.
typedef struct job_run {
  const char *job_name;
  recovery_log_file *log; // opened for appends
  const completed_t *completed;
  unsigned long completed_cnt;
} job_run_t;

// Runs the step; 0 when it succeeded, -1 when it failed or an error was
// reported. Children it started are always reaped and logged before it
// returns (unless waiting itself fails).
int process_step(step_t *step, const completed_t *completed,
                 unsigned long completed_cnt, int log_fd, const char *job_name);
// The same with the step's partition texts already read (divvy_text NULL
// for a step without partitions), so that the caller can check the step's
// files against the very texts that it runs. The texts are the run's: it
// frees them. Each process checks the files it opens for writing against
// own, the job's own files and the step's (NULL: none), to which the run
// adds the files that each process opened.
int process_step(step_t *step, char **divvy_text, unsigned short divvy_text_cnt,
                 const job_run_t &job, job_own_files *own = nullptr);

// Follows a message about a failure of the step (of its partition
// slice_text, when not NULL) that names neither: (214) "That was
// [partition [P] of ]step [S], which begins on line L of control file
// [F].\n".
void put_step_note(const step_t *step, const char *slice_text);

// Partition texts of divvy_fname: a count of 1 to 65534 gives the numbers
// 0 to n-1 zero-padded to one width; anything else names a partition file
// of one text a line.
int get_divvy_text(char ***divvy_text, unsigned short *divvy_text_cnt,
                   const char *divvy_fname);
// Frees a table that get_divvy_text made (NULL: nothing).
void free_divvy_text(char **divvy_text, unsigned short divvy_text_cnt);
// divvy_fname with its environment references expanded: a count of
// partitions in *count (and *file_name empty), or the name of a partition
// file in *file_name (and *count 0). 0, or -1 after a message.
int expand_divvy_fname(std::string *file_name, unsigned short *count,
                       const char *divvy_fname);
int load_divvy_file(char ***divvy_text, unsigned short *divvy_text_cnt,
                    const char *divvy_fname);
int make_divvy_numbers(char ***divvy_text, unsigned short *divvy_text_cnt,
                       unsigned short count);

// A table of count cleared processes, each pending and without
// descriptors (stderr_fd 2, pidfd -1); NULL after a message.
proc_t *alloc_proc_tbl(unsigned short count);
// Links the processes still to run (those the log does not show ended
// successfully) into proc_list, in partition order.
int set_proc_list(proc_t **proc_list, unsigned short *proc_list_cnt,
                  proc_t *proc_tbl, const completed_t *completed,
                  unsigned long completed_cnt, char **divvy_text,
                  unsigned short divvy_text_cnt, const char *step_name,
                  const unsigned char *successful_exit_code);
void unlink_proc(proc_t **proc_list, proc_t *proc);
int proc_cmp(const void *x, const void *y);

// Tokens: %n the partition index, %s the partition text.
int assign_exec_args(char ***result_arg, char ***result_env_var,
                     char **exec_arg, unsigned short exec_arg_cnt,
                     char **env_var, unsigned short env_var_cnt,
                     const char *slice_text, unsigned short proc_ndx);
// Frees a NULL-terminated table that assign_exec_args made (NULL:
// nothing).
void free_exec_args(char **args);
int assign_fname(char **result, const char *configured_name,
                 unsigned short proc_ndx, unsigned short divvy_text_cnt,
                 const char *slice_text);
// The text that %s takes in partition ndx: its partition text, or, in a
// step without partitions (divvy_text NULL), "%s" itself, so that %s stays
// as written.
const char *token_text(char **divvy_text, unsigned short ndx);
// The name that the step gives standard file which, as written, or NULL.
const char *std_fname(const step_t *step, std_file_t which);
// The name of standard file which as the process of partition ndx opens
// it (the one process of a step without partitions: divvy_text NULL):
// tokens replaced and environment references expanded, as assign_fname
// makes it; NULL when the step names none. 0, or -1 after a message.
int make_std_fname(char **name, const step_t *step, std_file_t which,
                   char **divvy_text, unsigned short divvy_text_cnt,
                   unsigned short ndx);
int copy_exec_args(char ***result, char **arg, unsigned short arg_cnt);
int substitute_tokens(char **new_arg, const char *sequence,
                      const char *slice_text);
int replace_token(char **string, char **cursor, char *token, const char *text);
