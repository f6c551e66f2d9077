// A step's run: one object that owns the step's process table and
// partition texts, the start barrier of the batch being started, the
// children's reports, the log batch and the reaping, and one loop that
// waits for whatever comes first: a child that ended (its pidfd turns
// readable) or a child's report.
//
// A process is pending (pid 0, in proc_list), then started (also in
// proc_tree, keyed by pid, and among the running): first held at the
// start barrier until its start record is written, then running; then
// ended (out of all three, its end record written, its copies freed).
// Once the step has failed or met an error no process starts, but every
// running one is still reaped and logged: a restart must never find a
// partition running beside an orphan of this run.
//
// Nothing here waits for one child in particular: a child held before its
// program runs (opening a FIFO whose writer comes later, a file on a hung
// mount) holds up neither the reaping of the others, nor their end
// records, nor the starts that take their places.
//
// Why pidfds: they need no signal handler (which a process whose tests
// run threads would have to install and restore around every step), leave
// the signal dispositions that the children inherit as they were, and add
// no write calls of their own beside the log's. waitpid(-1) still reaps,
// so that a child the runner did not start is reported as before.
#include "step.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "util/inherit.h"
#include "log_record.h"
#include "util/msg.h"
#include "util/rbtree.h"

namespace {

// A descriptor that turns readable once child pid has ended, or -1. Called
// through syscall(): the C library's wrapper is missing from some of its
// versions, and from the C++ view of its header in others.
int open_pidfd(int pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
}

// How often a run looks for ended children when one of its running
// processes has no pidfd (none could be had) to say so.
constexpr int unwatched_poll_ms = 100;

// Whether a process's exit code makes the step fail.
bool step_failed(const step_t *step, int exit_code) {
  return exit_code < 0 || exit_code > 255 ||
         !step->successful_exit_code[exit_code];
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

class step_run {
public:
  step_run(step_t *step, char **divvy_text, unsigned short divvy_text_cnt,
           const job_run_t &job)
      : step_(step), job_(job), divvy_text_(divvy_text),
        divvy_text_cnt_(divvy_text_cnt),
        proc_cnt_(divvy_text != nullptr ? divvy_text_cnt : 1),
        log_{job.log, {}} {}
  ~step_run();
  step_run(const step_run &) = delete;
  step_run &operator=(const step_run &) = delete;

  // Runs the step: 0 when it succeeded, -1 when it failed.
  int run();

private:
  void start_pending();
  bool start(proc_t *proc);
  void send_batch();
  bool write_batch();
  void unstart_held();
  void wait_for_change();
  void read_reports();
  void reap(bool block);
  void finish(proc_t *proc, int wstatus);
  void fail(const proc_t *proc);
  proc_t *find_running(int pid);
  void forget_running(proc_t *proc);

  step_t *const step_;
  const job_run_t &job_;
  char **const divvy_text_; // NULL for a step without partitions
  const unsigned short divvy_text_cnt_;
  const unsigned short proc_cnt_;
  proc_t *proc_tbl_ = nullptr;
  proc_t *proc_list_ = nullptr; // pending and running, in partition order
  void *proc_tree_ = nullptr;   // started, by pid
  std::vector<proc_t *> running_;
  unsigned short remaining_cnt_ = 0; // in proc_list, not yet reaped
  unsigned short unwatched_cnt_ = 0; // running without a pidfd
  // The batch being started: its processes wait at the barrier.
  proc_t *held_ = nullptr;
  proc_t **held_end_ = &held_;
  unsigned long held_cnt_ = 0;
  start_barrier_t barrier_ = {{-1, -1}, {-1, -1}};
  log_batch_t log_;
  std::vector<pollfd> poll_fds_;
  bool failed_ = false;  // a process failed the step, or an error came
  bool stopped_ = false; // no more starts
  bool lost_ = false;    // waiting failed: nothing more can be reaped
};

step_run::~step_run() {
  close_start_barrier(&barrier_);
  // Only a run that lost its children leaves any of these behind.
  for (unsigned short i = 0; proc_tbl_ != nullptr && i < proc_cnt_; ++i) {
    proc_t *proc = &proc_tbl_[i];
    free_exec_args(proc->args);
    free_exec_args(proc->env_var);
    std::free(proc->stderr_name);
    if (proc->pidfd >= 0)
      close(proc->pidfd);
    if (proc->stderr_fd != 2)
      close(proc->stderr_fd);
  }
  rbtfree(&proc_tree_, nullptr);
  std::free(proc_tbl_);
  free_divvy_text(divvy_text_, divvy_text_cnt_);
}

int step_run::run() {
  trace_start("process_step");
  proc_tbl_ = alloc_proc_tbl(proc_cnt_);
  unsigned short proc_list_cnt = 0;
  if (proc_tbl_ == nullptr ||
      set_proc_list(&proc_list_, &proc_list_cnt, proc_tbl_, job_.completed,
                    job_.completed_cnt, divvy_text_, divvy_text_cnt_,
                    step_->name, step_->successful_exit_code) < 0) {
    fail(nullptr);
    return trace_end_d("process_step", -1);
  }
  remaining_cnt_ = proc_list_cnt;
  if (remaining_cnt_ > 0 && open_child_reports(&barrier_) < 0) {
    fail(nullptr);
    return trace_end_d("process_step", -1);
  }
  while (!lost_) {
    if (!stopped_)
      start_pending();
    // The end records of the processes reaped since the last write go
    // with the start records of those that take their places.
    send_batch();
    if (running_.empty()) {
      if (stopped_ || remaining_cnt_ == 0)
        break;
      // Processes wait that none may start (max-processes 0): the wait
      // for a child fails, as it always has.
      reap(true);
      continue;
    }
    wait_for_change();
    read_reports();
    reap(false);
  }
  // The end records that no start followed, when waiting failed.
  write_batch();
  return trace_end_d("process_step", failed_ ? -1 : 0);
}

// Starts pending processes until max_processes run, each held at the
// batch's barrier, and adds their start records to the log batch.
void step_run::start_pending() {
  for (proc_t *proc = proc_list_; proc != nullptr && !stopped_;
       proc = proc->next) {
    if (running_.size() >= step_->max_processes)
      break;
    debugf("max_concurrent_procs = %hu, procs_remaining_cnt = %hu, "
           "*procs_running_cnt = %hu\n",
           step_->max_processes, remaining_cnt_,
           static_cast<unsigned short>(running_.size()));
    if (proc->pid == 0 && !start(proc))
      break;
  }
}

// Forks the process of proc, held at the barrier. False after an error
// (the step has failed).
bool step_run::start(proc_t *proc) {
  const char *text = "%s";
  if (divvy_text_ != nullptr) {
    PRECONDITION(proc->partition_ndx < divvy_text_cnt_);
    text = divvy_text_[proc->partition_ndx];
  }
  const auto ndx = static_cast<unsigned short>(proc->partition_ndx);
  char *stdin_name = nullptr;
  char *stdout_name = nullptr;
  char *stderr_name = nullptr;
  const auto give_up = [&](const proc_t *failed) {
    std::free(stdin_name);
    std::free(stdout_name);
    std::free(stderr_name);
    free_exec_args(proc->args);
    free_exec_args(proc->env_var);
    proc->args = proc->env_var = nullptr;
    fail(failed);
    return false;
  };
  if (assign_exec_args(&proc->args, &proc->env_var, step_->exec_arg,
                       step_->exec_arg_cnt, step_->env_var, step_->env_var_cnt,
                       text, ndx) < 0 ||
      assign_fname(&stdin_name, step_->stdin_fname, ndx, divvy_text_cnt_,
                   text) < 0 ||
      assign_fname(&stdout_name, step_->stdout_fname, ndx, divvy_text_cnt_,
                   text) < 0 ||
      assign_fname(&stderr_name, step_->stderr_fname, ndx, divvy_text_cnt_,
                   text) < 0)
    return give_up(proc);
  if (held_ == nullptr && open_start_barrier(&barrier_) < 0)
    return give_up(nullptr);
  const int pid = exec_proc(proc->args, proc->env_var, stdin_name, stdout_name,
                            stderr_name, &barrier_);
  if (pid < 0)
    return give_up(proc);
  std::free(stdin_name);
  std::free(stdout_name);
  // Kept for the report of a failed process.
  proc->stderr_name = stderr_name;
  // Counted before anything else can fail, so that it is always reaped.
  proc->pid = pid;
  proc->status = -1;
  proc->signal = 0;
  proc->noexec = 0;
  proc->stderr_fd = 2;
  proc->pidfd = fd_above_std(open_pidfd(pid));
  if (proc->pidfd < 0)
    ++unwatched_cnt_;
  running_.push_back(proc);
  proc->held_next = nullptr;
  *held_end_ = proc;
  held_end_ = &proc->held_next;
  ++held_cnt_;
  add_log_record(&log_, job_.job_name, step_->name, proc->slice_text, pid, 'S',
                 nullptr, nullptr);
  void *node = rbtsearch(proc, &proc_tree_, proc_cmp);
  if (node == nullptr) {
    unix_error("malloc() failed", "", 215);
    fail(proc);
    return false;
  }
  if (*static_cast<proc_t **>(node) != proc) {
    put_msg(143, {"Duplicate process id ", pid, " encountered.\n"});
    fail(proc);
    return false;
  }
  return true;
}

// Writes the log batch: the end records that wait in it and the start
// records of the batch being started, in one write; only then do the
// batch's processes go on. When the write fails, none goes on: each ends
// at the barrier, is reaped here and counts as never started.
void step_run::send_batch() {
  const bool written = write_batch();
  if (held_ == nullptr) {
    cancel_start_barrier(&barrier_); // made for a start that failed
    return;
  }
  if (!written) {
    cancel_start_barrier(&barrier_);
    unstart_held();
  } else if (release_start_barrier(&barrier_, held_cnt_) < 0) {
    fail(nullptr);
  }
  held_ = nullptr;
  held_end_ = &held_;
  held_cnt_ = 0;
}

// write_log_batch, with the step named after its message. A log that
// failed before has nothing more written, and nothing more to say.
bool step_run::write_batch() {
  const bool already_failed = log_.failed;
  if (write_log_batch(&log_) == 0)
    return true;
  if (already_failed)
    failed_ = stopped_ = true;
  else
    fail(nullptr);
  return false;
}

// The processes of a batch that will not be let go end at the barrier at
// once: each is reaped here and made pending again, never logged as ended.
void step_run::unstart_held() {
  for (proc_t *proc = held_; proc != nullptr; proc = proc->held_next) {
    // The whole batch wakes at once, and each child sends its report
    // before it ends: the reports are read while this one is waited for,
    // or a full socket would hold back the very child waited for.
    int wstatus;
    pid_t got;
    while ((got = waitpid(proc->pid, &wstatus, WNOHANG)) == 0 ||
           (got < 0 && errno == EINTR)) {
      read_reports();
      pollfd ready[2] = {{barrier_.report[0], POLLIN, 0},
                         {proc->pidfd, POLLIN, 0}};
      poll(ready, 2, proc->pidfd >= 0 ? -1 : unwatched_poll_ms);
    }
    // Its report that it was cancelled, read before its pid can come back.
    read_reports();
    rbtdelete(proc, &proc_tree_, proc_cmp);
    forget_running(proc);
    proc->pid = 0;
    proc->noexec = 0;
  }
}

// Waits until a running process may have ended or a report has come.
void step_run::wait_for_change() {
  poll_fds_.clear();
  if (barrier_.report[0] >= 0)
    poll_fds_.push_back({barrier_.report[0], POLLIN, 0});
  for (const proc_t *proc : running_)
    if (proc->pidfd >= 0)
      poll_fds_.push_back({proc->pidfd, POLLIN, 0});
  const int timeout = unwatched_cnt_ > 0 ? unwatched_poll_ms : -1;
  if (poll(poll_fds_.data(), poll_fds_.size(), timeout) < 0 && errno != EINTR) {
    // The step stops; its children are still reaped and logged, looked
    // for every so often as where there are no pidfds.
    unix_error("poll() failed", "", 216);
    fail(nullptr);
    usleep(unwatched_poll_ms * 1000);
  }
}

void step_run::read_reports() {
  const auto got = [this](const child_report_t &report, int fd) {
    proc_t *proc = find_running(report.pid);
    if (proc == nullptr || report.err != 0) {
      if (proc != nullptr)
        proc->noexec = 1;
      if (fd >= 0)
        close(fd);
      return;
    }
    if (fd < 0) {
      // The descriptor did not come (the runner had none free): the line
      // that says how the process ended cannot be written to its file.
      put_msg(127, {"The stderr file of process ", report.pid,
                    " could not be received from it: the line that says how "
                    "it ended is not written there.\n"});
      fail(proc);
      return;
    }
    if (proc->stderr_fd != 2)
      close(proc->stderr_fd);
    proc->stderr_fd = fd;
  };
  if (read_child_reports(&barrier_, got) < 0)
    fail(nullptr);
}

// Reaps every process that has ended (with block, waits for one first)
// and adds their end records to the log batch. A child the step did not
// start (inherited, or left by a shell that exec'd the runner) is
// reported and changes nothing.
void step_run::reap(bool block) {
  for (int options = block ? 0 : WNOHANG;; options = WNOHANG) {
    int wstatus = 0;
    const pid_t pid = waitpid(-1, &wstatus, options);
    if (pid == 0)
      return;
    if (pid < 0) {
      if (errno == EINTR)
        continue;
      if (errno == ECHILD && options == WNOHANG && running_.empty())
        return;
      unix_error("wait() failed", "", 60);
      fail(nullptr);
      lost_ = true;
      return;
    }
    // Whatever the child reported, it did before it ended.
    read_reports();
    proc_t *proc = find_running(pid);
    if (proc == nullptr) {
      put_msg(75, {"Failed to find PID ", pid, " in proc list.\n"});
      continue;
    }
    finish(proc, wstatus);
    debugf("procs_remaining_cnt = %hu\n", remaining_cnt_);
  }
}

// The end of proc: its status lines, its failure of the step, its end
// record (unwritten, in the log batch) and its copies freed.
void step_run::finish(proc_t *proc, int wstatus) {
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
  if (proc->stderr_fd != 2 && close(proc->stderr_fd) < 0)
    put_msg(162, {"close() failed on stderr file\n"});
  proc->stderr_fd = 2;
  --remaining_cnt_;
  // A signal or a start that never reached the program fails the step
  // whatever the step counts as success.
  if (proc->signal != 0 || proc->noexec || step_failed(step_, proc->status)) {
    report_failed_proc(job_.job_name, step_->name, proc);
    failed_ = stopped_ = true;
  }
  unlink_proc(&proc_list_, proc);

  const std::string status_text = std::to_string(proc->status);
  const std::string signal_text =
      proc->signal != 0 ? std::to_string(proc->signal)
      : proc->noexec    ? std::string(log_noexec_signal)
                        : std::string();
  add_log_record(&log_, job_.job_name, step_->name, proc->slice_text, proc->pid,
                 'E', status_text.c_str(), signal_text.c_str());
  if (rbtdelete(proc, &proc_tree_, proc_cmp) == nullptr)
    put_msg(209, {"Failed to delete PID ", proc->pid, " from proc tree.\n"});
  forget_running(proc);
}

// The step has failed after an error of proc (NULL: of the step as a
// whole), reported just before: the note says which step it was.
void step_run::fail(const proc_t *proc) {
  put_step_note(step_, proc != nullptr ? proc->slice_text : nullptr);
  failed_ = stopped_ = true;
}

// A running process by pid; one that the tree cannot find (its insertion
// ran out of memory) is still among the running.
proc_t *step_run::find_running(int pid) {
  proc_t key{};
  key.pid = pid;
  void *node = rbtfind(&key, &proc_tree_, proc_cmp);
  if (node != nullptr)
    return *static_cast<proc_t **>(node);
  for (proc_t *proc : running_)
    if (proc->pid == pid)
      return proc;
  return nullptr;
}

// Takes proc off the running and frees what it held while it ran.
void step_run::forget_running(proc_t *proc) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (*it == proc) {
      *it = running_.back();
      running_.pop_back();
      break;
    }
  }
  if (proc->pidfd >= 0)
    close(proc->pidfd);
  else
    --unwatched_cnt_;
  proc->pidfd = -1;
  if (proc->stderr_fd != 2)
    close(proc->stderr_fd);
  proc->stderr_fd = 2;
  free_exec_args(proc->args);
  free_exec_args(proc->env_var);
  proc->args = proc->env_var = nullptr;
  std::free(proc->stderr_name);
  proc->stderr_name = nullptr;
}

} // namespace

int process_step(step_t *step, char **divvy_text, unsigned short divvy_text_cnt,
                 const job_run_t &job) {
  PRECONDITION(step != nullptr);
  PRECONDITION(job.log != nullptr);
  PRECONDITION((divvy_text != nullptr) == (step->divvy_fname != nullptr));
  step_run run(step, divvy_text, divvy_text_cnt, job);
  return run.run();
}

int process_step(step_t *step, const completed_t *completed,
                 unsigned long completed_cnt, int log_fd,
                 const char *job_name) {
  PRECONDITION(step != nullptr);
  PRECONDITION(log_fd >= 0);
  char **divvy_text = nullptr;
  unsigned short divvy_text_cnt = 0;
  if (step->divvy_fname != nullptr &&
      get_divvy_text(&divvy_text, &divvy_text_cnt, step->divvy_fname) < 0) {
    put_step_note(step, nullptr);
    return -1;
  }
  const recovery_log_file log = recovery_log_file::over(log_fd);
  return process_step(step, divvy_text, divvy_text_cnt,
                      {job_name, &log, completed, completed_cnt});
}
