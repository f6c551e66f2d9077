// Standard descriptors, signal dispositions and the open-file limit made
// the program's own.
//
// A program started with descriptor 0, 1 or 2 closed (by a daemon, or a
// wrapper's ">&-") would get that number for the first file it opens: its
// data file would then be its standard output or error, and its messages
// would land in the data. A program started with SIGCHLD ignored cannot
// wait for its children, and one that writes past a file-size limit
// (ulimit -f) is killed by SIGXFSZ before it can say so or cut back what
// it appended. A program that holds many files may raise its soft limit
// on open files; the programs it starts get the one it was started with.
#include "util/inherit.h"

#include "util/msg.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// How /dev/null is opened in place of each closed standard descriptor: the
// number is taken, so no file the program opens lands there, yet reading
// standard input or writing standard output still fails (EBADF) as it did
// on the closed descriptor, so that a run whose data stream is "-" reports
// the failure instead of taking an empty input or losing its output. The
// messages written to standard error go nowhere, as before.
constexpr int null_mode[] = {O_WRONLY, O_RDONLY, O_RDWR};

// The signals own_inherited_state may set to SIG_IGN, which a child would
// otherwise inherit through exec.
constexpr int ignored_signals[] = {SIGXFSZ, SIGPIPE};

// The soft open-file limit before raise_open_file_limit first raised it;
// RLIM_INFINITY until then (nothing to give back).
rlim_t inherited_open_files = RLIM_INFINITY;

} // namespace

// Only EBADF says that nothing is open there: a descriptor that cannot be
// told about is not filled with /dev/null, nor left out of a check of what
// the standard streams are.
bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int own_inherited_state(unsigned options) {
  // open() returns the lowest free number, so each closed standard
  // descriptor, lowest first, is filled in turn.
  for (int fd = 0; fd <= 2; fd++) {
    if (fd_is_open(fd))
      continue;
    const int null = open("/dev/null", null_mode[fd]);
    if (null != fd) {
      const int err = errno;
      if (null >= 0)
        close(null);
      if (fd_is_open(2)) {
        errno = null >= 0 ? EBADF : err;
        unix_error("open() failed on [/dev/null] for a closed standard "
                   "descriptor",
                   "", 1);
      }
      errno = null >= 0 ? EBADF : err;
      return -1;
    }
  }
  std::signal(SIGCHLD, SIG_DFL);
  std::signal(SIGXFSZ, SIG_IGN);
  if (options & Inherit_ignore_sigpipe)
    std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

void restore_inherited_signals(void) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : ignored_signals)
    sigaction(sig, &dfl, nullptr);
}

rlim_t raise_open_file_limit(rlim_t needed) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0)
    return RLIM_INFINITY; // not for a valid resource: nothing bounds it
  if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= needed)
    return files.rlim_cur;
  const rlim_t before = files.rlim_cur;
  files.rlim_cur = files.rlim_max == RLIM_INFINITY || needed < files.rlim_max
                       ? needed
                       : files.rlim_max;
  if (files.rlim_cur == before || setrlimit(RLIMIT_NOFILE, &files) != 0)
    return before;
  if (inherited_open_files == RLIM_INFINITY)
    inherited_open_files = before;
  return files.rlim_cur;
}

void restore_open_file_limit(void) {
  rlimit files{};
  if (inherited_open_files == RLIM_INFINITY ||
      getrlimit(RLIMIT_NOFILE, &files) != 0)
    return;
  files.rlim_cur = inherited_open_files;
  setrlimit(RLIMIT_NOFILE, &files);
}

int fd_above_std(int fd) {
  if (fd < 0 || fd > 2)
    return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return moved;
}
