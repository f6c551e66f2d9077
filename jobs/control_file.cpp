// Reading the job control file into the job name, the step table and the
// job's environment list, and applying that list to the runner's own
// environment.
//
// The file is one list. Its top-level elements ("tuples", counted from 1,
// the word job and its name being one) are: job NAME, (step NAME ATTR...)
// and (setenv (NAME VALUE)...). Every syntax error names its tuple.
#include "control_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>

#include "log_record.h"
#include "util/msg.h"
#include "util/strutil.h"

namespace {

// Counts that the step table, argument and environment lists hold.
constexpr unsigned long max_count = USHRT_MAX;

// Makes room for element count of a table that grows one element at a
// time. The capacity is the next power of two, implied by the count, so
// that tables of tens of thousands of elements are not copied at each.
bool grow_table(void **table, unsigned long count, std::size_t elem_size) {
  if (count != 0 && (count & (count - 1)) != 0)
    return true;
  void *grown = std::realloc(*table, (count == 0 ? 1 : count * 2) * elem_size);
  if (grown == nullptr)
    return false;
  *table = grown;
  return true;
}

std::string cut(const char *text, std::size_t max_len) {
  return std::string(text).substr(0, max_len);
}

// The syntax error of a name that a recovery-log record could not hold
// unchanged: it would be cut, or split into other fields or lines, and
// then never match on restart.
int check_log_name(const char *what, const char *name, int line,
                   unsigned short tuple) {
  if (log_text_fits(name))
    return 0;
  const std::string msg = std::string(what) + " [" + cut(name, 60) +
                          "] is longer than 50 bytes or holds \"|\" or a "
                          "newline";
  control_syntax_error(msg.c_str(), "", line, tuple);
  return -1;
}

// The syntax error of a step name that an earlier step already has.
int check_step_name_unique(
    std::unordered_map<std::string_view, unsigned short> *step_tuple,
    const char *name, unsigned short tuple) {
  const auto [earlier, fresh] = step_tuple->try_emplace(name, tuple);
  if (fresh)
    return 0;
  const std::string msg = "step name [" + std::string(name) +
                          "] is also the name of the step in tuple " +
                          std::to_string(earlier->second);
  control_syntax_error(msg.c_str(), "", 130, tuple);
  return -1;
}

// The messages about the file as a whole and the lines that say where in
// it a fault lies; the runner looks at text after the job's list itself.
constexpr control_file_lines file_lines{63, 0, 201, 202, 200};

// Whole-file errors that belong to no tuple.
void control_file_error(int line, const char *control_fname, const char *msg) {
  put_msg(line,
          {"syntax error in control file [", control_fname, "]: ", msg, "\n"});
}

// Loads the control file into *tree, with the line of each element in
// *report. 0, or -1 after a message.
int load_job_tree(sexpr_t **tree, sexpr_load_report *report,
                  const char *control_fname) {
  if (control_file_load(tree, control_fname, file_lines, report) != 0)
    return -1;
  // A parenthesis too many closes the job's list early: the steps after it
  // would never run, and the job would still end well.
  if (report->rest_line != 0) {
    const std::string msg = "text after the job's closing parenthesis: [" +
                            cut(report->rest.c_str(), 40) + "]";
    control_file_error(195, control_fname, msg.c_str());
    control_line_note(file_lines, control_fname, report->rest_line);
    return -1;
  }
  return 0;
}

// What assign_job fills in, tuple by tuple.
struct job_walk {
  const char **job_name;
  step_t **step;
  unsigned short *step_cnt;
  char ***env_var;
  unsigned short *env_var_cnt;
  const char *control_fname;
  const sexpr_line_table *lines; // of the file's tree
  // The tuple of each step by its name: the log tells steps apart by name
  // alone, so a second step of one name would take the first one's end
  // records on restart.
  std::unordered_map<std::string_view, unsigned short> step_tuple;
};

// The word job and the job's name after it: *cell holds the word, and
// moves on to the name. 0, or -1 after a message.
int take_job_name(job_walk *walk, sexpr_t **cell, unsigned short tuple) {
  if (*walk->job_name != nullptr) {
    control_syntax_error("expected only one JOB", "", 82, tuple);
    return -1;
  }
  if (strcasecmp(sexpr_string(*cell), "job") != 0) {
    control_syntax_error("expected string to be JOB", "", 88, tuple);
    return -1;
  }
  char *name = nullptr;
  if (assign_string(&name, sexpr_next(*cell), "job", tuple) < 0 ||
      check_log_name("job name", name, 100, tuple) < 0)
    return -1;
  *walk->job_name = name;
  *cell = sexpr_next(*cell);
  return 0;
}

// A tuple that is a list (held by cell): a step, or the job's environment
// list. 0, or -1 after a message.
int take_section(job_walk *walk, sexpr_t *cell, unsigned short tuple) {
  sexpr_t *list = sexpr_list(cell);
  if (list == nullptr) {
    control_syntax_error("expected a string", "", 106, tuple);
    return -1;
  }
  if (!sexpr_is_string(list)) {
    control_syntax_error("expected a string", "", 111, tuple);
    return -1;
  }
  if (sexpr_next(list) == nullptr) {
    control_syntax_error("null list", "", 120, tuple);
    return -1;
  }
  const char *word = sexpr_string(list);
  if (strcasecmp(word, "setenv") == 0)
    return assign_setenv(walk->env_var, walk->env_var_cnt, sexpr_next(list),
                         tuple);
  if (strcasecmp(word, "step") != 0) {
    control_syntax_error("unknown section", "", 139, tuple);
    return -1;
  }
  if (assign_step(walk->step, walk->step_cnt, sexpr_next(list), tuple) < 0)
    return -1;
  step_t *added = &(*walk->step)[*walk->step_cnt - 1];
  added->control_fname = walk->control_fname;
  added->line = walk->lines->line(cell);
  return check_step_name_unique(&walk->step_tuple, added->name, tuple);
}

} // namespace

int assign_string(char **result, sexpr_t *field, const char *desc,
                  unsigned short tuple) {
  PRECONDITION(result != nullptr);
  PRECONDITION(desc != nullptr);
  if (field == nullptr || !sexpr_is_string(field)) {
    const std::string msg = std::string("expected a string after ") + desc;
    control_syntax_error(msg.c_str(), "", 41, tuple);
    return trace_end_d("assign_string", -1);
  }
  *result = static_cast<char *>(field->car.value);
  debugf("%s [%s]\n", desc, *result);
  return trace_end_d("assign_string", 0);
}

int assign_exec(char ***exec_arg, unsigned short *exec_arg_cnt, sexpr_t *field,
                unsigned short tuple) {
  PRECONDITION(exec_arg != nullptr);
  PRECONDITION(exec_arg_cnt != nullptr);
  trace_start("assign_exec");
  char **arg = nullptr;
  unsigned long arg_cnt = 0;
  for (sexpr_t *cell = field; cell != nullptr; cell = sexpr_next(cell)) {
    if (!sexpr_is_string(cell)) {
      control_syntax_error("expected a string", "", 45, tuple);
      return trace_end_d("assign_exec", -1);
    }
    if (arg_cnt == max_count) {
      control_syntax_error("too many exec arguments (at most 65535)", "", 58,
                           tuple);
      return trace_end_d("assign_exec", -1);
    }
    if (!grow_table(reinterpret_cast<void **>(&arg), arg_cnt, sizeof *arg)) {
      unix_error("realloc() failed", "", 53);
      return trace_end_d("assign_exec", -1);
    }
    arg[arg_cnt++] = static_cast<char *>(cell->car.value);
  }
  *exec_arg = arg;
  *exec_arg_cnt = static_cast<unsigned short>(arg_cnt);
  return trace_end_d("assign_exec", 0);
}

int assign_exit_values(unsigned char *exit_value, sexpr_t *field,
                       unsigned short tuple) {
  PRECONDITION(exit_value != nullptr);
  trace_start("assign_exit_values");
  for (sexpr_t *cell = field; cell != nullptr; cell = sexpr_next(cell)) {
    if (!sexpr_is_string(cell)) {
      control_syntax_error("expected a string", "", 43, tuple);
      return trace_end_d("assign_exit_values", -1);
    }
    const char *text = sexpr_string(cell);
    char *end = nullptr;
    const long code = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || code < 0 || code > 255) {
      control_syntax_error("expected a number between 0 and 255", "", 49,
                           tuple);
      return trace_end_d("assign_exit_values", -1);
    }
    exit_value[code] = 1;
  }
  return trace_end_d("assign_exit_values", 0);
}

int assign_setenv(char ***ret_env_var, unsigned short *ret_env_var_cnt,
                  sexpr_t *setenv, unsigned short tuple) {
  PRECONDITION(ret_env_var != nullptr);
  PRECONDITION(ret_env_var_cnt != nullptr);
  trace_start("assign_setenv");
  char **env_var = *ret_env_var;
  unsigned long env_var_cnt = *ret_env_var_cnt;
  int rc = 0;
  for (sexpr_t *cell = setenv; cell != nullptr && rc == 0;
       cell = sexpr_next(cell)) {
    if (SEXPR_CAR_TYPE(cell) != list_sexpr) {
      control_syntax_error("expected a list", "", 49, tuple);
      rc = -1;
      break;
    }
    sexpr_t *pair = sexpr_list(cell);
    char *name = nullptr;
    char *value = nullptr;
    if (assign_string(&name, pair, "variable name", tuple) < 0) {
      rc = -1;
      break;
    }
    if (sexpr_next(pair) == nullptr) {
      control_syntax_error("expected a string", "", 63, tuple);
      rc = -1;
      break;
    }
    if (assign_string(&value, sexpr_next(pair), "variable value", tuple) < 0) {
      rc = -1;
      break;
    }
    if (env_var_cnt == max_count) {
      control_syntax_error("too many environment pairs (at most 65535)", "", 96,
                           tuple);
      rc = -1;
      break;
    }
    if (!grow_table(reinterpret_cast<void **>(&env_var), env_var_cnt,
                    sizeof *env_var)) {
      unix_error("realloc() failed", "", 75);
      rc = -1;
      break;
    }
    const std::size_t len = std::strlen(name) + 1 + std::strlen(value);
    char *pair_text = static_cast<char *>(std::malloc(len + 1));
    if (pair_text == nullptr) {
      unix_error("malloc() failed", "", 86);
      rc = -1;
      break;
    }
    if (std::snprintf(pair_text, len + 1, "%s=%s", name, value) !=
        static_cast<int>(len)) {
      put_msg(92,
              {"failed to create environment string [var_name=var_value].\n"});
      rc = -1;
      break;
    }
    env_var[env_var_cnt++] = pair_text;
  }
  // The table may have moved even when a later pair failed.
  *ret_env_var = env_var;
  if (rc == 0)
    *ret_env_var_cnt = static_cast<unsigned short>(env_var_cnt);
  return trace_end_d("assign_setenv", rc);
}

int assign_step_keyword(const char *keyword, step_t *step, sexpr_t *attribute,
                        unsigned short tuple) {
  PRECONDITION(keyword != nullptr);
  PRECONDITION(step != nullptr);
  if (strcasecmp(keyword, "exec") == 0)
    return assign_exec(&step->exec_arg, &step->exec_arg_cnt, attribute, tuple);
  if (strcasecmp(keyword, "max-processes") == 0) {
    char *text = nullptr;
    if (assign_string(&text, attribute, "max-processes", tuple) < 0)
      return -1;
    char *end = nullptr;
    const unsigned long count = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0') {
      const std::string msg =
          "max processes [" + cut(text, 40) + "] must be an integer";
      control_syntax_error(msg.c_str(), "", 144, tuple);
      return -1;
    }
    if (count > max_count) {
      const std::string msg =
          "max processes [" + cut(text, 40) + "] must be at most 65535";
      control_syntax_error(msg.c_str(), "", 150, tuple);
      return -1;
    }
    step->max_processes = static_cast<unsigned short>(count);
    return 0;
  }
  if (strcasecmp(keyword, "successful-exit") == 0)
    return assign_exit_values(step->successful_exit_code, attribute, tuple);
  if (strcasecmp(keyword, "setenv") == 0)
    return assign_setenv(&step->env_var, &step->env_var_cnt, attribute, tuple);
  const std::string msg =
      "unknown key word [" + cut(keyword, 60) + "] encountered";
  control_syntax_error(msg.c_str(), "", 165, tuple);
  return -1;
}

int assign_step_attrib(step_t *ret_step, sexpr_t *list, unsigned short tuple) {
  PRECONDITION(ret_step != nullptr);
  trace_start("assign_step_attrib");
  // The file-name attributes, with the spelling their messages use.
  struct file_attrib {
    const char *keyword;
    char *step_t::*field;
  };
  static constexpr file_attrib file_attribs[] = {
      {"stdin", &step_t::stdin_fname},
      {"stdout", &step_t::stdout_fname},
      {"stderr", &step_t::stderr_fname},
      {"partition", &step_t::divvy_fname},
  };
  for (sexpr_t *cell = list; cell != nullptr; cell = sexpr_next(cell)) {
    if (SEXPR_CAR_TYPE(cell) != list_sexpr) {
      control_syntax_error("expected a list", "", 82, tuple);
      return trace_end_d("assign_step_attrib", -1);
    }
    sexpr_t *attrib = sexpr_list(cell);
    if (attrib == nullptr || !sexpr_is_string(attrib)) {
      control_syntax_error("expected a string", "", 89, tuple);
      return trace_end_d("assign_step_attrib", -1);
    }
    const char *keyword = sexpr_string(attrib);
    bool taken = false;
    for (const file_attrib &fa : file_attribs) {
      if (strcasecmp(keyword, fa.keyword) == 0) {
        if (assign_string(&(ret_step->*fa.field), sexpr_next(attrib), fa.keyword,
                          tuple) < 0)
          return trace_end_d("assign_step_attrib", -1);
        taken = true;
        break;
      }
    }
    if (!taken &&
        assign_step_keyword(keyword, ret_step, sexpr_next(attrib), tuple) < 0)
      return trace_end_d("assign_step_attrib", -1);
  }
  return trace_end_d("assign_step_attrib", 0);
}

int assign_step(step_t **step, unsigned short *step_cnt, sexpr_t *list,
                unsigned short tuple) {
  PRECONDITION(step != nullptr);
  PRECONDITION(step_cnt != nullptr);
  trace_start("assign_step");
  // The tuple number has wrapped by now: this message names none.
  if (*step_cnt == max_count) {
    put_msg(70, {"syntax error: too many steps (at most 65535)\n"});
    return trace_end_d("assign_step", -1);
  }
  if (!grow_table(reinterpret_cast<void **>(step), *step_cnt, sizeof **step)) {
    unix_error("realloc() failed", "", 73);
    return trace_end_d("assign_step", -1);
  }
  step_t new_step{};
  new_step.max_processes = 1;
  new_step.successful_exit_code[0] = 1;
  if (assign_string(&new_step.name, list, "step", tuple) < 0 ||
      check_log_name("step name", new_step.name, 79, tuple) < 0)
    return trace_end_d("assign_step", -1);
  sexpr_t *attribs = sexpr_next(list);
  if (attribs == nullptr) {
    control_syntax_error("null list", "", 76, tuple);
    return trace_end_d("assign_step", -1);
  }
  if (assign_step_attrib(&new_step, attribs, tuple) < 0)
    return trace_end_d("assign_step", -1);
  // A step that names no program could never start a process; found now,
  // before any earlier step has run.
  if (new_step.exec_arg_cnt == 0) {
    const std::string msg =
        "step [" + cut(new_step.name, 60) + "] has no program to exec";
    control_syntax_error(msg.c_str(), "", 94, tuple);
    return trace_end_d("assign_step", -1);
  }
  (*step)[*step_cnt] = new_step;
  ++*step_cnt;
  return trace_end_d("assign_step", 0);
}

int assign_job(const char **job_name, step_t **step, unsigned short *step_cnt,
               char ***env_var, unsigned short *env_var_cnt,
               const char *control_fname) {
  PRECONDITION(job_name != nullptr);
  PRECONDITION(step != nullptr);
  PRECONDITION(step_cnt != nullptr);
  PRECONDITION(env_var != nullptr);
  PRECONDITION(env_var_cnt != nullptr);
  trace_start("assign_job");
  *job_name = nullptr;
  *step = nullptr;
  *step_cnt = 0;
  *env_var = nullptr;
  *env_var_cnt = 0;
  if (control_fname == nullptr)
    return trace_end_d("assign_job", 0);

  sexpr_t *tree = nullptr;
  sexpr_load_report report;
  if (load_job_tree(&tree, &report, control_fname) < 0)
    return trace_end_d("assign_job", -1);

  job_walk walk{job_name,    step,          step_cnt,      env_var,
                env_var_cnt, control_fname, &report.lines, {}};
  // A file whose expression is a lone atom comes back as a one-element
  // list: the walk below then reports the atom as a misplaced word.
  unsigned short tuple = 0;
  for (sexpr_t *cell = tree; cell != nullptr; cell = sexpr_next(cell)) {
    ++tuple;
    const sexpr_t *const tuple_cell = cell;
    const int rc = sexpr_is_string(cell) ? take_job_name(&walk, &cell, tuple)
                                         : take_section(&walk, cell, tuple);
    if (rc < 0) {
      // Every message of a tuple is followed by the line it begins on.
      control_tuple_note(file_lines, control_fname, report.lines, tuple_cell);
      return trace_end_d("assign_job", -1);
    }
  }
  // Every log record carries the job name and restart selects by it.
  if (*job_name == nullptr) {
    control_file_error(190, control_fname, "expected JOB and the job's name");
    return trace_end_d("assign_job", -1);
  }
  return trace_end_d("assign_job", 0);
}

int set_env_var(char **env_var, unsigned short env_var_cnt) {
  PRECONDITION(env_var != nullptr || env_var_cnt == 0);
  trace_start("set_env_var");
  for (unsigned short i = 0; i < env_var_cnt; ++i) {
    const char *expanded = strenv(env_var[i]);
    if (expanded == nullptr)
      return trace_end_d("set_env_var", -1);
    char *copy = strdup(expanded);
    if (copy == nullptr) {
      unix_error("strdup() failed", "", 47);
      return trace_end_d("set_env_var", -1);
    }
    debugf("setenv: [%s]\n", copy);
    if (putenv(copy) != 0) {
      unix_error("Failed to create environment variable.", "", 56);
      return trace_end_d("set_env_var", -1);
    }
  }
  return trace_end_d("set_env_var", 0);
}
