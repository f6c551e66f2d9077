// Running one step: its partitions, one child process per partition (at
// most max_processes at a time), the tokens %n and %s in arguments,
// environment strings and file names, and the start and end records of
// every process.
#pragma once

#include <functional>
#include <string>

#include "control_file.h"
#include "recovery_log.h"

typedef struct proc {
  int pid;          // 0 until started
  char **args;      // NULL-terminated, tokens replaced
  char **env_var;   // NULL-terminated, or NULL
  int status;       // -1 while running; then the exit code (1 for a signal)
  int signal;       // the signal that ended the process, or 0
  int stdout_fd;    // held open by the runner; 1 without a stdout file
  int stderr_fd;    // 2 without a stderr file
  char *slice_text; // the partition text, or NULL without partitions
  int partition_ndx;
  struct proc *prev;
  struct proc *next;
  int noexec; // the child failed before its program ran
  char *stderr_name; // the standard-error file while running, or NULL
  struct proc *held_next; // the next process held at the same barrier
} proc_t;

// The start barrier of the processes started together: each child waits
// on the release pipe until their start records are written (and, on a
// log opened with O_SYNC, on disk), so that no process runs the step's
// command, nor writes its STARTED line, before its start record is in the
// log. One byte lets one child go; the end of the pipe without one (the
// records could not be written, or the runner died) ends the child before
// it has done anything. A child that fails before its program runs writes
// a child_report_t to the report pipe; the pipe's end tells the runner
// that every child of the batch has run its program or ended.
typedef struct start_barrier {
  int release[2];
  int report[2];
} start_barrier_t;

typedef struct child_report {
  int pid;
  int err; // the errno of the failure
} child_report_t;

// Makes the two pipes (close-on-exec, above 2). 0, or -1 after a message.
int open_start_barrier(start_barrier_t *barrier);
// Lets count held children go, then waits until each has run its program
// or ended, calling failed for each that reported a failure before its
// program ran. The barrier is closed. 0, or -1 after a message.
int release_start_barrier(start_barrier_t *barrier, unsigned long count,
                          const std::function<void(int pid, int err)> &failed);
// Closes the runner's ends of the pipes: held children end at the barrier.
void close_start_barrier(start_barrier_t *barrier);

// Runs the step; 0 when it succeeded, -1 when it failed or an error was
// reported. Children it started are always reaped and logged before it
// returns (unless waiting itself fails).
int process_step(step_t *step, const completed_t *completed,
                 unsigned long completed_cnt, int log_fd, const char *job_name);
// The same with the step's partition texts already read (divvy_text NULL
// for a step without partitions), so that the caller can check the step's
// files against the very texts that it runs.
int process_step(step_t *step, char **divvy_text,
                 unsigned short divvy_text_cnt, const completed_t *completed,
                 unsigned long completed_cnt, int log_fd, const char *job_name);

// Partition texts of divvy_fname: a count of 1 to 65534 gives the numbers
// 0 to n-1 zero-padded to one width; anything else names a partition file
// of one text a line.
int get_divvy_text(char ***divvy_text, unsigned short *divvy_text_cnt,
                   const char *divvy_fname);
// divvy_fname with its environment references expanded: a count of
// partitions in *count (and *file_name empty), or the name of a partition
// file in *file_name (and *count 0). 0, or -1 after a message.
int expand_divvy_fname(std::string *file_name, unsigned short *count,
                       const char *divvy_fname);
int load_divvy_file(char ***divvy_text, unsigned short *divvy_text_cnt,
                    const char *divvy_fname);
int make_divvy_numbers(char ***divvy_text, unsigned short *divvy_text_cnt,
                       unsigned short count);

proc_t *alloc_proc_tbl(unsigned short count);
// Links the processes still to run (those the log does not show ended
// successfully) into proc_list, in partition order.
int set_proc_list(proc_t **proc_list, unsigned short *proc_list_cnt,
                  proc_t *proc_tbl, const completed_t *completed,
                  unsigned long completed_cnt, char **divvy_text,
                  unsigned short divvy_text_cnt, const char *step_name,
                  const unsigned char *successful_exit_code);
// Starts pending processes of proc_list until max_concurrent_procs run,
// each held at one start barrier; then writes the log batch (the end
// records that wait in it, and the new start records) in one write, and
// lets the processes go only once it is written. Also when a start failed,
// those already started are logged and let go. When the write fails, none
// is let go: each ends at the barrier, is reaped here and counts as never
// started.
int start_procs(unsigned short *procs_running_cnt, proc_t *proc_list,
                void **proc_tree, char **divvy_text,
                unsigned short divvy_text_cnt,
                unsigned short max_concurrent_procs,
                unsigned short procs_remaining_cnt, step_t *step,
                log_batch_t *log, const char *job_name);
// Reaps one process of this step (children the runner did not start are
// reported and passed over) and adds its end record to the log batch,
// unwritten; a process that fails the step is reported on standard error.
// wait_options is 0 to wait for a process to end, or WNOHANG to return 0 with
// nothing changed when none has. *exit_code receives its status when not 0, or
// -1 when it failed whatever its status (a signal, or no program run).
int wait_proc(unsigned short *procs_remaining_cnt, void **proc_tree,
              int *exit_code, proc_t **proc_list, log_batch_t *log,
              const char *job_name, const step_t *step, int wait_options);
void unlink_proc(proc_t **proc_list, proc_t *proc);
int proc_cmp(const void *x, const void *y);

// Tokens: %n the partition index, %s the partition text.
int assign_exec_args(char ***result_arg, char ***result_env_var,
                     char **exec_arg, unsigned short exec_arg_cnt,
                     char **env_var, unsigned short env_var_cnt,
                     const char *slice_text, unsigned short proc_ndx);
int assign_fname(char **result, const char *configured_name,
                 unsigned short proc_ndx, unsigned short divvy_text_cnt,
                 const char *slice_text);
int copy_exec_args(char ***result, char **arg, unsigned short arg_cnt);
int substitute_tokens(char **new_arg, const char *sequence,
                      const char *slice_text);
int replace_token(char **string, char **cursor, char *token, const char *text);

// Opens the output files and forks a child that waits at barrier; the
// child's pid, or -1 after a message.
int exec_proc(int *stdout_fd, int *stderr_fd, char **args, char **env_var,
              const char *stdin_name, const char *stdout_name,
              const char *stderr_name, const start_barrier_t *barrier);
