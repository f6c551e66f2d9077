// Starting one child process: the runner opens the step's output files
// and forks; the child puts its files on descriptors 0, 1 and 2 (/dev/null
// on 0 when the step names no standard input), sets its environment
// strings and executes its program.
//
// A child that fails before its program runs reports its errno through a
// close-on-exec pipe before it exits, so that the runner can tell that
// failure from an exit code 1 of the program itself. The runner reads the
// pipe right after fork: end of file means the exec succeeded.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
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

// Ends a child that failed before its program ran, after its message:
// the errno of the failure goes to the runner.
[[noreturn]] void child_failed(int report_fd, int saved_errno) {
  ssize_t ignored = write(report_fd, &saved_errno, sizeof saved_errno);
  (void)ignored;
  _exit(1);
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
                            int stdout_fd, int stderr_fd, int report_fd) {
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

int exec_proc(int *stdout_fd, int *stderr_fd, int *noexec, char **args,
              char **env_var, const char *stdin_name, const char *stdout_name,
              const char *stderr_name) {
  PRECONDITION(stdout_fd != (int *)0);
  PRECONDITION(stderr_fd != (int *)0);
  PRECONDITION(noexec != (int *)0);
  PRECONDITION(args != (char **)0 && args[0] != (char *)0);
  trace_start("exec_proc");
  *noexec = 0;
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
    if (err_fd < 0) {
      err_fd = 2;
      unix_error(
          ("Cannot open stderr file [" + cut100(stderr_name) + "]").c_str(), "",
          103);
      close_outputs();
      return trace_end_d("exec_proc", -1);
    }
  }
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) == 0) {
    report[0] = fd_above_std(report[0]);
    report[1] = fd_above_std(report[1]);
  }
  if (report[0] < 0 || report[1] < 0) {
    unix_error("pipe() failed", "", 108);
    if (report[0] >= 0)
      close(report[0]);
    if (report[1] >= 0)
      close(report[1]);
    close_outputs();
    return trace_end_d("exec_proc", -1);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    unix_error("Cannot fork() child process.", "", 112);
    close(report[0]);
    close(report[1]);
    close_outputs();
    return trace_end_d("exec_proc", -1);
  }
  if (pid == 0) {
    close(report[0]);
    run_child(args, env_var, stdin_name, stdout_name, stderr_name, out_fd,
              err_fd, report[1]);
  }
  close(report[1]);
  int child_errno = 0;
  ssize_t got;
  do
    got = read(report[0], &child_errno, sizeof child_errno);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got > 0) {
    *noexec = 1;
    debugf("process %d failed before its program ran (errno %d)\n",
           static_cast<int>(pid), child_errno);
  }
  *stdout_fd = out_fd;
  *stderr_fd = err_fd;
  return trace_end_d("exec_proc", static_cast<int>(pid));
}
