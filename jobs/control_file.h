// The job control file: one s-expression naming the job, its steps in the
// order they run and environment settings for the whole job, read once at
// start into a table of step_t.
#pragma once

#include "sexpr/control.h"

typedef struct step {
  char *name;
  char *stdin_fname; // as written: tokens are replaced per process
  char *stdout_fname;
  char *stderr_fname;
  char *divvy_fname; // partition count or file, before expansion; or NULL
  unsigned short max_processes;
  char **exec_arg; // program, then its arguments
  unsigned short exec_arg_cnt;
  char **env_var; // NAME=VALUE, expanded per process
  unsigned short env_var_cnt;
  unsigned char successful_exit_code[256]; // the flag of 0 is always set
  // Where the step is written, for the messages about its run: the
  // control file as named to assign_job, and the line of the step's "(".
  const char *control_fname;
  unsigned long line;
} step_t;

// Reads control_fname ("-" for standard input) into the job name, the step
// table and the job's NAME=VALUE list. 0, or -1 after a message; a NULL
// file name gives 0 with everything empty.
int assign_job(const char **job_name, step_t **step, unsigned short *step_cnt,
               char ***env_var, unsigned short *env_var_cnt,
               const char *control_fname);
// Appends the step whose name is the first cell of list.
int assign_step(step_t **step, unsigned short *step_cnt, sexpr_t *list,
                unsigned short tuple);
int assign_step_attrib(step_t *ret_step, sexpr_t *list, unsigned short tuple);
// keyword is an attribute's first word; attribute is the cell after it.
int assign_step_keyword(const char *keyword, step_t *step, sexpr_t *attribute,
                        unsigned short tuple);
int assign_string(char **result, sexpr_t *field, const char *desc,
                  unsigned short tuple);
// Replaces *exec_arg with the strings of field and the cells after it.
int assign_exec(char ***exec_arg, unsigned short *exec_arg_cnt, sexpr_t *field,
                unsigned short tuple);
int assign_exit_values(unsigned char *exit_value, sexpr_t *field,
                       unsigned short tuple);
// Appends the (NAME VALUE) pairs of setenv and the cells after it.
int assign_setenv(char ***ret_env_var, unsigned short *ret_env_var_cnt,
                  sexpr_t *setenv, unsigned short tuple);
// Expands and puts each string into the runner's own environment, in
// order, so that later strings see earlier ones.
int set_env_var(char **env_var, unsigned short env_var_cnt);
