// Running one step: the partition table, the list of processes still to
// run, starting them up to the step's limit, reaping them, and the start
// and end records of each.
//
// A process is pending (pid 0, in proc_list), then started (also in
// proc_tree, keyed by pid, its output files held open here): first held
// at the start barrier until its start record is written, then running;
// then ended (out of both, files closed, end record written). Once the step has
// failed or met an error no process starts, but every running one is
// still reaped and logged: a restart must never find a partition running
// beside an orphan of this run.
#include "step.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unordered_map>
#include <unistd.h>

#include "log_record.h"
#include "util/loadfile.h"
#include "util/msg.h"
#include "util/partval.h"
#include "util/rbtree.h"
#include "util/strutil.h"

namespace {

// Largest partition count written as a number; larger numbers, like any
// other text, name a partition file.
constexpr unsigned long max_divvy_number = 65534;
// Most partition texts a step can hold (the counts are 16-bit).
constexpr unsigned long max_divvy_texts = 65535;

// Whether a reaped process's exit code variable makes the step fail; -1
// stands for a process that failed whatever its status.
bool step_failed(const step_t *step, int exit_code) {
  return exit_code < 0 || exit_code > 255 ||
         !step->successful_exit_code[exit_code];
}

// A running process that the tree cannot find (its insertion ran out of
// memory) is still in the list.
proc_t *find_running(proc_t *proc_list, int pid) {
  for (proc_t *proc = proc_list; proc != nullptr; proc = proc->next)
    if (proc->pid == pid && proc->status == -1)
      return proc;
  return nullptr;
}

// The runner's own line about a process that failed its step: which job,
// step and partition it ran, how it ended, and where its messages went;
// without it only the log and the step's files would tell.
void report_failed_proc(const char *job_name, const char *step_name,
                        const proc_t *proc) {
  const std::string partition =
      proc->slice_text != nullptr
          ? " partition [" + std::string(proc->slice_text) + "]"
          : std::string();
  const std::string how =
      proc->signal != 0 ? " was ended by signal " + std::to_string(proc->signal)
      : proc->noexec    ? std::string(" could not start its program")
                     : " failed with exit code " + std::to_string(proc->status);
  const std::string errors = proc->stderr_name != nullptr
                                 ? "; its standard error is in [" +
                                       std::string(proc->stderr_name) + "]"
                                 : std::string();
  put_msg(46, {"Job [", job_name, "] step [", step_name, "]", partition,
               ": process ", proc->pid, how, errors, ".\n"});
}

// Processes held at a barrier that will not open: each ends there without
// having done anything, and is reaped here and made pending again, never
// logged as ended. Their start records were not written, or not whole.
void unstart_held(proc_t *held, unsigned short *procs_running_cnt,
                  void **proc_tree) {
  for (proc_t *proc = held; proc != nullptr; proc = proc->held_next) {
    int wstatus;
    while (waitpid(proc->pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    rbtdelete(proc, proc_tree, proc_cmp);
    if (proc->stdout_fd != 1)
      close(proc->stdout_fd);
    if (proc->stderr_fd != 2)
      close(proc->stderr_fd);
    std::free(proc->stderr_name);
    proc->stderr_name = nullptr;
    proc->pid = 0;
    --*procs_running_cnt;
  }
}

// Writes a process status line on fd; the message when the write fails.
void write_status_line(int fd, const std::string &line, int fail_line) {
  ssize_t written;
  do
    written = write(fd, line.data(), line.size());
  while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(line.size())) {
    put_msg(fail_line, {"write() failed on stderr file\n"});
  }
}

// A step's processes while it runs.
struct run_t {
  const step_t *step;
  const char *job_name;
  log_batch_t log;
  proc_t **proc_list;
  void *proc_tree;
  unsigned short procs_running_cnt;   // started, not yet reaped
  unsigned short procs_remaining_cnt; // in proc_list, not yet reaped
};

// Reaps every process that has ended, waiting for one when none has, and
// adds their end records to the log batch: processes that end together
// share one write. With write_now the batch is written here; otherwise it
// waits for the start records of the processes that take their places,
// which start_procs writes with it before any of those goes on. *exit_code
// is set as wait_proc sets it, except that once a process has failed the
// step, those reaped with it leave the failure in place. -1 when waiting
// or the write failed.
int reap_ended(run_t *run, int *exit_code, bool write_now) {
  int later_exit_code = 0;
  int *code = exit_code;
  int rc = 0;
  // The first wait blocks, even with nothing running: a step that can
  // start nothing ends in wait()'s failure.
  for (int wait_options = 0; wait_options == 0 || run->procs_running_cnt > 0;
       wait_options = WNOHANG) {
    const unsigned short before = run->procs_remaining_cnt;
    if (wait_proc(&run->procs_remaining_cnt, &run->proc_tree, code,
                  run->proc_list, &run->log, run->job_name, run->step,
                  wait_options) < 0) {
      rc = -1;
      break;
    }
    if (run->procs_remaining_cnt == before)
      break; // none other has ended
    --run->procs_running_cnt;
    debugf("procs_remaining_cnt = %hu\n", run->procs_remaining_cnt);
    if (step_failed(run->step, *code))
      code = &later_exit_code;
  }
  if (write_now && write_log_batch(&run->log) < 0)
    rc = -1;
  return rc;
}

} // namespace

int make_divvy_numbers(char ***divvy_text, unsigned short *divvy_text_cnt,
                       unsigned short count) {
  PRECONDITION(divvy_text != nullptr);
  PRECONDITION(divvy_text_cnt != nullptr);
  PRECONDITION(count > 0);
  trace_start("make_divvy_numbers");
  // The partition tool's rule, so that a step's partitions name exactly
  // the files that the partition tool wrote.
  if (format_hash_values(divvy_text, count) < 0)
    return trace_end_d("make_divvy_numbers", -1);
  *divvy_text_cnt = count;
  return trace_end_d("make_divvy_numbers", 0);
}

int load_divvy_file(char ***divvy_text, unsigned short *divvy_text_cnt,
                    const char *divvy_fname) {
  PRECONDITION(divvy_text != nullptr);
  PRECONDITION(divvy_text_cnt != nullptr);
  PRECONDITION(divvy_fname != nullptr);
  trace_start("load_divvy_file");
  char **table = nullptr;
  unsigned long cnt = 0;
  if (load_text_file(&table, &cnt, divvy_fname) < 0)
    return trace_end_d("load_divvy_file", -1);
  if (cnt == 0) {
    put_msg(90, {"Divvy file was empty.\n"});
    put_msg(91, {"That is the partition file [", divvy_fname, "].\n"});
    return trace_end_d("load_divvy_file", -1);
  }
  // A line end written as "\r\n" would leave an invisible carriage return
  // at the end of the partition text, and so of every file name made
  // from it.
  for (unsigned long i = 0; i < cnt; ++i) {
    const std::size_t len = std::strlen(table[i]);
    if (len > 0 && table[i][len - 1] == '\r') {
      put_msg(93, {"line ", i + 1, " of partition file [", divvy_fname,
                   "] ends with a carriage return; lines must end with a "
                   "newline alone.\n"});
      return trace_end_d("load_divvy_file", -1);
    }
  }
  if (cnt > max_divvy_texts) {
    put_msg(95, {"number of partitions (", cnt, ") exceeded maximum (",
                 max_divvy_texts, ").\n"});
    put_msg(91, {"That is the partition file [", divvy_fname, "].\n"});
    return trace_end_d("load_divvy_file", -1);
  }
  // The log tells partitions apart by their texts alone: a text twice
  // would let the first one's end record stand for the second on restart.
  std::unordered_map<std::string_view, unsigned long> line_of;
  line_of.reserve(cnt);
  for (unsigned long i = 0; i < cnt; ++i) {
    const auto [first, fresh] = line_of.try_emplace(table[i], i + 1);
    if (fresh)
      continue;
    put_msg(97, {"Partition file [", divvy_fname, "] holds the text [",
                 std::string(table[i]).substr(0, 60), "] on lines ",
                 first->second, " and ", i + 1, ".\n"});
    return trace_end_d("load_divvy_file", -1);
  }
  // A text that a log record could not hold unchanged would never match
  // on restart, or would forge other fields: refused before anything
  // starts.
  for (unsigned long i = 0; i < cnt; ++i) {
    if (!log_text_fits(table[i])) {
      put_msg(170, {"Partition text [", std::string(table[i]).substr(0, 60),
                    "] of partition ", i,
                    " is longer than 50 bytes or holds \"|\" or a newline.\n"});
      return trace_end_d("load_divvy_file", -1);
    }
  }
  *divvy_text = table;
  *divvy_text_cnt = static_cast<unsigned short>(cnt);
  return trace_end_d("load_divvy_file", 0);
}

int expand_divvy_fname(std::string *file_name, unsigned short *count,
                       const char *divvy_fname) {
  PRECONDITION(file_name != nullptr);
  PRECONDITION(count != nullptr);
  PRECONDITION(divvy_fname != nullptr);
  file_name->clear();
  *count = 0;
  const char *expanded = strenv(divvy_fname);
  if (expanded == nullptr)
    return -1;
  if (expanded[0] >= '0' && expanded[0] <= '9') {
    char *end = nullptr;
    const unsigned long n = std::strtoul(expanded, &end, 10);
    if (*end == '\0' && n >= 1 && n <= max_divvy_number) {
      *count = static_cast<unsigned short>(n);
      return 0;
    }
  }
  // strenv's buffer is reused by the next expansion.
  *file_name = expanded;
  return 0;
}

int get_divvy_text(char ***divvy_text, unsigned short *divvy_text_cnt,
                   const char *divvy_fname) {
  PRECONDITION(divvy_text != nullptr);
  PRECONDITION(divvy_text_cnt != nullptr);
  PRECONDITION(divvy_fname != nullptr);
  trace_start("get_divvy_text");
  *divvy_text = nullptr;
  *divvy_text_cnt = 0;
  std::string file_name;
  unsigned short count = 0;
  if (expand_divvy_fname(&file_name, &count, divvy_fname) < 0)
    return trace_end_d("get_divvy_text", -1);
  if (count > 0)
    return trace_end_d("get_divvy_text",
                       make_divvy_numbers(divvy_text, divvy_text_cnt, count));
  return trace_end_d(
      "get_divvy_text",
      load_divvy_file(divvy_text, divvy_text_cnt, file_name.c_str()));
}

proc_t *alloc_proc_tbl(unsigned short count) {
  trace_start("alloc_proc_tbl");
  proc_t *table = static_cast<proc_t *>(std::calloc(count, sizeof(proc_t)));
  if (table == nullptr)
    unix_error("malloc() failed", "", 43);
  return trace_end_ptr("alloc_proc_tbl", table);
}

int set_proc_list(proc_t **proc_list, unsigned short *proc_list_cnt,
                  proc_t *proc_tbl, const completed_t *completed,
                  unsigned long completed_cnt, char **divvy_text,
                  unsigned short divvy_text_cnt, const char *step_name,
                  const unsigned char *successful_exit_code) {
  PRECONDITION(proc_list != nullptr);
  PRECONDITION(proc_list_cnt != nullptr);
  PRECONDITION(proc_tbl != nullptr);
  PRECONDITION(step_name != nullptr);
  PRECONDITION(successful_exit_code != nullptr);
  trace_start("set_proc_list");
  *proc_list = nullptr;
  *proc_list_cnt = 0;
  proc_t *tail = nullptr;
  const unsigned count = divvy_text != nullptr ? divvy_text_cnt : 1;
  for (unsigned i = 0; i < count; ++i) {
    char *slice_text = divvy_text != nullptr ? divvy_text[i] : nullptr;
    if (completed_cnt > 0) {
      int done = 0;
      if (completed_status(&done, completed, completed_cnt, slice_text,
                           step_name, successful_exit_code) < 0)
        return trace_end_d("set_proc_list", -1);
      if (done) {
        debugf("partition [%s] already completed\n",
               slice_text ? slice_text : "");
        continue;
      }
    }
    proc_t *proc = &proc_tbl[i];
    if (divvy_text != nullptr) {
      proc->partition_ndx = static_cast<int>(i);
      proc->slice_text = slice_text;
    }
    proc->prev = tail;
    proc->next = nullptr;
    if (tail != nullptr)
      tail->next = proc;
    else
      *proc_list = proc;
    tail = proc;
    ++*proc_list_cnt;
  }
  return trace_end_d("set_proc_list", 0);
}

void unlink_proc(proc_t **proc_list, proc_t *proc) {
  PRECONDITION(proc_list != nullptr);
  PRECONDITION(proc != nullptr);
  if (proc->prev != nullptr)
    proc->prev->next = proc->next;
  else
    *proc_list = proc->next;
  if (proc->next != nullptr)
    proc->next->prev = proc->prev;
  proc->prev = proc->next = nullptr;
}

int proc_cmp(const void *x, const void *y) {
  return static_cast<const proc_t *>(x)->pid -
         static_cast<const proc_t *>(y)->pid;
}

int start_procs(unsigned short *procs_running_cnt, proc_t *proc_list,
                void **proc_tree, char **divvy_text,
                unsigned short divvy_text_cnt,
                unsigned short max_concurrent_procs,
                unsigned short procs_remaining_cnt, step_t *step,
                log_batch_t *log, const char *job_name) {
  PRECONDITION(procs_running_cnt != nullptr);
  PRECONDITION(proc_tree != nullptr);
  PRECONDITION(step != nullptr);
  PRECONDITION(log != nullptr);
  trace_start("start_procs");
  int rc = 0;
  start_barrier_t barrier = {{-1, -1}, {-1, -1}};
  proc_t *held = nullptr; // the processes at the barrier, in start order
  proc_t **held_end = &held;
  unsigned long held_cnt = 0;
  for (proc_t *proc = proc_list; proc != nullptr && rc == 0;
       proc = proc->next) {
    if (*procs_running_cnt >= max_concurrent_procs)
      break;
    debugf("max_concurrent_procs = %hu, procs_remaining_cnt = %hu, "
           "*procs_running_cnt = %hu\n",
           max_concurrent_procs, procs_remaining_cnt, *procs_running_cnt);
    if (proc->pid != 0)
      continue;
    const char *text = "%s";
    if (divvy_text != nullptr) {
      PRECONDITION(proc->partition_ndx < divvy_text_cnt);
      text = divvy_text[proc->partition_ndx];
    }
    const auto ndx = static_cast<unsigned short>(proc->partition_ndx);
    char *stdin_name = nullptr;
    char *stdout_name = nullptr;
    char *stderr_name = nullptr;
    if (assign_exec_args(&proc->args, &proc->env_var, step->exec_arg,
                         step->exec_arg_cnt, step->env_var, step->env_var_cnt,
                         text, ndx) < 0 ||
        assign_fname(&stdin_name, step->stdin_fname, ndx, divvy_text_cnt,
                     text) < 0 ||
        assign_fname(&stdout_name, step->stdout_fname, ndx, divvy_text_cnt,
                     text) < 0 ||
        assign_fname(&stderr_name, step->stderr_fname, ndx, divvy_text_cnt,
                     text) < 0 ||
        (held == nullptr && open_start_barrier(&barrier) < 0)) {
      std::free(stdin_name);
      std::free(stdout_name);
      std::free(stderr_name);
      rc = -1;
      break;
    }
    const int pid =
        exec_proc(&proc->stdout_fd, &proc->stderr_fd, proc->args, proc->env_var,
                  stdin_name, stdout_name, stderr_name, &barrier);
    std::free(stdin_name);
    std::free(stdout_name);
    if (pid < 0) {
      std::free(stderr_name);
      rc = -1;
      break;
    }
    // Kept for the report of a failed process.
    proc->stderr_name = stderr_name;
    // Counted before anything else can fail, so that it is always reaped.
    proc->pid = pid;
    proc->status = -1;
    proc->noexec = 0;
    proc->held_next = nullptr;
    *held_end = proc;
    held_end = &proc->held_next;
    ++held_cnt;
    ++*procs_running_cnt;
    add_log_record(log, job_name, step->name, proc->slice_text, pid, 'S',
                   nullptr, nullptr);
    void *node = rbtsearch(proc, proc_tree, proc_cmp);
    if (node == nullptr) {
      rc = -1;
    } else if (*static_cast<proc_t **>(node) != proc) {
      put_msg(143, {"Duplicate process id ", pid, " encountered.\n"});
      rc = -1;
    }
  }
  // The processes started together, and the end records of those they
  // replace, share one write; only then do the processes go on.
  const bool written = write_log_batch(log) == 0;
  if (!written)
    rc = -1;
  const auto noexec = [held](int pid, int) {
    for (proc_t *proc = held; proc != nullptr; proc = proc->held_next)
      if (proc->pid == pid)
        proc->noexec = 1;
  };
  if (!written || held == nullptr) {
    close_start_barrier(&barrier);
    unstart_held(held, procs_running_cnt, proc_tree);
  } else if (release_start_barrier(&barrier, held_cnt, noexec) < 0) {
    rc = -1;
  }
  return trace_end_d("start_procs", rc);
}

int wait_proc(unsigned short *procs_remaining_cnt, void **proc_tree,
              int *exit_code, proc_t **proc_list, log_batch_t *log,
              const char *job_name, const step_t *step, int wait_options) {
  PRECONDITION(procs_remaining_cnt != nullptr);
  PRECONDITION(proc_tree != nullptr);
  PRECONDITION(exit_code != nullptr);
  PRECONDITION(proc_list != nullptr);
  PRECONDITION(log != nullptr);
  PRECONDITION(step != nullptr);
  trace_start("wait_proc");
  proc_t *proc = nullptr;
  int wstatus = 0;
  // A child this step did not start (inherited, or left by a shell that
  // exec'd the runner) is reported and changes no count.
  while (proc == nullptr) {
    const pid_t pid = waitpid(-1, &wstatus, wait_options);
    if (pid == 0)
      return trace_end_d("wait_proc", 0);
    if (pid < 0) {
      if (errno == EINTR)
        continue;
      unix_error("wait() failed", "", 60);
      return trace_end_d("wait_proc", -1);
    }
    proc_t key{};
    key.pid = pid;
    void *node = rbtfind(&key, proc_tree, proc_cmp);
    proc = node != nullptr ? *static_cast<proc_t **>(node)
                           : find_running(*proc_list, pid);
    if (proc == nullptr)
      put_msg(75, {"Failed to find PID ", pid, " in proc list.\n"});
  }

  const std::string pid_text = std::to_string(proc->pid);
  proc->signal = 0;
  if (WIFSIGNALED(wstatus)) {
    proc->signal = WTERMSIG(wstatus);
    write_status_line(proc->stderr_fd,
                      std::string(trace_time_text()) + " PROCESS " + pid_text +
                          " TERMINATED FROM RECEIVING SIGNAL " +
                          std::to_string(proc->signal) + ".\n",
                      103);
  }
  proc->status = 1;
  if (WIFEXITED(wstatus)) {
    proc->status = WEXITSTATUS(wstatus);
    if (proc->stderr_fd != 2)
      write_status_line(
          proc->stderr_fd,
          std::string(trace_time_text()) + " PROCESS " + pid_text +
              (proc->status == 0 ? std::string(" COMPLETED")
                                 : " FAILED WITH RETURN CODE " +
                                       std::to_string(proc->status)) +
              ".\n",
          139);
  }
  if (proc->stdout_fd != 1 && close(proc->stdout_fd) < 0) {
    put_msg(153, {"close() failed on stdout file\n"});
  }
  if (proc->stderr_fd != 2 && close(proc->stderr_fd) < 0) {
    put_msg(162, {"close() failed on stderr file\n"});
  }
  --*procs_remaining_cnt;
  // A signal or a start that never reached the program fails the step
  // whatever the step counts as success.
  const bool failed_anyway = proc->signal != 0 || proc->noexec;
  if (failed_anyway)
    *exit_code = -1;
  else if (proc->status != 0)
    *exit_code = proc->status;
  if (failed_anyway || step_failed(step, proc->status))
    report_failed_proc(job_name, step->name, proc);
  std::free(proc->stderr_name);
  proc->stderr_name = nullptr;
  unlink_proc(proc_list, proc);

  const std::string status_text = std::to_string(proc->status);
  const std::string signal_text =
      proc->signal != 0 ? std::to_string(proc->signal)
      : proc->noexec    ? std::string(log_noexec_signal)
                        : std::string();
  add_log_record(log, job_name, step->name, proc->slice_text, proc->pid, 'E',
                 status_text.c_str(), signal_text.c_str());
  if (rbtdelete(proc, proc_tree, proc_cmp) == nullptr)
    put_msg(209, {"Failed to delete PID ", proc->pid, " from proc tree.\n"});
  return trace_end_d("wait_proc", 0);
}

int process_step(step_t *step, const completed_t *completed,
                 unsigned long completed_cnt, int log_fd,
                 const char *job_name) {
  PRECONDITION(step != nullptr);
  char **divvy_text = nullptr;
  unsigned short divvy_text_cnt = 0;
  if (step->divvy_fname != nullptr &&
      get_divvy_text(&divvy_text, &divvy_text_cnt, step->divvy_fname) < 0)
    return -1;
  return process_step(step, divvy_text, divvy_text_cnt, completed,
                      completed_cnt, log_fd, job_name);
}

int process_step(step_t *step, char **divvy_text,
                 unsigned short divvy_text_cnt, const completed_t *completed,
                 unsigned long completed_cnt, int log_fd,
                 const char *job_name) {
  PRECONDITION(step != nullptr);
  PRECONDITION(log_fd >= 0);
  PRECONDITION((divvy_text != nullptr) == (step->divvy_fname != nullptr));
  trace_start("process_step");
  const unsigned short proc_cnt = divvy_text != nullptr ? divvy_text_cnt : 1;
  proc_t *proc_tbl = alloc_proc_tbl(proc_cnt);
  if (proc_tbl == nullptr)
    return trace_end_d("process_step", -1);
  proc_t *proc_list = nullptr;
  unsigned short proc_list_cnt = 0;
  if (set_proc_list(&proc_list, &proc_list_cnt, proc_tbl, completed,
                    completed_cnt, divvy_text, divvy_text_cnt, step->name,
                    step->successful_exit_code) < 0)
    return trace_end_d("process_step", -1);

  run_t run = {step, job_name, {log_fd, {}}, &proc_list, nullptr, 0,
               proc_list_cnt};
  int exit_code = 0;
  int rc = 0;
  while (run.procs_remaining_cnt > 0) {
    if (start_procs(&run.procs_running_cnt, proc_list, &run.proc_tree,
                    divvy_text, divvy_text_cnt, step->max_processes,
                    run.procs_remaining_cnt, step, &run.log, job_name) < 0) {
      rc = -1;
      break;
    }
    if (reap_ended(&run, &exit_code, false) < 0 ||
        step_failed(step, exit_code)) {
      rc = -1;
      break;
    }
  }
  // The end records that no start followed.
  if (write_log_batch(&run.log) < 0)
    rc = -1;
  // No more starts: the running children are waited for and logged,
  // never killed; how they end changes nothing now.
  int drained_exit_code = 0;
  while (run.procs_running_cnt > 0) {
    const unsigned short before = run.procs_running_cnt;
    if (reap_ended(&run, &drained_exit_code, true) < 0)
      rc = -1;
    if (run.procs_running_cnt == before)
      break; // wait() itself failed: nothing left to reap
  }
  return trace_end_d("process_step", rc);
}
