// A step's run: one object that owns the step's process table and
// partition texts, the start barrier of the batch being started, the
// children's reports, the log batch and the reaping, and one loop that
// waits for whatever comes first: a child that ended (its pidfd turns
// readable) or a child's report.
//
// Each process of the table has one state: pending (pid 0), then started,
// first held at the start barrier until its start record is written, then
// running; then ended (its end record made, its copies freed); or skipped
// from the start, when the log shows that it ended well before. Every
// change of state goes through set_state, which in a build with
// assertions checks the process's fields against the state it enters.
// The counts of the run follow from the states, and the tree of the
// started processes, keyed by pid, is the one way from a pid to its
// process.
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

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "log_record.h"
#include "open_file_room.h"
#include "own_files.h"
#include "proc.h"
#include "tokens.h"
#include "util/inherit.h"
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
           const job_run_t &job, job_own_files *own)
      : step_(step), job_(job), own_(own), divvy_text_(divvy_text),
        divvy_text_cnt_(divvy_text_cnt),
        proc_cnt_(divvy_text != nullptr ? divvy_text_cnt : 1),
        log_{job.log, {}} {}
  ~step_run();
  step_run(const step_run &) = delete;
  step_run &operator=(const step_run &) = delete;

  // Runs the step: 0 when it succeeded, -1 when it failed.
  int run();

private:
  bool make_table();
  bool fit_open_files();
  void set_state(proc_t *proc, proc_state_t state);
  void check_fields(const proc_t *proc) const;
  // Started and not reaped: held at the barrier or running.
  unsigned short started_cnt() const {
    return static_cast<unsigned short>(count_[Proc_held] +
                                       count_[Proc_running]);
  }
  // Not reaped yet, started or not.
  unsigned short remaining_cnt() const {
    return static_cast<unsigned short>(count_[Proc_pending] + started_cnt());
  }
  unsigned short index_of(const proc_t *proc) const {
    return static_cast<unsigned short>(proc - proc_tbl_);
  }
  proc_t *next_pending();
  void start_pending();
  bool start(proc_t *proc);
  bool index_started(proc_t *proc);
  void send_batch();
  bool write_batch();
  void unstart_held();
  void unstart(proc_t *proc, bool indexed);
  int wait_for(proc_t *proc);
  void wait_for_change();
  void reap_pidfd_ends();
  void read_reports();
  void learn_opened(const proc_t *proc, const child_report_t &report);
  void reap(bool block);
  void finish(proc_t *proc, int wstatus);
  // Why the step fails: each reason stops the starts, and the run
  // returns -1.
  enum fail_why {
    After_error,       // an error of proc (NULL: of the step as a whole),
                       // reported just before: the note names the step
    Proc_failed,       // proc failed the step: the runner's line says so
    Log_failed_before, // the log batch, not written: nothing more to say
    Wait_failed,       // waiting failed: nothing more can be reaped
  };
  void fail(fail_why why, const proc_t *proc = nullptr);
  bool failed() const { return failure_ != Not_failed; }
  bool lost() const { return failure_ == Lost; }
  proc_t *find_started(int pid);
  void forget(proc_t *proc);
  template <class Visit> void each_started(Visit visit);
  template <class Visit> void each_held(Visit visit);

  step_t *const step_;
  const job_run_t &job_;
  job_own_files *const own_; // NULL: no file is checked
  char **const divvy_text_; // NULL for a step without partitions
  const unsigned short divvy_text_cnt_;
  const unsigned short proc_cnt_;
  proc_t *proc_tbl_ = nullptr; // each process with its state
  void *proc_tree_ = nullptr;  // the started ones by pid: their one index
  unsigned long count_[Proc_state_cnt] = {}; // processes in each state
  // Where to look for the next to start: none before it is pending, as
  // processes start in partition order.
  unsigned short next_pending_ = 0;
  // The batch being started: the processes forked since the log batch was
  // last written, each held at the barrier until its start record is in
  // the log. They lie in the table from first up to end, skipped ones
  // among them; once they are let go, or made pending again, none there
  // is held.
  struct held_batch {
    unsigned short first = 0;
    unsigned short end = 0;
  } batch_;
  // The most processes held at once: max-processes, or fewer where the
  // open-file limit leaves room for fewer.
  unsigned short most_ = 0;
  start_barrier_t barrier_ = {{-1, -1}, {-1, -1}};
  log_batch_t log_;
  // What the last wait looked at: a pollfd and its process (NULL for the
  // report socket) each.
  std::vector<pollfd> poll_fds_;
  std::vector<proc_t *> polled_;
  // How far the run has failed, as fail() alone marks it: Failed, no
  // more starts; Lost, nothing more can be reaped either.
  enum { Not_failed, Failed, Lost } failure_ = Not_failed;
};

step_run::~step_run() {
  close_start_barrier(&barrier_);
  // Only a run that lost its children leaves any of these behind.
  for (unsigned short i = 0; proc_tbl_ != nullptr && i < proc_cnt_; ++i)
    forget(&proc_tbl_[i]);
  rbtfree(&proc_tree_, nullptr);
  std::free(proc_tbl_);
  free_divvy_text(divvy_text_, divvy_text_cnt_);
}

int step_run::run() {
  trace_start("process_step");
  if (!make_table() || !fit_open_files() ||
      (remaining_cnt() > 0 && open_child_reports(&barrier_) < 0)) {
    fail(After_error);
    return trace_end_d("process_step", -1);
  }
  while (!lost()) {
    if (!failed())
      start_pending();
    // The end records of the processes reaped since the last write go
    // with the start records of those that take their places.
    send_batch();
    if (started_cnt() == 0) {
      if (failed() || remaining_cnt() == 0)
        break;
      // Processes wait that none may start (max-processes 0): the wait
      // for a child fails, as it always has.
      reap(true);
      continue;
    }
    wait_for_change();
    read_reports();
    reap(false);
    reap_pidfd_ends();
  }
  // The end records that no start followed, when waiting failed.
  write_batch();
  return trace_end_d("process_step", failed() ? -1 : 0);
}

// The process table, every process pending but those that the log shows
// ended well, which are skipped.
bool step_run::make_table() {
  proc_tbl_ = alloc_proc_tbl(proc_cnt_);
  if (proc_tbl_ == nullptr)
    return false;
  count_[Proc_pending] = proc_cnt_;
  proc_t *to_run = nullptr;
  unsigned short to_run_cnt = 0;
  if (set_proc_list(&to_run, &to_run_cnt, proc_tbl_, job_.completed,
                    job_.completed_cnt, divvy_text_, divvy_text_cnt_,
                    step_->name, step_->successful_exit_code) < 0)
    return false;
  for (unsigned short i = 0; i < proc_cnt_; ++i) {
    proc_t *proc = &proc_tbl_[i];
    if (proc != to_run && proc->prev == nullptr)
      set_state(proc, Proc_skipped);
    else
      check_fields(proc);
  }
  return true;
}

// The processes to hold at once, decided before the run opens anything:
// where not even one fits, none starts.
bool step_run::fit_open_files() {
  const unsigned short wanted = std::min(step_->max_processes, remaining_cnt());
  return fit_open_file_room(wanted, std_fname(step_, Std_err) != nullptr,
                            &most_) == 0;
}

void step_run::set_state(proc_t *proc, proc_state_t state) {
  --count_[proc->state];
  ++count_[state];
  proc->state = state;
  check_fields(proc);
}

// Stops the runner when proc's fields do not fit its state, in a build
// with assertions; a release build does not look.
void step_run::check_fields([[maybe_unused]] const proc_t *proc) const {
#ifndef NDEBUG
  if (const char *field = proc_misfit(proc, divvy_text_, divvy_text_cnt_))
    programming_error(("process field " + std::string(field) +
                       " does not fit state " + std::to_string(proc->state))
                          .c_str());
#endif
}

proc_t *step_run::next_pending() {
  while (next_pending_ < proc_cnt_ &&
         proc_tbl_[next_pending_].state != Proc_pending)
    ++next_pending_;
  return next_pending_ < proc_cnt_ ? &proc_tbl_[next_pending_] : nullptr;
}

// Starts pending processes, in partition order, until max_processes run
// (or as many as the open-file limit holds), each held at the batch's
// barrier, and adds their start records to the log batch.
void step_run::start_pending() {
  const unsigned short max = step_->max_processes;
  if (started_cnt() >= most_)
    return;
  // The trace has a line for each process of the step looked at: every
  // started one, passed over, then each pending one as it starts.
  const auto trace_visit = [&] {
    debugf("max_concurrent_procs = %hu, procs_remaining_cnt = %hu, "
           "*procs_running_cnt = %hu\n",
           max, remaining_cnt(), started_cnt());
  };
  for (unsigned short i = 0; i < started_cnt(); ++i)
    trace_visit();
  proc_t *proc;
  while (!failed() && started_cnt() < most_ &&
         (proc = next_pending()) != nullptr) {
    trace_visit();
    // A start record on a log that has lost its name would be read by no
    // restart: a restart would run again what had ended well.
    if (!job_.log->still_named()) {
      fail(After_error);
      break;
    }
    if (start(proc))
      ++next_pending_;
  }
}

// Forks the process of proc, held at the barrier. False after an error
// (the step has failed; proc is still pending).
bool step_run::start(proc_t *proc) {
  const auto ndx = static_cast<unsigned short>(proc->partition_ndx);
  if (divvy_text_ != nullptr) {
    PRECONDITION(ndx < divvy_text_cnt_);
  }
  char *name[Std_file_cnt] = {nullptr, nullptr, nullptr};
  const auto free_names = [&] {
    for (char *made : name)
      std::free(made);
  };
  // of: the process whose error it was (NULL: the step's).
  const auto give_up = [&](const proc_t *of) {
    free_names();
    free_exec_args(proc->args);
    free_exec_args(proc->env_var);
    proc->args = proc->env_var = nullptr;
    fail(After_error, of);
    return false;
  };
  if (assign_exec_args(&proc->args, &proc->env_var, step_->exec_arg,
                       step_->exec_arg_cnt, step_->env_var, step_->env_var_cnt,
                       token_text(divvy_text_, ndx), ndx) < 0)
    return give_up(proc);
  for (int which = Std_in; which < Std_file_cnt; ++which)
    if (make_std_fname(&name[which], step_, static_cast<std_file_t>(which),
                       divvy_text_, divvy_text_cnt_, ndx) < 0)
      return give_up(proc);
  if (count_[Proc_held] == 0) {
    if (open_start_barrier(&barrier_) < 0)
      return give_up(nullptr);
    batch_ = {index_of(proc), index_of(proc)};
  }
  const auto may_write = [&](std_file_t which, const char *opened, int fd) {
    return own_ == nullptr ||
           own_->may_write(*step_, divvy_text_, ndx, which, opened, fd);
  };
  const int pid = exec_proc(proc->args, proc->env_var, name[Std_in],
                            name[Std_out], name[Std_err], &barrier_, may_write);
  if (pid < 0)
    return give_up(proc);
  // Kept for the report of a failed process.
  proc->stderr_name = name[Std_err];
  name[Std_err] = nullptr;
  free_names();
  proc->pid = pid;
  proc->status = -1;
  proc->signal = 0;
  proc->noexec = 0;
  proc->stderr_fd = 2;
  proc->pidfd = fd_above_std(open_pidfd(pid));
  if (!index_started(proc))
    return false;
  set_state(proc, Proc_held);
  batch_.end = static_cast<unsigned short>(index_of(proc) + 1);
  add_log_record(&log_, job_.job_name, step_->name, proc->slice_text, pid, 'S',
                 nullptr, nullptr);
  return true;
}

// Puts the process just forked into the tree of the started ones, the
// only way to it from its pid. One that the tree cannot take could never
// be reaped: it is ended where it waits, at the barrier, before it has run
// anything or any record names it, and stays pending.
bool step_run::index_started(proc_t *proc) {
  void *node = rbtsearch(proc, &proc_tree_, proc_cmp);
  if (node != nullptr && *static_cast<proc_t **>(node) == proc)
    return true;
  if (node == nullptr)
    unix_error("malloc() failed", "", 215);
  else
    put_msg(143, {"Duplicate process id ", proc->pid, " encountered.\n"});
  fail(After_error, proc);
  kill(proc->pid, SIGKILL);
  unstart(proc, false);
  return false;
}

// Writes the log batch: the end records that wait in it and the start
// records of the batch being started, in one write (on a log opened with
// O_SYNC, on disk when it returns); only then do the batch's processes go
// on, so that none runs its command, opens its files or writes its
// STARTED line before its start record is in the log. When the write
// fails, none goes on: each ends at the barrier, is reaped here and
// counts as never started.
void step_run::send_batch() {
  const bool written = write_batch();
  if (count_[Proc_held] == 0) {
    cancel_start_barrier(&barrier_); // made for a start that failed
    return;
  }
  if (!written) {
    cancel_start_barrier(&barrier_);
    unstart_held();
    return;
  }
  if (release_start_barrier(&barrier_, count_[Proc_held]) < 0)
    fail(After_error);
  // Those not let go end at the barrier, and are reaped as they end.
  each_held([&](proc_t *proc) { set_state(proc, Proc_running); });
}

// write_log_batch, with the step named after its message. A log that
// failed before has nothing more written, and nothing more to say.
bool step_run::write_batch() {
  const bool already_failed = log_.failed;
  if (write_log_batch(&log_) == 0)
    return true;
  fail(already_failed ? Log_failed_before : After_error);
  return false;
}

// The processes of a batch that will not be let go end at the barrier at
// once: each is reaped here and made pending again, never logged as ended.
void step_run::unstart_held() {
  each_held([&](proc_t *proc) { unstart(proc, true); });
}

// Waits for proc, which ends at the barrier, and makes it pending again;
// indexed: it is in the tree, and leaves it.
void step_run::unstart(proc_t *proc, bool indexed) {
  wait_for(proc);
  if (indexed)
    rbtdelete(proc, &proc_tree_, proc_cmp);
  forget(proc);
  proc->pid = 0;
  proc->noexec = 0;
  set_state(proc, Proc_pending);
  if (index_of(proc) < next_pending_)
    next_pending_ = index_of(proc);
}

// Waits for proc by its pid, when it is sure to end at once: it ends at
// the barrier, or its pidfd says it has ended. The reports are read
// meanwhile, or a full socket would hold back the very child waited for.
// The wait status, or -1 when proc cannot be waited for (errno set: the
// system reaped it already).
int step_run::wait_for(proc_t *proc) {
  int options = WNOHANG;
  for (;;) {
    int wstatus = 0;
    const pid_t got = waitpid(proc->pid, &wstatus, options);
    if (got > 0) {
      // Whatever it reported (that it was cancelled), it did before it
      // ended: read before its pid can come back.
      read_reports();
      return wstatus;
    }
    if (got < 0 && errno != EINTR)
      return -1;
    read_reports();
    pollfd ready[2] = {{barrier_.report[0], POLLIN, 0},
                       {proc->pidfd, POLLIN, 0}};
    if (poll(ready, 2, proc->pidfd >= 0 ? -1 : unwatched_poll_ms) > 0 &&
        (ready[1].revents & (POLLIN | POLLHUP)) != 0)
      options = 0; // it has ended: this wait returns at once
  }
}

// Waits until a running process may have ended or a report has come.
void step_run::wait_for_change() {
  poll_fds_.clear();
  polled_.clear();
  if (barrier_.report[0] >= 0) {
    poll_fds_.push_back({barrier_.report[0], POLLIN, 0});
    polled_.push_back(nullptr);
  }
  bool unwatched = false;
  each_started([&](proc_t *proc) {
    if (proc->pidfd < 0) {
      unwatched = true;
      return;
    }
    poll_fds_.push_back({proc->pidfd, POLLIN, 0});
    polled_.push_back(proc);
  });
  const int timeout = unwatched ? unwatched_poll_ms : -1;
  if (poll(poll_fds_.data(), poll_fds_.size(), timeout) >= 0)
    return;
  for (pollfd &fd : poll_fds_)
    fd.revents = 0;
  if (errno != EINTR) {
    // The step stops; its children are still reaped and logged, looked
    // for every so often as where there are no pidfds.
    unix_error("poll() failed", "", 216);
    fail(After_error);
    usleep(unwatched_poll_ms * 1000);
  }
}

// A process whose pidfd says that it has ended, but that waiting for any
// child did not return, is waited for by its pid: the wait cannot block,
// and the next poll would otherwise return at once, again and again. When
// it cannot be waited for (the system reaped it, as when SIGCHLD was
// ignored), waiting has failed: its end, and every later one, would be
// lost.
void step_run::reap_pidfd_ends() {
  for (std::size_t i = 0; i < poll_fds_.size() && !lost(); ++i) {
    proc_t *proc = polled_[i];
    if (proc == nullptr || proc->state == Proc_ended ||
        (poll_fds_[i].revents & (POLLIN | POLLHUP)) == 0)
      continue;
    const int wstatus = wait_for(proc);
    if (wstatus < 0) {
      fail(Wait_failed);
      return;
    }
    finish(proc, wstatus);
    debugf("procs_remaining_cnt = %hu\n", remaining_cnt());
  }
}

void step_run::read_reports() {
  const auto got = [this](const child_report_t &report, int fd,
                          int fd_errno) {
    proc_t *proc = find_started(report.pid);
    if (proc != nullptr && report.err != 0)
      proc->noexec = 1;
    else if (proc != nullptr)
      learn_opened(proc, report);
    // A process without a stderr file reports only its stdout file.
    if (proc == nullptr || report.err != 0 || proc->stderr_name == nullptr) {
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
      put_lost_stderr_note(proc->stderr_name, fd_errno);
      fail(After_error, proc);
      return;
    }
    if (proc->stderr_fd != 2)
      close(proc->stderr_fd);
    proc->stderr_fd = fd;
  };
  if (read_child_reports(&barrier_, got) < 0)
    fail(After_error);
}

// The processes started from now on check their files against the
// regular files that proc opened.
void step_run::learn_opened(const proc_t *proc, const child_report_t &report) {
  if (own_ == nullptr)
    return;
  for (int which = Std_out; which < Std_file_cnt; ++which) {
    const opened_file_t &file = report.opened[which];
    if (file.regular)
      own_->of_step().opened(static_cast<unsigned>(proc->partition_ndx),
                             static_cast<std_file_t>(which), file.dev,
                             file.ino);
  }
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
      if (errno == ECHILD && options == WNOHANG && started_cnt() == 0)
        return;
      fail(Wait_failed);
      return;
    }
    // Whatever the child reported, it did before it ended.
    read_reports();
    proc_t *proc = find_started(pid);
    if (proc == nullptr) {
      put_msg(75, {"Failed to find PID ", pid, " in proc list.\n"});
      continue;
    }
    finish(proc, wstatus);
    debugf("procs_remaining_cnt = %hu\n", remaining_cnt());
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
  // A signal or a start that never reached the program fails the step
  // whatever the step counts as success.
  if (proc->signal != 0 || proc->noexec || step_failed(step_, proc->status))
    fail(Proc_failed, proc);

  const std::string status_text = std::to_string(proc->status);
  const std::string signal_text =
      proc->signal != 0 ? std::to_string(proc->signal)
      : proc->noexec    ? std::string(log_noexec_signal)
                        : std::string();
  add_log_record(&log_, job_.job_name, step_->name, proc->slice_text, proc->pid,
                 'E', status_text.c_str(), signal_text.c_str());
  if (rbtdelete(proc, &proc_tree_, proc_cmp) == nullptr)
    put_msg(209, {"Failed to delete PID ", proc->pid, " from proc tree.\n"});
  forget(proc);
  set_state(proc, Proc_ended);
}

// The step has failed, for why: says what follows the failure, and marks
// the run failed (Wait_failed: lost). A wait that failed is reported here,
// errno as the wait left it.
void step_run::fail(fail_why why, const proc_t *proc) {
  switch (why) {
  case After_error:
    put_step_note(step_, proc != nullptr ? proc->slice_text : nullptr);
    break;
  case Proc_failed:
    report_failed_proc(job_.job_name, step_->name, proc);
    break;
  case Log_failed_before:
    break;
  case Wait_failed:
    unix_error("wait() failed", "", 60);
    put_step_note(step_, nullptr);
    break;
  }
  if (failure_ != Lost)
    failure_ = why == Wait_failed ? Lost : Failed;
}

// A started process by pid.
proc_t *step_run::find_started(int pid) {
  proc_t key{};
  key.pid = pid;
  void *node = rbtfind(&key, &proc_tree_, proc_cmp);
  return node != nullptr ? *static_cast<proc_t **>(node) : nullptr;
}

// Frees what proc held while it was started.
void step_run::forget(proc_t *proc) {
  if (proc->pidfd >= 0)
    close(proc->pidfd);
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

// Calls visit for each started process, in pid order; visit must leave
// the tree as it is.
template <class Visit> void step_run::each_started(Visit visit) {
  if (proc_tree_ == nullptr)
    return;
  for (rbtree_t *node = tree_minimum(static_cast<rbtree_t *>(proc_tree_));
       node->key != nullptr; node = tree_successor(node))
    visit(static_cast<proc_t *>(node->key));
}

// Calls visit for each process of the batch held at the barrier.
template <class Visit> void step_run::each_held(Visit visit) {
  for (unsigned short i = batch_.first; i < batch_.end; ++i)
    if (proc_tbl_[i].state == Proc_held)
      visit(&proc_tbl_[i]);
}

} // namespace

int process_step(step_t *step, char **divvy_text, unsigned short divvy_text_cnt,
                 const job_run_t &job, job_own_files *own) {
  PRECONDITION(step != nullptr);
  PRECONDITION(job.log != nullptr);
  PRECONDITION((divvy_text != nullptr) == (step->divvy_fname != nullptr));
  step_run run(step, divvy_text, divvy_text_cnt, job, own);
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
  recovery_log_file log(nullptr, log_fd);
  return process_step(step, divvy_text, divvy_text_cnt,
                      {job_name, &log, completed, completed_cnt});
}

void put_step_note(const step_t *step, const char *slice_text) {
  PRECONDITION(step != nullptr);
  const std::string partition =
      slice_text != nullptr ? "partition [" + std::string(slice_text) + "] of "
                            : std::string();
  if (step->control_fname == nullptr) {
    put_msg(214, {"That was ", partition, "step [", step->name, "].\n"});
    return;
  }
  put_msg(214, {"That was ", partition, "step [", step->name,
                "], which begins on line ", step->line, " of control file [",
                step->control_fname, "].\n"});
}
