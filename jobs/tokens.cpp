// Per-process copies of a step's arguments, environment strings and file
// names with the tokens replaced: %n by the partition index (plain in
// arguments and environment strings, zero-padded in file names, so that
// they match the partition tool's output names) and %s by the partition
// text; then environment references are expanded.
#include "tokens.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/msg.h"
#include "util/partval.h"
#include "util/strutil.h"

// Frees each string up to the first null entry and then the array itself; a null array is
// accepted, so failure paths can release arrays that were never assigned.
void free_exec_args(char **args) {
  for (char **arg = args; arg != nullptr && *arg != nullptr; ++arg)
    std::free(*arg);
  std::free(args);
}

// Copies arg_cnt strings into a fresh array with one extra null slot, so the copy is
// null-terminated; on any failure nothing stays allocated and *result is left untouched.
int copy_exec_args(char ***result, char **arg, unsigned short arg_cnt) {
  PRECONDITION(result != nullptr);
  PRECONDITION(arg != nullptr);
  PRECONDITION(arg_cnt > 0);
  trace_start("copy_exec_args");
  char **copy =
      static_cast<char **>(std::malloc((arg_cnt + 1UL) * sizeof *copy));
  if (copy == nullptr) {
    unix_error("malloc() failed", "", 46);
    return trace_end_d("copy_exec_args", -1);
  }
  for (unsigned short i = 0; i < arg_cnt; ++i) {
    copy[i] = strdup(arg[i]);
    if (copy[i] == nullptr) {
      unix_error("strdup() failed", "", 55);
      free_exec_args(copy); // copy[i], NULL, ends what it frees
      return trace_end_d("copy_exec_args", -1);
    }
  }
  copy[arg_cnt] = nullptr;
  *result = copy;
  return trace_end_d("copy_exec_args", 0);
}

int replace_token(char **string, char **cursor, char *token, const char *text) {
  PRECONDITION(string != nullptr && *string != nullptr);
  PRECONDITION(cursor != nullptr);
  PRECONDITION(token != nullptr);
  PRECONDITION(text != nullptr);
  trace_start("replace_token");
  debugf("before [%s]\n", *string);
  // The token starts at token and is two characters long, so the string splits into the head
  // before it, the inserted text and the tail after it; for "out.%n.x" with text "07", head_len is
  // 4, the tail is ".x" and the result is "out.07.x".
  const std::size_t head_len = static_cast<std::size_t>(token - *string);
  const std::size_t text_len = std::strlen(text);
  const char *tail = token + 2;
  const std::size_t tail_len = std::strlen(tail);
  char *replaced =
      static_cast<char *>(std::malloc(head_len + text_len + tail_len + 1));
  // On failure *string and *cursor are unchanged, so the caller still owns and frees the original
  // string.
  if (replaced == nullptr) {
    unix_error("malloc() failed", "", 99);
    return trace_end_d("replace_token", -1);
  }
  std::memcpy(replaced, *string, head_len);
  std::memcpy(replaced + head_len, text, text_len);
  std::memcpy(replaced + head_len + text_len, tail, tail_len + 1);
  std::free(*string);
  *string = replaced;
  // Inserted text is never scanned for tokens.
  *cursor = replaced + head_len + text_len;
  debugf("after [%s]\n", *string);
  return trace_end_d("replace_token", 0);
}

int substitute_tokens(char **new_arg, const char *sequence,
                      const char *slice_text) {
  PRECONDITION(new_arg != nullptr && *new_arg != nullptr);
  PRECONDITION(sequence != nullptr);
  PRECONDITION(slice_text != nullptr);
  trace_start("substitute_tokens");
  // Each pass finds the next "%" from cursor: "%n" becomes sequence, "%s" becomes slice_text, and
  // the cursor then jumps past the inserted text. For "%%n" the first "%" is skipped and the
  // following "%n" is replaced, giving "%" plus sequence.
  char *cursor = *new_arg;
  for (char *pct; (pct = std::strchr(cursor, '%')) != nullptr;) {
    const char *text = pct[1] == 'n'   ? sequence
                       : pct[1] == 's' ? slice_text
                                       : nullptr;
    if (text == nullptr) {
      // Any other character after "%" stays; it may itself begin a token.
      cursor = pct + 1;
      continue;
    }
    if (replace_token(new_arg, &cursor, pct, text) < 0)
      return trace_end_d("substitute_tokens", -1);
  }
  // Also expands references that inserted partition texts carry.
  const char *expanded = strenv(*new_arg);
  if (expanded == nullptr)
    return trace_end_d("substitute_tokens", -1);
  // The expanded text is copied so that *new_arg stays a string from the heap that the caller
  // releases with free().
  char *copy = strdup(expanded);
  if (copy == nullptr) {
    unix_error("strdup() failed", "", 74);
    return trace_end_d("substitute_tokens", -1);
  }
  std::free(*new_arg);
  *new_arg = copy;
  return trace_end_d("substitute_tokens", 0);
}

int assign_exec_args(char ***result_arg, char ***result_env_var,
                     char **exec_arg, unsigned short exec_arg_cnt,
                     char **env_var, unsigned short env_var_cnt,
                     const char *slice_text, unsigned short proc_ndx) {
  PRECONDITION(result_arg != nullptr);
  PRECONDITION(result_env_var != nullptr);
  PRECONDITION(slice_text != nullptr);
  trace_start("assign_exec_args");
  // Arguments and environment strings get the plain decimal index, so proc_ndx 7 gives "7", unlike
  // the zero-padded file names.
  char sequence[16];
  if (std::snprintf(sequence, sizeof sequence, "%hu", proc_ndx) <= 0) {
    unix_error("sprintf() failed to convert proc_ndx to ASCII", "", 53);
    return trace_end_d("assign_exec_args", -1);
  }
  char **arg = nullptr;
  char **env = nullptr;
  // Every entry of a partly processed array is still a valid string from the heap, so freeing both
  // arrays here never leaks and never double-frees.
  const auto fail = [&] {
    free_exec_args(arg);
    free_exec_args(env);
    return trace_end_d("assign_exec_args", -1);
  };
  if (copy_exec_args(&arg, exec_arg, exec_arg_cnt) < 0)
    return fail();
  for (unsigned short i = 0; i < exec_arg_cnt; ++i)
    if (substitute_tokens(&arg[i], sequence, slice_text) < 0)
      return fail();
  // With no environment strings, *result_env_var is set to null rather than to an empty array.
  if (env_var_cnt > 0) {
    if (copy_exec_args(&env, env_var, env_var_cnt) < 0)
      return fail();
    for (unsigned short i = 0; i < env_var_cnt; ++i)
      if (substitute_tokens(&env[i], sequence, slice_text) < 0)
        return fail();
  }
  *result_arg = arg;
  *result_env_var = env;
  return trace_end_d("assign_exec_args", 0);
}

int assign_fname(char **result, const char *configured_name,
                 unsigned short proc_ndx, unsigned short divvy_text_cnt,
                 const char *slice_text) {
  PRECONDITION(result != nullptr);
  PRECONDITION(slice_text != nullptr);
  trace_start("assign_fname");
  *result = nullptr;
  debugf("configured file path [%s], proc_ndx %hu, slice_text [%s]\n",
         configured_name ? configured_name : "NULL", proc_ndx, slice_text);
  // No configured name means no file of that kind: the result stays null and the call succeeds.
  if (configured_name == nullptr)
    return trace_end_d("assign_fname", 0);
  // Zero-padded like the partition values, so that "part.%n" names the
  // file that the partition tool wrote for this partition.
  const int width = divvy_text_cnt == 0 ? 1 : hash_value_width(divvy_text_cnt);
  char sequence[16];
  if (std::snprintf(sequence, sizeof sequence, "%0*hu", width, proc_ndx) <= 0) {
    unix_error("sprintf() failed to convert proc_ndx to ASCII", "", 82);
    return trace_end_d("assign_fname", -1);
  }
  char *name = strdup(configured_name);
  if (name == nullptr) {
    unix_error("strdup() failed", "", 88);
    return trace_end_d("assign_fname", -1);
  }
  if (substitute_tokens(&name, sequence, slice_text) < 0) {
    std::free(name);
    return trace_end_d("assign_fname", -1);
  }
  debugf("file path [%s]\n", name);
  *result = name;
  return trace_end_d("assign_fname", 0);
}

// With no partition texts, "%s" is replaced by "%s" itself, and since inserted text is never
// rescanned it stays literal, so "out.%n.%s" becomes "out.0.%s".
const char *token_text(char **divvy_text, unsigned short ndx) {
  return divvy_text != nullptr ? divvy_text[ndx] : "%s";
}

// Any value other than Std_in or Std_out selects the stderr name, and the name may be null when
// the step sets none.
const char *std_fname(const step_t *step, std_file_t which) {
  PRECONDITION(step != nullptr);
  return which == Std_in    ? step->stdin_fname
         : which == Std_out ? step->stdout_fname
                            : step->stderr_fname;
}

// Combines the chosen configured name, the index and this partition's text, so the result is null
// when the step names no such file.
int make_std_fname(char **name, const step_t *step, std_file_t which,
                   char **divvy_text, unsigned short divvy_text_cnt,
                   unsigned short ndx) {
  return assign_fname(name, std_fname(step, which), ndx, divvy_text_cnt,
                      token_text(divvy_text, ndx));
}
