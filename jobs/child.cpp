// Starting one child process: the runner opens the step's output files
// and forks; the child waits at the start barrier until the runner lets it
// go, then puts its files on descriptors 0, 1 and 2 (/dev/null on 0 when
// the step names no standard input), sets its environment strings and
// executes its program.
//
// The barrier (step.h) holds the child until its start record is in the
// log: one byte read from the release pipe lets it go; the end of that
// pipe without a byte (the runner could not write the record, or died)
// ends it before it has done anything. A child that fails before its
// program runs reports its pid and errno through the close-on-exec report
// pipe before it exits, so that the runner can tell that failure from an
// exit code 1 of the program itself.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.h"
#include "step.h"
#include "util/msg.h"

namespace {

std::string cut100(const char *name) {
  return std::string(name).substr(0, 100);
}

// Opens a file for the runner to hold, never on 0, 1 or 2.
int open_output(const char *name, int flags) {
  return fd_above_std(open(name, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
}

// A stderr file that is the stdout file is shared as "2>&1" shares it:
// one open file, one offset. Two opens, each with its own offset, would
// write the program's output over the status lines and its messages.
// *err_fd becomes a duplicate of out_fd (it is closed first, so the
// duplicate takes its place); -1 when none can be made (*err_fd closed).
int share_one_file(int out_fd, int *err_fd) {
  struct stat out_st, err_st;
  if (out_fd == 1 || fstat(out_fd, &out_st) != 0 ||
      fstat(*err_fd, &err_st) != 0 || !S_ISREG(out_st.st_mode) ||
      out_st.st_dev != err_st.st_dev || out_st.st_ino != err_st.st_ino)
    return 0;
  close(*err_fd);
  *err_fd = fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
  return *err_fd < 0 ? -1 : 0;
}

// Ends a child that failed before its program ran, after its message:
// its pid and the errno of the failure go to the runner, in one write
// that no other child's can split.
[[noreturn]] void child_failed(int report_fd, int saved_errno) {
  const child_report_t report = {static_cast<int>(getpid()), saved_errno};
  ssize_t ignored = write(report_fd, &report, sizeof report);
  (void)ignored;
  _exit(1);
}

// Waits at the barrier; returns once the runner has let this child go, and
// ends the child when it will not.
void wait_at_barrier(const start_barrier_t *barrier) {
  close(barrier->release[1]);
  close(barrier->report[0]);
  char go = 0;
  ssize_t got;
  do
    got = read(barrier->release[0], &go, 1);
  while (got < 0 && errno == EINTR);
  if (got != 1)
    child_failed(barrier->report[1], ECANCELED);
  close(barrier->release[0]);
}

void child_error(int report_fd, const std::string &msg, int line) {
  const int saved_errno = errno;
  unix_error(msg.c_str(), "", line);
  child_failed(report_fd, saved_errno);
}

// Puts the runner's descriptor fd of file name on target (child only).
// dup2 works whatever target held, even when the runner was started with
// it closed.
void redirect_fd(int target, int fd, const char *name, int report_fd) {
  if (dup2(fd, target) < 0)
    child_error(report_fd,
                "Cannot dup() file descriptor for file [" + cut100(name) + "]",
                223);
  if (close(fd) < 0)
    child_error(
        report_fd,
        "Cannot close() file descriptor for file [" + cut100(name) + "]", 234);
}

// Standard input: the named file, or /dev/null when the step names none.
// Left closed, descriptor 0 would go to the first file or socket that the
// program opens, which it would then read as its input (srun reads its own
// socket and hangs). A runner started with it closed has nothing to close.
void redirect_stdin(const char *stdin_name, int report_fd) {
  const char *name = stdin_name != nullptr ? stdin_name : "/dev/null";
  if (close(0) < 0 && errno != EBADF)
    child_error(report_fd, "close() failed on stdin", 245);
  if (open(name, O_RDONLY) != 0)
    child_error(report_fd, "Cannot open stdin file [" + cut100(name) + "]",
                258);
}

void put_env_list(char **env_var, int report_fd) {
  for (char **env = env_var; env != nullptr && *env != nullptr; ++env)
    if (putenv(*env) != 0)
      child_error(report_fd, "Failed to create environment variable.", 271);
}

[[noreturn]] void run_child(char **args, char **env_var, const char *stdin_name,
                            const char *stdout_name, const char *stderr_name,
                            int stdout_fd, int stderr_fd,
                            const start_barrier_t *barrier) {
  wait_at_barrier(barrier);
  const int report_fd = barrier->report[1];
  if (stdout_name != nullptr)
    redirect_fd(1, stdout_fd, stdout_name, report_fd);
  if (stderr_name != nullptr) {
    redirect_fd(2, stderr_fd, stderr_name, report_fd);
    char line[256];
    const int len =
        std::snprintf(line, sizeof line, "%s PROCESS %d STARTED (stdin %s)\n",
                      trace_time_text(), static_cast<int>(getpid()),
                      stdin_name ? cut100(stdin_name).c_str() : "closed");
    if (len > 0) {
      ssize_t ignored = write(2, line, static_cast<std::size_t>(len));
      (void)ignored;
    }
  }
  redirect_stdin(stdin_name, report_fd);
  put_env_list(env_var, report_fd);
  execvp(args[0], args);
  child_error(report_fd,
              std::string("Cannot execvp() process [") + args[0] + "]", 165);
  _exit(1); // not reached
}

} // namespace

int exec_proc(int *stdout_fd, int *stderr_fd, char **args, char **env_var,
              const char *stdin_name, const char *stdout_name,
              const char *stderr_name, const start_barrier_t *barrier) {
  PRECONDITION(stdout_fd != (int *)0);
  PRECONDITION(stderr_fd != (int *)0);
  PRECONDITION(args != (char **)0 && args[0] != (char *)0);
  PRECONDITION(barrier != nullptr && barrier->release[0] >= 0);
  trace_start("exec_proc");
  debugf("\nstdin [%s], stdout [%s], stderr [%s]\n",
         stdin_name ? stdin_name : "NULL", stdout_name ? stdout_name : "NULL",
         stderr_name ? stderr_name : "NULL");
  int out_fd = 1;
  int err_fd = 2;
  if (stdout_name != nullptr) {
    out_fd = open_output(stdout_name, O_TRUNC);
    if (out_fd < 0) {
      unix_error(
          ("Cannot open stdout file [" + cut100(stdout_name) + "]").c_str(), "",
          85);
      return trace_end_d("exec_proc", -1);
    }
  }
  // Closes what this start opened when it goes no further.
  auto close_outputs = [&] {
    if (out_fd != 1)
      close(out_fd);
    if (err_fd != 2)
      close(err_fd);
  };
  if (stderr_name != nullptr) {
    err_fd = open_output(stderr_name, O_APPEND);
    if (err_fd < 0 || share_one_file(out_fd, &err_fd) < 0) {
      err_fd = 2;
      unix_error(
          ("Cannot open stderr file [" + cut100(stderr_name) + "]").c_str(), "",
          103);
      close_outputs();
      return trace_end_d("exec_proc", -1);
    }
  }
  const pid_t pid = fork();
  if (pid < 0) {
    unix_error("Cannot fork() child process.", "", 112);
    close_outputs();
    return trace_end_d("exec_proc", -1);
  }
  if (pid == 0)
    run_child(args, env_var, stdin_name, stdout_name, stderr_name, out_fd,
              err_fd, barrier);
  *stdout_fd = out_fd;
  *stderr_fd = err_fd;
  return trace_end_d("exec_proc", static_cast<int>(pid));
}

int open_start_barrier(start_barrier_t *barrier) {
  PRECONDITION(barrier != nullptr);
  int fds[4] = {-1, -1, -1, -1};
  bool made = pipe2(fds, O_CLOEXEC) == 0 && pipe2(fds + 2, O_CLOEXEC) == 0;
  for (int &fd : fds)
    if (made && (fd = fd_above_std(fd)) < 0)
      made = false;
  if (!made) {
    unix_error("pipe() failed", "", 108);
    for (int fd : fds)
      if (fd >= 0)
        close(fd);
    return -1;
  }
  *barrier = {{fds[0], fds[1]}, {fds[2], fds[3]}};
  return 0;
}

void close_start_barrier(start_barrier_t *barrier) {
  PRECONDITION(barrier != nullptr);
  for (int *fd : {&barrier->release[0], &barrier->release[1],
                  &barrier->report[0], &barrier->report[1]}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
}

int release_start_barrier(start_barrier_t *barrier, unsigned long count,
                          const std::function<void(int pid, int err)> &failed) {
  PRECONDITION(barrier != nullptr && barrier->release[1] >= 0);
  trace_start("release_start_barrier");
  // Only the children hold the report pipe open now: its end comes when
  // the last of them has run its program or ended.
  close(barrier->report[1]);
  barrier->report[1] = -1;
  // One byte lets one child go. The read end stays open here until all
  // are written, so that the write cannot fail on children that are gone.
  if (count > PIPE_BUF)
    fcntl(barrier->release[1], F_SETPIPE_SZ, static_cast<int>(count));
  static constexpr char go[PIPE_BUF] = {};
  int rc = 0;
  for (unsigned long left = count; left > 0;) {
    const ssize_t n =
        write(barrier->release[1], go, left < sizeof go ? left : sizeof go);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      unix_error("write() failed on the start barrier", "", 118);
      rc = -1;
      break;
    }
    left -= static_cast<unsigned long>(n);
  }
  close(barrier->release[1]);
  close(barrier->release[0]);
  barrier->release[0] = barrier->release[1] = -1;

  char buf[sizeof(child_report_t) * 64];
  std::size_t held = 0;
  for (;;) {
    const ssize_t n = read(barrier->report[0], buf + held, sizeof buf - held);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      unix_error("read() failed on the start barrier", "", 125);
      rc = -1;
      break;
    }
    if (n == 0)
      break;
    held += static_cast<std::size_t>(n);
    std::size_t at = 0;
    for (; held - at >= sizeof(child_report_t); at += sizeof(child_report_t)) {
      child_report_t report;
      std::memcpy(&report, buf + at, sizeof report);
      debugf("process %d failed before its program ran (errno %d)\n",
             report.pid, report.err);
      failed(report.pid, report.err);
    }
    std::memmove(buf, buf + at, held - at);
    held -= at;
  }
  close(barrier->report[0]);
  barrier->report[0] = -1;
  return trace_end_d("release_start_barrier", rc);
}
