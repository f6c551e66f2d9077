// Running one step: one child process per partition, at most
// max_processes at a time, each start recorded in the recovery log before
// the process runs and each end once it is reaped. The run is in
// step_run.cpp.
#pragma once

#include "control_file.h"
#include "partitions.h" // the partition texts a step runs with
#include "recovery_log.h"

class job_own_files;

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
