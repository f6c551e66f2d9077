// Tokens: per-process copies of a step's arguments, environment strings
// and file names with %n replaced by the partition index and %s by the
// partition text, then environment references expanded. Each function
// returns 0, or -1 after a message.
#pragma once

#include "control_file.h"
#include "std_file.h"

// Copies of exec_arg and env_var (NULL-terminated; *result_env_var NULL
// when env_var_cnt is 0) with the tokens replaced, %n by the plain index.
int assign_exec_args(char ***result_arg, char ***result_env_var,
                     char **exec_arg, unsigned short exec_arg_cnt,
                     char **env_var, unsigned short env_var_cnt,
                     const char *slice_text, unsigned short proc_ndx);
// Frees a NULL-terminated table that assign_exec_args made (NULL:
// nothing).
void free_exec_args(char **args);
// A copy of configured_name (NULL: *result NULL) with the tokens replaced,
// %n zero-padded to the width of divvy_text_cnt partitions.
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
// makes it; NULL when the step names none.
int make_std_fname(char **name, const step_t *step, std_file_t which,
                   char **divvy_text, unsigned short divvy_text_cnt,
                   unsigned short ndx);
// A NULL-terminated copy of the arg_cnt strings of arg.
int copy_exec_args(char ***result, char **arg, unsigned short arg_cnt);
// Replaces the tokens of *new_arg (%n by sequence, %s by slice_text; the
// inserted text is not scanned again), then expands its environment
// references.
int substitute_tokens(char **new_arg, const char *sequence,
                      const char *slice_text);
// Replaces the two characters at token in *string by text and moves
// *cursor past the text.
int replace_token(char **string, char **cursor, char *token, const char *text);
