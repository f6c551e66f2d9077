// Tests of a step's children and their reports to the runner.
#include "child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"

namespace {

using jobs_test::read_file;
using jobs_test::TempDir;

// A stderr file sent when the runner has no descriptor free is dropped on
// the way: its report still comes, and says why the descriptor did not.
TEST(ChildReports, ADescriptorDroppedOnTheWaySaysWhy) {
  TempDir dir;
  const std::string err = dir / "err";
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    start_barrier_t barrier = {{-1, -1}, {-1, -1}};
    char prog[] = "true";
    char *args[] = {prog, nullptr};
    if (open_child_reports(&barrier) < 0 || open_start_barrier(&barrier) < 0)
      _exit(2);
    const int pid =
        exec_proc(args, nullptr, nullptr, nullptr, err.c_str(), &barrier,
                  [](std_file_t, const char *, int) { return true; });
    if (pid < 0 || release_start_barrier(&barrier, 1) < 0 ||
        waitpid(pid, nullptr, 0) != pid)
      _exit(3);
    // Its report waits, the descriptor in it: take every free one.
    const rlimit files{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0)
      _exit(4);
    while (dup(barrier.report[0]) >= 0) {
    }
    int got = 0, got_fd = 0, got_errno = 0;
    read_child_reports(&barrier,
                       [&](const child_report_t &, int fd, int fd_errno) {
                         ++got;
                         got_fd = fd;
                         got_errno = fd_errno;
                       });
    _exit(got == 1 && got_fd == -1 && got_errno == EMFILE ? 0 : 5);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(runner, &wstatus, 0), runner);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  EXPECT_NE(read_file(err).find(" STARTED "), std::string::npos);
}

} // namespace
