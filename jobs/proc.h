// The process table of a step: one proc_t a partition, each in one state,
// with fields whose meaning follows from the state (proc_misfit checks
// them against it).
#pragma once

#include "recovery_log.h"

// Where a process of a step is in its run.
typedef enum proc_state {
  Proc_pending, // to be started
  Proc_held,    // forked, waiting at the start barrier for its start record
  Proc_running, // let go: running the step's command
  Proc_ended,   // reaped, its end record made
  Proc_skipped, // ended well in an earlier run, as the recovery log shows:
                // never started
  Proc_state_cnt
} proc_state_t;

// Held and running are "started"; the others hold no copy and no
// descriptor.
typedef struct proc {
  int pid;          // started or ended: its process id; else 0
  char **args;      // NULL-terminated, tokens replaced: started; else NULL
  char **env_var;   // the same, or NULL
  int status;       // ended: the exit code (1 for a signal); else -1
  int signal;       // ended: the signal that ended it, or 0; else 0
  int stderr_fd;    // running: its stderr file, once the process opened
                    // and sent it; else 2
  int pidfd;        // started: readable once it has ended; else -1 (also
                    // when none could be had)
  char *slice_text; // the partition text, or NULL without partitions
  int partition_ndx; // 0 without partitions
  struct proc *prev; // the list that set_proc_list makes
  struct proc *next;
  int noexec;        // started or ended: the child failed before its
                     // program ran; else 0
  char *stderr_name; // started: the stderr file, or NULL; else NULL
  proc_state_t state;
} proc_t;

// A table of count cleared processes, each pending and without
// descriptors (status -1, stderr_fd 2, pidfd -1); NULL after a message.
proc_t *alloc_proc_tbl(unsigned short count);
// Gives each process of proc_tbl its partition (divvy_text NULL: the one
// process of a step without) and links those still to run (those the log
// does not show ended successfully) into proc_list, in partition order.
// 0, or -1 after a message.
int set_proc_list(proc_t **proc_list, unsigned short *proc_list_cnt,
                  proc_t *proc_tbl, const completed_t *completed,
                  unsigned long completed_cnt, char **divvy_text,
                  unsigned short divvy_text_cnt, const char *step_name,
                  const unsigned char *successful_exit_code);
void unlink_proc(proc_t **proc_list, proc_t *proc);
// Orders processes by pid.
int proc_cmp(const void *x, const void *y);

// The name of the first field of proc that does not fit its state ("pid"),
// or NULL when all do. divvy_text and divvy_text_cnt are the step's
// partitions (NULL and 0: none).
const char *proc_misfit(const proc_t *proc, char **divvy_text,
                        unsigned short divvy_text_cnt);
