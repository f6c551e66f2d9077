// jobrun: runs the steps of a job control file one after another, each as
// one child process per partition, with a recovery log that lets a rerun
// skip the partitions that already ended well.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

#include "control_file.h"
#include "own_files.h"
#include "recovery_log.h"
#include "resource_usage.h"
#include "step.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

namespace {

// The exit code of the phase under way: a failed operator new ends the run
// with it. Processes of the step under way are not waited for then.
int phase = 10;

void usage(const char *program) {
  std::fprintf(stderr, "usage: %s [-d] [-c file] [-l file]\n", program);
  std::fputs("\t-d -> debug (optional)\n", stderr);
  std::fputs("\t-c -> control file (optional)\n", stderr);
  std::fputs("\t-l -> recovery log (optional)\n", stderr);
}

int get_args(int argc, char **argv, const char **recovery_log,
             const char **control_fname) {
  PRECONDITION(argv != nullptr);
  PRECONDITION(recovery_log != nullptr);
  PRECONDITION(control_fname != nullptr);
  debug_flag = 0;
  *recovery_log = nullptr;
  *control_fname = nullptr;
  int opt;
  while ((opt = getopt(argc, argv, "c:dl:")) != -1) {
    switch (opt) {
    case 'c':
      *control_fname = optarg;
      break;
    case 'd':
      debug_flag = 1;
      break;
    case 'l':
      *recovery_log = optarg;
      break;
    default:
      usage(argv[0]);
      return -1;
    }
  }
  // The runner takes no operands: one left over is a mistyped option or a
  // word that belongs in the control file, never to be passed over.
  if (optind < argc) {
    put_msg(62, {"Unexpected argument [", argv[optind],
                 "] after the options.\n"});
    usage(argv[0]);
    return -1;
  }
  if (*control_fname == nullptr) {
    put_msg(80, {"Control file name must be specified.\n"});
    usage(argv[0]);
    return -1;
  }
  return 0;
}

// Runs the steps in file order with a resource line after each: 0, or the
// exit code of the phase that failed. The first step runs with the
// partition texts read as the job was loaded, when they were
// (first_divvy_text not NULL), which the run then owns.
int run_steps(step_t *step, unsigned short step_cnt, const job_run_t &job,
              const char *control_fname, const char *recovery_log,
              char **first_divvy_text, unsigned short first_divvy_text_cnt) {
  long prev_user = 0, prev_system = 0;
  std::time_t prev_time = std::time(nullptr);
  for (unsigned short i = 0; i < step_cnt; ++i) {
    // Checked again as the step starts: an earlier step may have made its
    // partition file, or changed what a name leads to. The partitions are
    // read once, so that the files checked are those of the texts run.
    char **divvy_text = i == 0 ? first_divvy_text : nullptr;
    unsigned short divvy_text_cnt = i == 0 ? first_divvy_text_cnt : 0;
    if (step[i].divvy_fname != nullptr && divvy_text == nullptr &&
        get_divvy_text(&divvy_text, &divvy_text_cnt, step[i].divvy_fname) < 0) {
      put_step_note(&step[i], nullptr);
      return 35;
    }
    job_own_files own;
    switch (check_step_own_files(step, i, divvy_text, divvy_text_cnt,
                                 control_fname, recovery_log,
                                 job.log->lock_fd(), &own)) {
    case Own_files_ok:
      break;
    case Own_files_clash:
      free_divvy_text(divvy_text, divvy_text_cnt);
      return 20;
    case Own_files_failed:
      free_divvy_text(divvy_text, divvy_text_cnt);
      return 35;
    }
    // A log that lost its name is the log's failure, not the step's.
    if (process_step(&step[i], divvy_text, divvy_text_cnt, job, &own) < 0)
      return job.log->lost() ? 30 : 35;
    struct rusage usage_now;
    if (getrusage(RUSAGE_CHILDREN, &usage_now) < 0) {
      unix_error("getrusage() failed", "", 85);
      return 40;
    }
    const std::time_t now = std::time(nullptr);
    const long user = usage_now.ru_utime.tv_sec;
    const long system = usage_now.ru_stime.tv_sec;
    write_system_usage(
        step[i].name, static_cast<unsigned long>(user - prev_user),
        static_cast<unsigned long>(system - prev_system),
        now > prev_time ? static_cast<unsigned long>(now - prev_time) : 0UL);
    prev_user = user;
    prev_system = system;
    prev_time = now;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) try {
  if (own_inherited_state(Inherit_ignore_sigpipe) != 0 ||
      report_failed_new(278) != 0)
    return 10;
  std::setbuf(stdout, nullptr);
  const char *recovery_log = nullptr;
  const char *control_fname = nullptr;
  if (get_args(argc, argv, &recovery_log, &control_fname) < 0)
    return 10;
  // Before the runner writes anything, even a trace line: on a log that is
  // its own output, any line would make the log unreadable.
  phase = 30;
  if (check_log_not_runner_output(recovery_log) < 0)
    return 30;
  debugf("control file [%s]\n", control_fname);
  debugf("Recovery log [%s]\n", recovery_log ? recovery_log : "NULL");
  trace_start("main");

  const char *job_name = nullptr;
  step_t *step = nullptr;
  unsigned short step_cnt = 0;
  char **env_var = nullptr;
  unsigned short env_var_cnt = 0;
  phase = 20;
  if (assign_job(&job_name, &step, &step_cnt, &env_var, &env_var_cnt,
                 control_fname) < 0)
    return trace_end_d("main", 20);

  // A step's file names take the job's environment, so its files are
  // checked once it is set; both come before the log is locked (which
  // creates a new log), so that a refused job makes no file.
  phase = 32;
  if (set_env_var(env_var, env_var_cnt) < 0)
    return trace_end_d("main", 32);
  char **first_divvy_text = nullptr;
  unsigned short first_divvy_text_cnt = 0;
  phase = 20;
  if (check_own_files(step, step_cnt, control_fname, recovery_log,
                      &first_divvy_text, &first_divvy_text_cnt) != Own_files_ok)
    return trace_end_d("main", 20);

  // One runner per log, and none while a process of an earlier run of it
  // lives: the lock is taken before the log is read back, so no record can
  // be added between the reading and this run.
  phase = 25;
  recovery_log_file log(recovery_log);
  switch (log.lock()) {
  case Log_locked:
    break;
  case Log_lock_unreadable:
    return trace_end_d("main", 25);
  case Log_lock_refused:
    return trace_end_d("main", 30);
  }

  completed_t *completed = nullptr;
  unsigned long completed_cnt = 0;
  // A torn last record's partition runs again unless it ended well before,
  // as its step counts success: the report of the cut says which.
  const auto ended_well = [&](const char *step_name, int exit_code) {
    for (unsigned short i = 0; i < step_cnt; ++i)
      if (std::strcmp(step[i].name, step_name) == 0)
        return step[i].successful_exit_code[exit_code] != 0;
    return false;
  };
  if (log.read_back(&completed, &completed_cnt, job_name, ended_well) < 0)
    return trace_end_d("main", 25);

  phase = 30;
  if (log.open_appends() < 0)
    return trace_end_d("main", 30);

  const job_run_t job = {job_name, &log, completed, completed_cnt};
  phase = 35;
  return trace_end_d("main",
                     run_steps(step, step_cnt, job, control_fname, recovery_log,
                               first_divvy_text, first_divvy_text_cnt));
} catch (const std::bad_alloc &) {
  // Reported where it failed.
  return trace_end_d("main", phase);
}
