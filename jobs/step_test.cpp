// Tests of running a step: real child processes (small shell scripts)
// started, limited, reaped and logged.
#include "step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace {

using jobs_test::file_exists;
using jobs_test::log_ends;
using jobs_test::log_starts;
using jobs_test::LogRec;
using jobs_test::read_file;
using jobs_test::read_log;
using jobs_test::TempDir;
using jobs_test::write_file;

// A step read from a one-step control file.
step_t make_step(const std::string &step_text) {
  TempDir dir;
  write_file(dir / "job.ctl", "(job j (step s " + step_text + "))");
  const char *name = nullptr;
  step_t *step = nullptr;
  unsigned short step_cnt = 0;
  char **env = nullptr;
  unsigned short env_cnt = 0;
  const std::string path = dir / "job.ctl";
  EXPECT_EQ(assign_job(&name, &step, &step_cnt, &env, &env_cnt, path.c_str()),
            0);
  if (step == nullptr)
    return step_t{};
  // The file is gone with dir: the messages name it as "job.ctl".
  step[0].control_fname = "job.ctl";
  return step[0];
}

struct StepRun {
  int rc = 0;
  std::string err;
  std::vector<LogRec> log;
};

// Runs the step with its log in dir/log; the scripts see dir as $D.
StepRun run_step(const TempDir &dir, const std::string &step_text,
                 const std::vector<completed_t> &completed = {}) {
  setenv("D", dir.path().c_str(), 1);
  step_t step = make_step(step_text);
  const std::string log = dir / "log";
  const int fd = open_log_file(log.c_str());
  EXPECT_GE(fd, 0);
  StepRun run;
  run.err = stderr_of([&] {
    run.rc = process_step(&step, completed.data(), completed.size(), fd, "j");
  });
  close(fd);
  run.log = read_log(log);
  return run;
}

// Every child of the test has been reaped.
void expect_no_children() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ProcessStep, RunsOneProcessPerPartitionWithItsTokens) {
  TempDir dir;
  const StepRun run = run_step(dir, R"((partition 12) (max-processes 3)
              (stdout "${D}/out.%n.%s") (stderr "${D}/err")
              (setenv (IDX %n))
              (exec sh -c "echo $1 $2 $IDX" sh %n %s))");
  ASSERT_EQ(run.rc, 0) << run.err;
  EXPECT_EQ(read_file(dir / "out.07.07"), "7 07 7\n");
  EXPECT_EQ(read_file(dir / "out.11.11"), "11 11 11\n");
  EXPECT_EQ(log_starts(run.log).size(), 12u);
  EXPECT_EQ(log_starts(run.log).front(), "00");
  EXPECT_EQ(log_ends(run.log).size(), 12u);
  for (const std::string &end : log_ends(run.log))
    EXPECT_EQ(end.substr(2), ":0:");
  // The shared stderr file holds every process's status lines.
  const std::string err = read_file(dir / "err");
  std::size_t started = 0, completed = 0;
  for (std::size_t at = 0;
       (at = err.find(" STARTED (stdin closed)\n", at)) != std::string::npos;
       ++at)
    ++started;
  for (std::size_t at = 0;
       (at = err.find(" COMPLETED.\n", at)) != std::string::npos; ++at)
    ++completed;
  EXPECT_EQ(started, 12u);
  EXPECT_EQ(completed, 12u);
  expect_no_children();
}

TEST(ProcessStep, WithoutPartitionsRunsOneProcess) {
  TempDir dir;
  const StepRun run = run_step(
      dir, R"((stdout "${D}/out.%n.%s") (exec sh -c "echo $1 $2" sh %n %s))");
  ASSERT_EQ(run.rc, 0) << run.err;
  EXPECT_EQ(read_file(dir / "out.0.%s"), "0 %s\n");
  EXPECT_EQ(log_starts(run.log), std::vector<std::string>{""});
  EXPECT_EQ(log_ends(run.log), std::vector<std::string>{":0:"});
}

// Each process waits until the partitions up to its own index plus three
// have started, which only a runner that keeps four running can satisfy;
// the log, written by the runner at each start and reap, must never show
// more than four running.
TEST(ProcessStep, KeepsMaxProcessesRunning) {
  TempDir dir;
  const StepRun run = run_step(dir, R"((partition 10) (max-processes 4)
      (exec sh -c "
        echo S$1 >> $D/marks
        need=$(( $1 + 4 )); [ $need -gt 10 ] && need=10
        n=0
        while [ $(grep -c S $D/marks) -lt $need ]; do
          n=$((n + 1)); [ $n -gt 3000 ] && exit 9
          sleep 0.01
        done" sh %n))");
  ASSERT_EQ(run.rc, 0) << run.err;
  int running = 0, most = 0;
  for (const LogRec &rec : run.log) {
    running += rec.action == "S" ? 1 : -1;
    most = std::max(most, running);
  }
  EXPECT_EQ(most, 4);
  EXPECT_EQ(log_starts(run.log),
            (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7",
                                      "8", "9"}));
}

// Partition 0 fails; 1 and 2 end only once the log shows its end, so the
// runner must have stopped starting and still reap them.
TEST(ProcessStep, AFailureStopsStartsAndWaitsForTheRunningOnes) {
  TempDir dir;
  const StepRun run = run_step(dir, R"((partition 5) (max-processes 3)
      (exec sh -c "
        [ $1 = 0 ] && exit 3
        n=0
        while ! grep -q '|0|[0-9]*|E|' $D/log; do
          n=$((n + 1)); [ $n -gt 3000 ] && exit 9
          sleep 0.01
        done" sh %n))");
  EXPECT_EQ(run.rc, -1);
  EXPECT_EQ(log_starts(run.log), (std::vector<std::string>{"0", "1", "2"}));
  const std::vector<std::string> ends = log_ends(run.log);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_EQ(ends[0], "0:3:");
  EXPECT_EQ(sorted({ends[1], ends[2]}),
            (std::vector<std::string>{"1:0:", "2:0:"}));
  expect_no_children();
}

TEST(ProcessStep, AnExitCodeListedAsSuccessfulPasses) {
  TempDir dir;
  const StepRun run = run_step(
      dir, "(successful-exit 3) (partition 2) (exec sh -c \"exit 3\")");
  EXPECT_EQ(run.rc, 0) << run.err;
  EXPECT_EQ(log_ends(run.log), (std::vector<std::string>{"0:3:", "1:3:"}));
}

// A signal, or a child that never reached its program, fails the step even
// when the step counts exit code 1 as success.
TEST(ProcessStep, ASignalFailsTheStepWhateverTheSuccessfulCodes) {
  TempDir dir;
  const StepRun run =
      run_step(dir, "(successful-exit 1) (exec sh -c \"kill -TERM $$\")");
  EXPECT_EQ(run.rc, -1);
  EXPECT_EQ(log_ends(run.log), std::vector<std::string>{":1:15"});
  EXPECT_NE(run.err.find(" TERMINATED FROM RECEIVING SIGNAL 15.\n"),
            std::string::npos)
      << run.err;
}

// A child that fails before its program runs (its program missing, a file
// it cannot open) reports why on the runner's standard error, or in its
// stderr file once that is open, and fails the step even when the step
// counts exit code 1 as success.
TEST(ProcessStep, AChildThatCannotStartItsProgramFailsTheStep) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0777), 0);
  struct Case {
    const char *files;
    const char *program;
    const char *message; // where stderr_file says, else the runner's
    const char *stderr_file;
  } const cases[] = {
      {"(stderr \"${D}/err\")", "/nonexistent/program",
       "(165): Cannot execvp() process [/nonexistent/program]", "err"},
      {"(stdin \"${D}/missing\")", "true", "(258): Cannot open stdin file [",
       nullptr},
      {"(stdout \"${D}/d\")", "true", "(85): Cannot open stdout file [",
       nullptr},
      {"(stderr \"${D}/d\")", "true", "(103): Cannot open stderr file [",
       nullptr},
  };
  for (const Case &c : cases) {
    const StepRun run =
        run_step(dir, std::string("(successful-exit 1) ") + c.files +
                          " (exec " + c.program + ")");
    EXPECT_EQ(run.rc, -1) << c.files;
    EXPECT_EQ(log_ends(run.log).back(), ":1:noexec") << c.files;
    const std::string err =
        c.stderr_file != nullptr ? read_file(dir / c.stderr_file) : run.err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(run.err.find("could not start its program"), std::string::npos)
        << run.err;
  }
  EXPECT_NE(read_file(dir / "err").find(" FAILED WITH RETURN CODE 1.\n"),
            std::string::npos);
}

TEST(ProcessStep, GivesTheNamedStandardInput) {
  TempDir dir;
  write_file(dir / "in.a", "alpha\n");
  const StepRun run =
      run_step(dir, R"((partition "${D}/parts") (stdin "${D}/in.%s")
              (stdout "${D}/out.%s") (exec cat))");
  // The partition file does not exist yet: nothing may start.
  EXPECT_EQ(run.rc, -1);
  EXPECT_TRUE(run.log.empty());

  write_file(dir / "parts", "a\n");
  const StepRun again =
      run_step(dir, R"((partition "${D}/parts") (stdin "${D}/in.%s")
              (stdout "${D}/out.%s") (exec cat))");
  ASSERT_EQ(again.rc, 0) << again.err;
  EXPECT_EQ(read_file(dir / "out.a"), "alpha\n");
}

// A child this step did not start is reported and counts for nothing.
TEST(ProcessStep, PassesOverAChildItDidNotStart) {
  const pid_t stranger = fork();
  ASSERT_GE(stranger, 0);
  if (stranger == 0)
    _exit(0);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, stranger, &info, WEXITED | WNOWAIT), 0);

  TempDir dir;
  const StepRun run = run_step(dir, "(partition 2) (exec true)");
  EXPECT_EQ(run.rc, 0) << run.err;
  EXPECT_NE(run.err.find("(75): Failed to find PID " +
                         std::to_string(stranger) + " in proc list.\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(sorted(log_ends(run.log)),
            (std::vector<std::string>{"0:0:", "1:0:"}));
  expect_no_children();
}

// An error while starting (here an undefined variable in partition 1's
// stdout name) is followed by the step and partition, and does not abandon
// the processes already running.
TEST(ProcessStep, AnErrorStillReapsAndLogsTheRunningProcesses) {
  TempDir dir;
  setenv("JOBS_TEST_OUT0", "out", 1);
  unsetenv("JOBS_TEST_OUT1");
  const StepRun run = run_step(dir, R"((partition 2) (max-processes 2)
      (stdout "${D}/${JOBS_TEST_OUT%n}") (exec sh -c "sleep 0.2"))");
  EXPECT_EQ(run.rc, -1);
  EXPECT_EQ(run.err,
            "(137): Environment variable [JOBS_TEST_OUT1] was not defined.\n"
            "(214): That was partition [1] of step [s], which begins on "
            "line 1 of control file [job.ctl].\n");
  EXPECT_EQ(log_starts(run.log), std::vector<std::string>{"0"});
  EXPECT_EQ(log_ends(run.log), std::vector<std::string>{"0:0:"});
  expect_no_children();
}

// A log write that fails stops the starts, and the processes whose start
// records it could not write never run their command: each ends at the
// barrier and is reaped.
TEST(ProcessStep, ProcessesWhoseStartsCannotBeLoggedNeverRun) {
  TempDir dir;
  setenv("D", dir.path().c_str(), 1);
  step_t step = make_step(R"((partition 3) (max-processes 2)
      (exec touch "${D}/ran.%n"))");
  recovery_log_file log("/dev/full");
  int fd = -1;
  std::string err = stderr_of([&] { fd = log.open_appends(); });
  ASSERT_GE(fd, 0) << err;
  char **divvy_text = nullptr;
  unsigned short divvy_text_cnt = 0;
  ASSERT_EQ(get_divvy_text(&divvy_text, &divvy_text_cnt, step.divvy_fname), 0);
  int rc = 0;
  err = masked(stderr_of([&] {
    rc = process_step(&step, divvy_text, divvy_text_cnt,
                      {"j", &log, nullptr, 0});
  }));
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find(unix_report(91, "write() failed", ENOSPC)),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("(93): That was the recovery log [/dev/full]: 0 of "),
            std::string::npos)
      << err;
  for (const char *ran : {"ran.0", "ran.1", "ran.2"})
    EXPECT_FALSE(file_exists(dir / ran)) << ran;
  expect_no_children();
}

// Partition 1 reads a pipe that partition 0 opens only once it has looked
// for its own start record in the log: a runner that started a process
// before writing its start record would be held in partition 1's start,
// its record unwritten while partition 0 looks.
TEST(ProcessStep, NoProcessRunsBeforeItsStartRecordIsInTheLog) {
  TempDir dir;
  write_file(dir / "in.0", "");
  ASSERT_EQ(mkfifo((dir / "in.1").c_str(), 0600), 0);
  const StepRun run = run_step(dir, R"((partition 2) (max-processes 2)
      (stdin "${D}/in.%n") (stderr "${D}/err.%n")
      (exec sh -c "
        grep -q \"|$1|$$|S||\" $D/log; found=$?
        [ $1 = 0 ] && : > $D/in.1
        exit $found" sh %n))");
  EXPECT_EQ(run.rc, 0) << run.err << read_file(dir / "err.0");
  EXPECT_EQ(sorted(log_ends(run.log)),
            (std::vector<std::string>{"0:0:", "1:0:"}));
  expect_no_children();
}

// Whether process pid has ended and waits to be reaped.
bool is_zombie(const std::string &pid) {
  const std::string stat = read_file("/proc/" + pid + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0;
}

// Waits until every file of names exists in dir; false when they do not
// come (a generous bound, never reached by a runner that works).
bool wait_for_files(const TempDir &dir, const std::vector<std::string> &names) {
  for (int n = 0; n < 6000; ++n) {
    if (std::all_of(names.begin(), names.end(), [&](const std::string &name) {
          return file_exists(dir / name);
        }))
      return true;
    usleep(10000);
  }
  return false;
}

// The processes started together share one write of their start records,
// and those found ended together share one write of their end records. The
// log here is a pipe in packet mode, where each write is one read. The
// step runs in a child of the test, which stops it once every process is
// running; partitions 0 to 2 then end (each reads a FIFO that the test
// opens), and only then does the runner go on, to find the three ended at
// once. Partition 3 ends last, once its FIFO is opened too.
TEST(ProcessStep, RecordsMadeTogetherShareOneLogWrite) {
  TempDir dir;
  setenv("D", dir.path().c_str(), 1);
  for (const char *go : {"go.0", "go.1", "go.2", "go.3"})
    ASSERT_EQ(mkfifo((dir / go).c_str(), 0600), 0);
  step_t step = make_step(R"((partition 4) (max-processes 4)
      (exec sh -c "echo $$ > $D/r.$1 && mv $D/r.$1 $D/ready.$1
                   cat $D/go.$1 > /dev/null" sh %n))");
  int log[2];
  ASSERT_EQ(pipe2(log, O_DIRECT | O_CLOEXEC), 0);
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    close(log[0]);
    _exit(process_step(&step, nullptr, 0, log[1], "j") == 0 ? 0 : 1);
  }
  close(log[1]);
  const auto next_write = [&] {
    char packet[4096];
    const ssize_t got = read(log[0], packet, sizeof packet);
    return std::string(packet, got > 0 ? static_cast<std::size_t>(got) : 0);
  };
  const auto count = [](const std::string &write, const char *action) {
    std::size_t records = 0;
    for (std::size_t at = 0; (at = write.find(action, at)) != std::string::npos;
         ++at)
      ++records;
    return records;
  };
  const std::string starts = next_write();
  const bool ready =
      wait_for_files(dir, {"ready.0", "ready.1", "ready.2", "ready.3"});
  int wstatus = 0;
  if (!ready) {
    // Lets go whatever came as far as its FIFO, and gives up.
    kill(runner, SIGKILL);
    waitpid(runner, &wstatus, 0);
    for (const char *go : {"go.0", "go.1", "go.2", "go.3"})
      close(open((dir / go).c_str(), O_RDWR));
    close(log[0]);
    FAIL() << "the processes did not all start";
  }
  ASSERT_EQ(kill(runner, SIGSTOP), 0);
  ASSERT_EQ(waitpid(runner, &wstatus, WUNTRACED), runner);
  EXPECT_TRUE(WIFSTOPPED(wstatus));
  std::vector<std::string> pids;
  for (const char *go : {"go.0", "go.1", "go.2"})
    close(open((dir / go).c_str(), O_WRONLY));
  for (const char *ready_file : {"ready.0", "ready.1", "ready.2"}) {
    std::string pid = read_file(dir / ready_file);
    pids.push_back(pid.substr(0, pid.find('\n')));
  }
  bool three_ended = false;
  for (int n = 0; n < 6000 && !three_ended; ++n) {
    three_ended = std::all_of(pids.begin(), pids.end(), is_zombie);
    if (!three_ended)
      usleep(10000);
  }
  kill(runner, SIGCONT);
  const std::string three_ends = next_write();
  close(open((dir / "go.3").c_str(), O_WRONLY));
  const std::string last_end = next_write();
  EXPECT_EQ(next_write(), "");
  close(log[0]);
  ASSERT_EQ(waitpid(runner, &wstatus, 0), runner);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  ASSERT_TRUE(three_ended);
  EXPECT_EQ(count(starts, "|S||\n"), 4u) << starts;
  EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 4);
  EXPECT_EQ(count(three_ends, "|E|0|\n"), 3u) << three_ends;
  EXPECT_EQ(std::count(three_ends.begin(), three_ends.end(), '\n'), 3);
  EXPECT_EQ(count(last_end, "|3|"), 1u) << last_end;
  EXPECT_EQ(count(last_end, "|E|0|\n"), 1u) << last_end;
  expect_no_children();
}

// A process starts only once the end records of those it follows are in
// the log.
TEST(ProcessStep, StartsAfterTheEndRecordsBeforeItAreWritten) {
  TempDir dir;
  const StepRun run = run_step(dir, R"((partition 3) (max-processes 1)
      (exec sh -c "
        [ $1 = 0 ] && exit 0
        grep -q \"|$(( $1 - 1 ))|[0-9]*|E|0|\" $D/log || exit 7" sh %n))");
  EXPECT_EQ(run.rc, 0) << run.err;
  EXPECT_EQ(log_ends(run.log),
            (std::vector<std::string>{"0:0:", "1:0:", "2:0:"}));
}

// A process that the system reaps itself (SIGCHLD ignored, as a caller
// of process_step may leave it) cannot be waited for: the run says so as
// soon as the first one ends, and does not poll its pidfd again and again
// until the last has ended too. The step runs in a child of the test,
// which keeps the disposition and its standard error to itself, and which
// lets partition 1 end only once process_step has returned.
TEST(ProcessStep, AnEndThatCannotBeWaitedForIsReportedAtOnce) {
  TempDir dir;
  setenv("D", dir.path().c_str(), 1);
  step_t step = make_step(R"((partition 2) (max-processes 2)
      (exec sh -c "
        [ $1 = 0 ] && exit 0
        n=0
        until [ -e $D/release ]; do
          n=$((n + 1)); [ $n -gt 3000 ] && break
          sleep 0.01
        done
        touch $D/ended.1" sh %n))");
  const std::string log = dir / "log";
  const std::string err = dir / "err";
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    std::signal(SIGCHLD, SIG_IGN);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int log_fd = open_log_file(log.c_str());
    if (err_fd < 0 || dup2(err_fd, 2) < 0 || log_fd < 0)
      _exit(2);
    const int rc = process_step(&step, nullptr, 0, log_fd, "j");
    const bool one_still_ran = !file_exists(dir / "ended.1");
    close(open((dir / "release").c_str(), O_WRONLY | O_CREAT, 0600));
    _exit(rc == -1 && one_still_ran ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(runner, &wstatus, 0), runner);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  EXPECT_NE(
      masked(read_file(err)).find(unix_report(60, "wait() failed", ECHILD)),
      std::string::npos)
      << read_file(err);
  expect_no_children();
  // Partition 1 is nobody's child now: the directory goes only once it has
  // written its last file there, or the removal races its touch.
  for (int i = 0; i < 6000 && !file_exists(dir / "ended.1"); ++i)
    usleep(10000);
}

TEST(ProcessStep, SkipsPartitionsThatAlreadyEndedWell) {
  TempDir dir;
  char step_name[] = "s", one[] = "1", two[] = "2";
  const std::vector<completed_t> completed = {{step_name, one, 0},
                                              {step_name, two, 4}};
  const StepRun run = run_step(dir, "(partition 3) (exec true)", completed);
  EXPECT_EQ(run.rc, 0) << run.err;
  EXPECT_EQ(log_starts(run.log), (std::vector<std::string>{"0", "2"}));
}

TEST(ProcessStep, MaxProcessesZeroStartsNothing) {
  TempDir dir;
  StepRun run = run_step(dir, "(max-processes 0) (exec true)");
  EXPECT_EQ(run.rc, -1);
  EXPECT_NE(run.err.find("(60): wait() failed"), std::string::npos) << run.err;
  EXPECT_TRUE(run.log.empty());

  char step_name[] = "s";
  run =
      run_step(dir, "(max-processes 0) (exec true)", {{step_name, nullptr, 0}});
  EXPECT_EQ(run.rc, 0) << run.err;
}

// Texts that a log record would cut or split are refused before anything
// starts: they would never match on restart.
TEST(ProcessStep, RefusesPartitionTextsTheLogCannotHold) {
  TempDir dir;
  write_file(dir / "parts", "ok\na|b\n");
  StepRun run = run_step(dir, R"((partition "${D}/parts") (exec true))");
  EXPECT_EQ(run.rc, -1);
  EXPECT_EQ(run.err, "(170): Partition text [a|b] of partition 1 is longer "
                     "than 50 bytes or holds \"|\" or a newline.\n"
                     "(214): That was step [s], which begins on line 1 of "
                     "control file [job.ctl].\n");
  EXPECT_TRUE(run.log.empty());

  write_file(dir / "parts", std::string(51, 'p') + "\n");
  run = run_step(dir, R"((partition "${D}/parts") (exec true))");
  EXPECT_EQ(run.rc, -1);
  EXPECT_TRUE(run.log.empty());

  write_file(dir / "parts", std::string(50, 'p') + "\n");
  run = run_step(dir, R"((partition "${D}/parts") (exec true))");
  EXPECT_EQ(run.rc, 0) << run.err;
  EXPECT_EQ(log_starts(run.log),
            std::vector<std::string>{std::string(50, 'p')});
}

// Under any open-file limit a step either starts nothing, refused with a
// line that names the limit, or runs every process and writes the line
// that says how each ended: none starts that the runner cannot hold. Each
// limit is tried in a child of the test with the standard descriptors and
// the log alone open, from one that leaves no room to one that holds all.
TEST(ProcessStep, UnderAnyOpenFileLimitRunsAllOrNothing) {
  enum { Refused, Held_back, All_at_once };
  std::set<int> seen;
  for (rlim_t limit = 8; limit < 19; ++limit) {
    TempDir dir;
    setenv("D", dir.path().c_str(), 1);
    step_t step = make_step(R"((partition 4) (max-processes 4)
        (stderr "${D}/e.%n") (exec true))");
    const std::string err = dir / "err";
    const std::string log = dir / "log";
    const pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      close_range(3, ~0U, 0);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err_fd < 0 || dup2(err_fd, 2) < 0 || close(err_fd) != 0)
        _exit(2);
      const int log_fd = open_log_file(log.c_str());
      const rlimit files{limit, limit};
      if (log_fd < 0 || setrlimit(RLIMIT_NOFILE, &files) != 0)
        _exit(2);
      _exit(process_step(&step, nullptr, 0, log_fd, "j") == 0 ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(runner, &wstatus, 0), runner);
    ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
    const std::string said = read_file(err);
    const std::vector<LogRec> recs = read_log(log);
    if (WEXITSTATUS(wstatus) == 1) {
      EXPECT_EQ(said.rfind("(266): ", 0), 0u) << limit << ": " << said;
      EXPECT_TRUE(recs.empty()) << limit;
      EXPECT_FALSE(file_exists(dir / "e.0")) << limit;
      seen.insert(Refused);
      continue;
    }
    ASSERT_EQ(WEXITSTATUS(wstatus), 0) << limit << ": " << said;
    EXPECT_EQ(said, "") << limit;
    EXPECT_EQ(log_ends(recs).size(), 4u) << limit;
    for (int i = 0; i < 4; ++i)
      EXPECT_NE(read_file(dir / ("e." + std::to_string(i))).find(" COMPLETED.\n"),
                std::string::npos)
          << limit << ": partition " << i;
    int running = 0, most = 0;
    for (const LogRec &rec : recs) {
      running += rec.action == "S" ? 1 : -1;
      most = std::max(most, running);
    }
    seen.insert(most < 4 ? Held_back : All_at_once);
  }
  EXPECT_EQ(seen, (std::set<int>{Refused, Held_back, All_at_once}));
}

} // namespace
