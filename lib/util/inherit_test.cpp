// Covers taking over what a program inherits: closed standard descriptors
// filled with /dev/null (so the next open lands above 2), SIGCHLD made
// waitable, SIGXFSZ and SIGPIPE turned into write errors, and the
// defaults given back for an exec'd child. Each case runs in a forked
// child, since it changes process-wide state.
#include "util/inherit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs body in a forked child; the child's exit status is body's result
// (0 for success, otherwise the number of the check that failed).
template <typename F> int in_child(F body) {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

bool is_dev_null(int fd) {
  struct stat got, null;
  return fstat(fd, &got) == 0 && stat("/dev/null", &null) == 0 &&
         got.st_rdev == null.st_rdev && S_ISCHR(got.st_mode);
}

bool ignored(int sig) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler == SIG_IGN;
}

TEST(OwnInheritedState, ClosedStandardDescriptorsGetDevNull) {
  const int cases[][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {0, 0, 1}};
  for (const auto &closed : cases) {
    EXPECT_EQ(in_child([&] {
                for (int fd = 0; fd <= 2; fd++)
                  if (closed[fd])
                    close(fd);
                if (own_inherited_state() != 0)
                  return 1;
                for (int fd = 0; fd <= 2; fd++)
                  if (closed[fd] && !is_dev_null(fd))
                    return 2 + fd;
                // Standard input and output stay unusable as data streams,
                // as on the closed descriptor: a run reading "-" must not
                // take an empty input, nor one writing "-" lose its output
                // and succeed. Messages may still be written to 2.
                char c;
                if (closed[0] && (read(0, &c, 1) != -1 || errno != EBADF))
                  return 5;
                if (closed[1] && (write(1, "x", 1) != -1 || errno != EBADF))
                  return 6;
                if (closed[2] && write(2, "x", 1) != 1)
                  return 7;
                // The next file opened is never a standard descriptor.
                const int next = open("/dev/null", O_RDONLY);
                return next > 2 ? 0 : 9;
              }),
              0)
        << closed[0] << closed[1] << closed[2];
  }
}

TEST(OwnInheritedState, SignalsBecomeErrorsAndChildrenWaitable) {
  EXPECT_EQ(in_child([] {
              std::signal(SIGCHLD, SIG_IGN);
              if (own_inherited_state() != 0)
                return 1;
              if (ignored(SIGCHLD) || !ignored(SIGXFSZ) || ignored(SIGPIPE))
                return 2;
              // A child is now waited for, not reaped behind our back.
              const pid_t pid = fork();
              if (pid == 0)
                _exit(7);
              int status = 0;
              if (waitpid(pid, &status, 0) != pid || WEXITSTATUS(status) != 7)
                return 3;
              // A write past the file-size limit fails instead of killing.
              const rlimit small{1, RLIM_INFINITY};
              setrlimit(RLIMIT_FSIZE, &small);
              FILE *f = std::tmpfile();
              if (f == nullptr)
                return 4;
              const ssize_t n = write(fileno(f), "ab", 2);
              if (!(n == 1 || (n < 0 && errno == EFBIG)))
                return 5;
              if (write(fileno(f), "c", 1) >= 0 || errno != EFBIG)
                return 6;
              return 0;
            }),
            0);
  EXPECT_EQ(in_child([] {
              if (own_inherited_state(Inherit_ignore_sigpipe) != 0)
                return 1;
              if (!ignored(SIGPIPE) || !ignored(SIGXFSZ))
                return 2;
              restore_inherited_signals();
              return ignored(SIGPIPE) || ignored(SIGXFSZ) ? 3 : 0;
            }),
            0);
}

// The soft limit goes up as far as the hard one lets it and never down;
// a child gets back the one the program was started with, not one raised
// on the way.
TEST(OpenFileLimit, RaisedWithinTheHardLimitAndGivenBack) {
  EXPECT_EQ(in_child([] {
              const auto soft = [] {
                rlimit files{};
                getrlimit(RLIMIT_NOFILE, &files);
                return files.rlim_cur;
              };
              const rlimit started{40, 100};
              if (setrlimit(RLIMIT_NOFILE, &started) != 0)
                return 1;
              restore_open_file_limit(); // nothing raised: nothing to undo
              if (soft() != 40)
                return 2;
              if (raise_open_file_limit(30) != 40 || soft() != 40)
                return 3;
              if (raise_open_file_limit(60) != 60 || soft() != 60)
                return 4;
              if (raise_open_file_limit(500) != 100 || soft() != 100)
                return 5;
              restore_open_file_limit();
              return soft() == 40 ? 0 : 6;
            }),
            0);
}

TEST(FdIsOpen, OnlyAnOpenDescriptorIsOpen) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_TRUE(fd_is_open(ends[0]));
  EXPECT_TRUE(fd_is_open(ends[1]));
  close(ends[1]);
  EXPECT_TRUE(fd_is_open(ends[0]));
  EXPECT_FALSE(fd_is_open(ends[1]));
  close(ends[0]);
  EXPECT_FALSE(fd_is_open(ends[0]));
  EXPECT_FALSE(fd_is_open(-1));
  // A closed standard descriptor, as a program may be started with.
  EXPECT_EQ(in_child([] { return close(1) == 0 && !fd_is_open(1) ? 0 : 1; }),
            0);
}

TEST(FdAboveStd, MovesOnlyStandardNumbers) {
  EXPECT_EQ(fd_above_std(-1), -1);
  const int high = open("/dev/null", O_RDONLY);
  ASSERT_GT(high, 2);
  EXPECT_EQ(fd_above_std(high), high);
  close(high);
  EXPECT_EQ(in_child([] {
              close(0);
              const int fd = open("/dev/null", O_RDONLY);
              if (fd != 0)
                return 1;
              const int moved = fd_above_std(fd);
              if (moved <= 2 || fcntl(0, F_GETFD) != -1)
                return 2;
              return (fcntl(moved, F_GETFD) & FD_CLOEXEC) ? 0 : 3;
            }),
            0);
}

} // namespace
