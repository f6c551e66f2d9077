// Starting one child process: the runner forks; the child waits at the
// start barrier until the runner lets it go, then opens the step's files
// and puts them on descriptors 0, 1 and 2 (/dev/null on 0 when the step
// names no standard input), sets its environment strings and executes its
// program.
//
// Everything that can block on a file (a FIFO whose other end comes
// later, a hung network mount) happens in the child, after the barrier:
// the runner itself never opens a step's file, so one child held in an
// open stops no other.
//
// The barrier holds each child of a batch on the batch's release pipe
// until the batch's start records are written (and, on a log opened with
// O_SYNC, on disk), so that no process runs the step's command, opens its
// files or writes its STARTED line before its start record is in the log.
// One byte read from the release pipe lets one child go; the end of that
// pipe without a byte (the runner could not write the records, or died)
// ends it before it has done anything.
//
// Every child of the step reports to the runner over one socket pair:
// what its stdout and stderr files are, which the processes started after
// it check theirs against, with the descriptor of its standard-error file,
// on which the runner writes the line that says how the process ended; or
// a failure before its program ran (its errno), so that the runner can
// tell that failure from an exit code 1 of the program itself. A child
// sends its report before it can end, so a runner that has reaped a child
// finds every report of it waiting.
#include "child.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fileid.h"
#include "util/inherit.h"
#include "util/msg.h"

namespace {

std::string cut100(const char *name) {
  return std::string(name).substr(0, 100);
}

// A stderr file that is the stdout file is shared as "2>&1" shares it:
// one open file, one offset. Two opens, each with its own offset, would
// write the program's output over the status lines and its messages.
// *err_fd becomes a duplicate of out_fd (-1 without a stdout file); it is
// closed first, so the duplicate takes its place. -1 when none can be
// made (*err_fd closed).
int share_one_file(int out_fd, int *err_fd) {
  struct stat out_st, err_st;
  if (out_fd < 0 || fstat(out_fd, &out_st) != 0 ||
      fstat(*err_fd, &err_st) != 0 || !S_ISREG(out_st.st_mode) ||
      !same_inode(out_st, err_st))
    return 0;
  close(*err_fd);
  *err_fd = fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
  return *err_fd < 0 ? -1 : 0;
}

// Sends report, with the descriptor fd attached when it is not -1, in
// one message that no other child's can split. A runner that is gone
// reads nothing: the failure is of no use to report.
void send_report(int report_fd, child_report_t report, int fd) {
  report.pid = static_cast<int>(getpid());
  iovec iov = {&report, sizeof report};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr *cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
  }
  while (sendmsg(report_fd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// Ends a child that failed before its program ran, after its message.
[[noreturn]] void child_failed(int report_fd, int saved_errno) {
  child_report_t report{};
  report.err = saved_errno;
  send_report(report_fd, report, -1);
  _exit(1);
}

// Opens a step's output file, never on 0, 1 or 2: a runner started with
// one of them closed would otherwise have the child's redirections
// overwrite one another. A stdout file is emptied, a stderr file appended
// to, only once may_write has passed what was opened: the name, checked
// as the step started, may lead elsewhere by now. -1 (errno set) when the
// file cannot be opened or emptied; a file that may not be written ends
// the child here.
int open_output(std_file_t which, const char *name,
                const may_write_t &may_write, int report_fd) {
  const int append = which == Std_err ? O_APPEND : 0;
  const int fd =
      fd_above_std(open(name, O_WRONLY | O_CREAT | O_CLOEXEC | append, 0666));
  if (fd < 0)
    return -1;
  if (!may_write(which, name, fd))
    child_failed(report_fd, EPERM);
  struct stat st;
  if (which == Std_out &&
      (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0))) {
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return -1;
  }
  return fd;
}

// The report of a child that opened its stdout file out_fd and its
// stderr file err_fd (-1: none).
child_report_t opened_files(int out_fd, int err_fd) {
  child_report_t report{};
  const int fd[Std_file_cnt] = {-1, out_fd, err_fd};
  for (int which = Std_out; which < Std_file_cnt; ++which) {
    struct stat st;
    if (fd[which] >= 0 && fstat(fd[which], &st) == 0 && S_ISREG(st.st_mode))
      report.opened[which] = {1, st.st_dev, st.st_ino};
  }
  return report;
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

// Puts descriptor fd of file name on target and closes fd (child only).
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

// The child, from the fork to the exec of its program.
//
// Between fork and exec the child builds its messages with std::string
// and writes them through stdio, which may take the allocator's and
// stdio's locks. That is safe only because the runner is single-threaded:
// no other thread can hold one of those locks at the fork, leaving it
// locked for ever in the child. A runner that started threads would have
// to make the child's side async-signal-safe first.
//
// A failed operator new ends the child here, after its report: unwound
// further, the child would run the runner's own code.
[[noreturn]] void run_child(char **args, char **env_var, const char *stdin_name,
                            const char *stdout_name, const char *stderr_name,
                            const start_barrier_t *barrier,
                            const may_write_t &may_write) try {
  wait_at_barrier(barrier);
  const int report_fd = barrier->report[1];
  // The output files are touched only now, once the start record is in
  // the log: a process that never starts truncates nothing.
  int out_fd = -1;
  if (stdout_name != nullptr) {
    out_fd = open_output(Std_out, stdout_name, may_write, report_fd);
    if (out_fd < 0)
      child_error(report_fd,
                  "Cannot open stdout file [" + cut100(stdout_name) + "]", 85);
  }
  int err_fd = -1;
  if (stderr_name != nullptr) {
    err_fd = open_output(Std_err, stderr_name, may_write, report_fd);
    if (err_fd < 0 || share_one_file(out_fd, &err_fd) < 0)
      child_error(report_fd,
                  "Cannot open stderr file [" + cut100(stderr_name) + "]", 103);
  }
  // The runner writes the line that says how this process ended on the
  // stderr file.
  if (out_fd >= 0 || err_fd >= 0)
    send_report(report_fd, opened_files(out_fd, err_fd), err_fd);
  if (out_fd >= 0)
    redirect_fd(1, out_fd, stdout_name, report_fd);
  if (err_fd >= 0) {
    redirect_fd(2, err_fd, stderr_name, report_fd);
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
  // The runner ignores SIGPIPE and SIGXFSZ so that its own writes fail
  // with an error it reports, and may have raised its open-file limit to
  // hold its processes; the program run gets what a shell would give it.
  restore_inherited_signals();
  restore_open_file_limit();
  execvp(args[0], args);
  child_error(report_fd,
              std::string("Cannot execvp() process [") + args[0] + "]", 165);
  _exit(1); // not reached
} catch (const std::bad_alloc &) {
  child_failed(barrier->report[1], ENOMEM);
}

// Closes the descriptors of *fds that are open and marks them closed.
void close_fds(int *fds, int count) {
  for (int i = 0; i < count; ++i) {
    if (fds[i] >= 0)
      close(fds[i]);
    fds[i] = -1;
  }
}

// Moves the two descriptors that pipe2 or socketpair made (made: the call
// succeeded) above 2 and into pair. 0, or -1 after the message of call,
// with both closed.
int take_pair(bool made, int fds[2], int pair[2], const char *call, int line) {
  for (int i = 0; i < 2; ++i)
    if (made && (fds[i] = fd_above_std(fds[i])) < 0)
      made = false;
  if (!made) {
    unix_error(call, "", line);
    close_fds(fds, 2);
    return -1;
  }
  pair[0] = fds[0];
  pair[1] = fds[1];
  return 0;
}

} // namespace

int exec_proc(char **args, char **env_var, const char *stdin_name,
              const char *stdout_name, const char *stderr_name,
              const start_barrier_t *barrier, const may_write_t &may_write) {
  PRECONDITION(args != (char **)0 && args[0] != (char *)0);
  PRECONDITION(barrier != nullptr && barrier->release[0] >= 0 &&
               barrier->report[1] >= 0);
  trace_start("exec_proc");
  debugf("\nstdin [%s], stdout [%s], stderr [%s]\n",
         stdin_name ? stdin_name : "NULL", stdout_name ? stdout_name : "NULL",
         stderr_name ? stderr_name : "NULL");
  const pid_t pid = fork();
  if (pid < 0) {
    unix_error("Cannot fork() child process.", "", 112);
    return trace_end_d("exec_proc", -1);
  }
  if (pid == 0)
    run_child(args, env_var, stdin_name, stdout_name, stderr_name, barrier,
              may_write);
  return trace_end_d("exec_proc", static_cast<int>(pid));
}

int open_child_reports(start_barrier_t *barrier) {
  PRECONDITION(barrier != nullptr);
  int fds[2] = {-1, -1};
  const bool made =
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0;
  return take_pair(made, fds, barrier->report, "socketpair() failed", 218);
}

int open_start_barrier(start_barrier_t *barrier) {
  PRECONDITION(barrier != nullptr && barrier->release[0] < 0);
  int fds[2] = {-1, -1};
  return take_pair(pipe2(fds, O_CLOEXEC) == 0, fds, barrier->release,
                   "pipe() failed", 108);
}

void cancel_start_barrier(start_barrier_t *barrier) {
  PRECONDITION(barrier != nullptr);
  close_fds(barrier->release, 2);
}

void close_start_barrier(start_barrier_t *barrier) {
  PRECONDITION(barrier != nullptr);
  close_fds(barrier->release, 2);
  close_fds(barrier->report, 2);
}

int release_start_barrier(start_barrier_t *barrier, unsigned long count) {
  PRECONDITION(barrier != nullptr && barrier->release[1] >= 0);
  trace_start("release_start_barrier");
  // One byte lets one child go. The read end stays open here until all
  // are written, so that the write cannot fail on children that are gone;
  // the children are all at the barrier, reading, so it cannot block for
  // long either.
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
  cancel_start_barrier(barrier);
  return trace_end_d("release_start_barrier", rc);
}

int read_child_reports(
    start_barrier_t *barrier,
    const std::function<void(const child_report_t &report, int fd,
                             int fd_errno)> &got) {
  PRECONDITION(barrier != nullptr);
  if (barrier->report[0] < 0)
    return 0;
  for (;;) {
    child_report_t report;
    iovec iov = {&report, sizeof report};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Close-on-exec: a descriptor received here must not reach the
    // processes started later.
    const ssize_t n =
        recvmsg(barrier->report[0], &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return 0;
    if (n < 0) {
      unix_error("recvmsg() failed on the children's report socket", "", 125);
      // Nothing more is read: the children's reports then fail, which
      // stops none of them.
      close_fds(barrier->report, 1);
      return -1;
    }
    if (n == 0)
      return 0;
    int fd = -1;
    for (cmsghdr *cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr;
         cmsg = CMSG_NXTHDR(&msg, cmsg))
      if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS &&
          cmsg->cmsg_len == CMSG_LEN(sizeof(int)))
        std::memcpy(&fd, CMSG_DATA(cmsg), sizeof fd);
    if (n != static_cast<ssize_t>(sizeof report)) {
      if (fd >= 0)
        close(fd);
      continue;
    }
    debugf("process %d reports %s (errno %d)\n", report.pid,
           report.err != 0 ? "a failure before its program ran"
                           : "its standard-error file",
           report.err);
    // The kernel drops a descriptor it cannot install, as when none is
    // free under the open-file limit, and says only that it did.
    int fd_errno = fd < 0 && (msg.msg_flags & MSG_CTRUNC) != 0 ? EMFILE : 0;
    if (fd >= 0 && (fd = fd_above_std(fd)) < 0)
      fd_errno = errno;
    got(report, fd, fd_errno);
  }
}
