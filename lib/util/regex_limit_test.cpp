// The bound on compiling a regular expression: shapes that make the C
// library's compiler take gigabytes or seconds are refused, their children
// having stayed near the bound; ordinary expressions are accepted, compile
// and match; the cheap check refuses only what the measurement refuses
// too, and past counts of 255; a program's expressions are bounded
// together; what ends or stops the measuring child from outside is a
// failure of the measurement, not a refusal.
//
// Every shape asserted here lies at least twice as far from the bound it
// is not refused by, and every shape "within" four times below each bound,
// on a quiet machine and on one loaded to twice its processors: the
// RegexCost tests take hundreds of MB and seconds each, and CTest runs
// them one at a time.
#include "util/regex_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <regex.h>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string too_large = "compiling it needs more than 256 MB";
const std::string too_slow = "compiling it takes more than 20 s";
const std::string crashed = "compiling it crashes the compiler (signal 11)";
const std::string at_limit =
    "compiling it reaches the address-space limit (ulimit -v)";
// Under AddressSanitizer freed memory is held back for a while before it
// is reused, so an expression whose compiling churns memory reaches the
// memory bound (in 4 s of user time, 2.5 times below the time bound) long
// before the time bound; without it, the shapes below take 2.5 times the
// time bound, growing to 30 MB.
#if defined(__SANITIZE_ADDRESS__)
const std::string churns = too_large;
#else
const std::string churns = too_slow;
#endif
const char *const count = "a repetition count is above 255";
const char *const copies =
    "its repetitions make more than 4194304 copies of one part";

std::string times(int n, const std::string &s) {
  std::string out;
  for (int i = 0; i < n; i++)
    out += s;
  return out;
}

// What a probe said in a process of its own, and what that process's
// children (the probe's) used, as its process accounting saw them.
struct outcome {
  regex_cost_probe::result result = regex_cost_probe::Failed;
  std::string reason;
  int error = 0;     // errno after the result
  long grown_kb = 0; // the children's peak resident size above the process's
  double user_s = 0; // the children's user time
  bool skipped = false; // the system lacks what the case needs
};

// Runs body(probe, &skip) in a process of its own, limited to 120 s of
// processor time (and 900 s in all, should it hang); meanwhile(pid) runs
// beside it. body returns the result of the probe's last check.
template <class Body, class Meanwhile>
outcome in_process(Body body, Meanwhile meanwhile) {
  struct report {
    regex_cost_probe::result result;
    char reason[128];
    int error;
    long grown_kb;
    double user_s;
    bool skipped;
  } r{};
  int fd[2];
  if (pipe(fd) != 0)
    return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    const rlimit cpu{120, 120};
    setrlimit(RLIMIT_CPU, &cpu);
    alarm(900);
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    {
      regex_cost_probe probe;
      r.result = body(probe, &r.skipped);
      r.error = errno;
      std::snprintf(r.reason, sizeof r.reason, "%s", probe.reason());
    }
    getrusage(RUSAGE_CHILDREN, &children);
    r.grown_kb = children.ru_maxrss - self.ru_maxrss;
    r.user_s = static_cast<double>(children.ru_utime.tv_sec) +
               children.ru_utime.tv_usec / 1e6;
    const bool sent = write(fd[1], &r, sizeof r) == sizeof r;
    _exit(sent ? 0 : 1);
  }
  close(fd[1]);
  meanwhile(pid);
  const bool got = read(fd[0], &r, sizeof r) == sizeof r;
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the checking process ended with status " << status;
  return {r.result, r.reason, r.error, r.grown_kb, r.user_s, r.skipped};
}

template <class Body> outcome in_process(Body body) {
  return in_process(body, [](pid_t) {});
}

// Checks pattern in a process of its own.
outcome check_alone(const std::string &pattern, int cflags,
                    bool cheap_check = true) {
  return in_process([&](regex_cost_probe &probe, bool *) {
    return cheap_check ? probe.check(pattern.c_str(), cflags)
                       : probe.measure(pattern.c_str(), cflags);
  });
}

struct shape {
  std::string pattern;
  int cflags;
  regex_cost_probe::result result;
  std::string reason; // for Refused
};

// Each shape is refused or accepted as the table says, and its child,
// killed at the bound, used no more than twice the memory bound (the
// sampling may come late on a loaded machine, but never gigabytes late)
// and not much more than the time bound.
void expect_bounded(const shape &s) {
  const outcome o = check_alone(s.pattern, s.cflags);
  const std::string shown = s.pattern.substr(0, 40) + " (" +
                            std::to_string(s.pattern.size()) + " bytes)";
  EXPECT_EQ(o.result, s.result) << shown << ": " << o.reason;
  if (s.result == regex_cost_probe::Refused) {
    EXPECT_EQ(o.reason, s.reason) << shown;
  }
  EXPECT_LT(o.grown_kb, 2 * 256 * 1024L) << shown;
  EXPECT_LT(o.user_s, 1.5 * 20) << shown;
}

constexpr int ext = REG_EXTENDED;
constexpr int like = REG_EXTENDED | REG_NOSUB;
constexpr int basic = 0;
constexpr auto refused = regex_cost_probe::Refused;
constexpr auto within = regex_cost_probe::Within_bound;

TEST(RegexCost, ZeroWidthEscapesAndAnchorsInARow) {
  const shape shapes[] = {
      {times(60, "\\b"), ext, refused, too_large},
      {times(50, "(\\<|\\>)"), ext, refused, too_large},
      {times(50, "(\\b)"), ext, refused, too_large},
      {times(40, "(\\b|\\B)"), ext, refused, too_large},
      {times(40, "(\\`|\\')"), ext, refused, too_large},
      {times(40, "(^|$)"), ext, refused, too_large},
      {times(30, "(^|\\b|$)"), ext, refused, too_large},
      {times(50, "\\(\\b\\)"), basic, refused, too_large},
      {times(60, "\\b"), like, refused, too_large},
      // fewer of them compile within the bound
      {times(20, "\\b"), ext, within, ""},
      {times(10, "(^|$)"), ext, within, ""},
      {times(10, "(\\<|\\>)"), like, within, ""},
  };
  for (const shape &s : shapes)
    expect_bounded(s);
}

TEST(RegexCost, AlternativesRepetitionsAndNesting) {
  std::string alternatives = "a";
  for (int i = 1; i < 20000; i++)
    alternatives += "|a";
  const shape shapes[] = {
      {alternatives, like, refused, too_large},
      {"a" + std::string(22, '+'), ext, refused, too_large},
      {"(^|b)(|c|){0,188}", ext, refused, too_large},
      // time rather than memory, but for the sanitizer's quarantine
      {"((a|){0,200})+", ext, refused, churns},
      // the compiler's own crashes: copies of an empty group, and groups
      // nested deeper than its recursion has stack for
      {"(){16}{16}{16}{16}", ext, refused, crashed},
      {std::string(30000, '(') + "a" + std::string(30000, ')'), ext, refused,
       crashed},
      // just within
      {alternatives.substr(0, 2 * 2000 - 1), like, within, ""},
      {"a" + std::string(15, '+'), ext, within, ""},
  };
  for (const shape &s : shapes)
    expect_bounded(s);
}

TEST(RegexBound, OrdinaryExpressionsAreAcceptedAndMatch) {
  struct Case {
    std::string pattern;
    int cflags;
    std::string matches;
    std::string does_not;
  } cases[] = {
      {"^([0-9]{4})-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$", ext,
       "2026-12-14", "2026-13-01"},
      {"^((25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])\\.){3}"
       "(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])(/([0-9]|[12][0-9]|3[0-2]))?$",
       ext, "192.168.0.0/16", "256.1.1.1"},
      {"^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}$",
       like, "ann.lee+x@mail.example.org", "ann@localhost"},
      {"^(\\+[0-9]{1,3}[ -]?)?(\\([0-9]{3}\\)|[0-9]{3})[ -]?[0-9]{3}[ -]?"
       "[0-9]{4}$",
       ext, "+1 (555) 123-4567", "555-12-4567"},
      // list grammars, and rows of parts that can match nothing
      {"^((([0-9]+,)*[0-9]+;)*[0-9]+[|])*$", ext, "1,2;3|4|", "1,;2|"},
      {"^([a-z]*,?){30}$", ext, "ab,cd,ef", "AB"},
      {"^( *[a-z]*){21}$", like, "  ab cd  ef", "a1"},
      // words
      {"\\bcat\\b", ext, "the cat sat", "concatenate"},
      {"\\<re[a-z]*\\>", like, "do rework now", "pre"},
      {"\\Bcat\\B", ext, "concatenate", "cat"},
      {"^\\`ab\\'$", ext, "ab", "abc"},
      // bounded repeats and optional groups
      {"^[0-9a-f]{1,4}(:[0-9a-f]{1,4}){7}$", ext, "fe80:0:0:0:0:0:0:1",
       "fe80::1"},
      {"^a{255}$", ext, std::string(255, 'a'), std::string(256, 'a')},
      {"^((ab){32}){32}$", ext, times(1024, "ab"), "ab"},
      {"^colou?r(s)?$", like, "colours", "colr"},
      {"^((Mr|Mrs|Ms)\\.? )?[A-Z][a-z]+$", ext, "Mrs. Lee", "mrs lee"},
      {"^a{,3}b$", ext, "aab", "aaaab"},
      {"^((a+)*)?$", ext, "aaa", "ab"},
      // basic syntax
      {"^\\([0-9]\\{2\\}\\)-\\1$", basic, "12-12", "12-13"},
      {"\\(\\(\\(\\(a*\\)*\\)*\\)*\\)*x", basic, "aax", "aa"},
      {"^\\($*\\)*$", basic, "$$", "a"},
      {"^a\\+b\\?c*$", basic, "aac", "bc"},
      {"^*a", basic, "*a", "a"},
      {"\\bfoo\\|bar\\>", basic, "a foo", "afoo"},
  };
  regex_cost_probe probe; // one child for all of them
  for (const Case &c : cases) {
    EXPECT_EQ(probe.check(c.pattern.c_str(), c.cflags), within)
        << c.pattern << ": " << probe.reason();
    regex_t re;
    ASSERT_EQ(regcomp(&re, c.pattern.c_str(), c.cflags), 0) << c.pattern;
    EXPECT_EQ(regexec(&re, c.matches.c_str(), 0, nullptr, 0), 0) << c.pattern;
    EXPECT_EQ(regexec(&re, c.does_not.c_str(), 0, nullptr, 0), REG_NOMATCH)
        << c.pattern;
    regfree(&re);
  }
}

TEST(RegexCost, CheapCheckRefusesOnlyCountsAndMillionsOfCopies) {
  struct Case {
    std::string pattern;
    bool extended;
    const char *why;
  } cases[] = {
      {"a{256}", true, count},
      {"a{0,300}", true, count},
      {"(a?){4000}", true, count},
      {"a{99999999999999999999}", true, count},
      {"a\\{256\\}", false, count},
      {"a{16}{16}{16}{16}{16}{5}", true, copies},
      {"((a{255}){255}){65}", true, copies},
      {"\\(\\(a\\{255\\}\\)\\{255\\}\\)\\{65\\}", false, copies},
      {"a" + std::string(23, '+'), true, copies},
      {"(x(y{255}){255}z){65}", true, copies},
      // at the limits
      {"a{255}", true, nullptr},
      {"a{16}{16}{16}{16}{16}{4}", true, nullptr},
      {"a" + std::string(22, '+'), true, nullptr},
      // alternatives and groups take the most of their parts, not the sum
      {"(a{255}|b{255}){255}{64}", true, nullptr},
      // an anchor takes no repetition; braces that are no interval, and
      // broken syntax, are the compiler's
      {"\\b{255}{255}{255}", true, nullptr},
      {"x{2", true, nullptr},
      {"((a", true, nullptr},
      {"[a{256}]", true, nullptr},
  };
  for (const Case &c : cases) {
    const char *why = regex_repeat_refusal(c.pattern.c_str(), c.extended);
    if (c.why == nullptr)
      EXPECT_EQ(why, nullptr) << c.pattern;
    else
      EXPECT_STREQ(why, c.why) << c.pattern;
  }
  // What it refuses for its copies the measurement refuses as well, and
  // at its limit the measurement refuses.
  const outcome measured = check_alone("a{16}{16}{16}{16}{16}{5}", ext, false);
  EXPECT_EQ(measured.result, refused);
  EXPECT_EQ(measured.reason, too_large);
  expect_bounded({"a{16}{16}{16}{16}{16}{4}", ext, refused, too_large});
}

TEST(RegexCost, ProbeCarriesOnAfterARefusalAndLeavesNoChild) {
  {
    regex_cost_probe probe;
    EXPECT_EQ(probe.check("[", ext), within); // the compiler says why
    EXPECT_EQ(probe.check(times(60, "\\b").c_str(), ext), refused);
    EXPECT_EQ(probe.reason(), too_large);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // the killed child reaped
    EXPECT_EQ(probe.check("^[0-9]+$", ext), within);
    EXPECT_EQ(probe.check("(){16}{16}{16}{16}", ext), refused);
    EXPECT_EQ(probe.reason(), crashed);
    EXPECT_EQ(probe.check("^[0-9]+$", ext), within);
  }
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RegexCost, ARefusalDoesNotDependOnTheExpressionsBefore) {
  // Rows of zero-width escapes: one that compiles within the bound, and
  // one that needs more than the bound but less than the two together.
  // Both lie within 1.5 times the memory bound, which alone decides them:
  // the first takes a tenth of the time bound.
  // (AddressSanitizer's quarantine holds the first one's memory back from
  // the second, which then shows the fault only in a build without it.)
#if defined(__SANITIZE_ADDRESS__)
  const int within_rows = 35, over_rows = 40;
#else
  const int within_rows = 40, over_rows = 45;
#endif
  const std::string over = times(over_rows, "\\b");
  EXPECT_EQ(check_alone(over, ext).result, refused);
  regex_cost_probe probe;
  EXPECT_EQ(probe.check(times(within_rows, "\\b").c_str(), ext), within);
  EXPECT_EQ(probe.check(over.c_str(), ext), refused)
      << "the memory that the first one freed served the second one";
  EXPECT_EQ(probe.reason(), too_large);
}

TEST(RegexBound, ACrashingCompilerLeavesNoCoreFile) {
  // Only a core file written into the crashing process's directory can be
  // looked for, and only where core files may be written at all.
  std::string pattern;
  std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  if (pattern.empty() || pattern[0] == '|' || pattern[0] == '/' ||
      core.rlim_max == 0)
    GTEST_SKIP() << "core files go elsewhere or nowhere";
  char dir[] = "/tmp/regex_core_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit allowed{core.rlim_max, core.rlim_max};
    setrlimit(RLIMIT_CORE, &allowed);
    regex_cost_probe probe;
    const bool refused_as_crash =
        chdir(dir) == 0 && probe.check("(){16}{16}{16}{16}", ext) == refused &&
        probe.reason() == crashed;
    _exit(refused_as_crash ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::vector<std::string> left;
  if (DIR *d = opendir(dir)) {
    while (const dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        left.push_back(e->d_name);
    closedir(d);
  }
  for (const std::string &name : left)
    unlink((std::string(dir) + "/" + name).c_str());
  rmdir(dir);
  EXPECT_TRUE(left.empty()) << "left: " << left.front();
}

TEST(RegexCost, ClosedStandardStreamsStayClosed) {
  // The probe's socket pair would take the lowest free numbers.
  const std::vector<int> closed_sets[] = {{0}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int> &closed : closed_sets) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int fd : closed)
        close(fd);
      regex_cost_probe probe;
      bool ok = probe.check("^[0-9]+$", ext) == within &&
                probe.check(times(60, "\\b").c_str(), ext) == refused &&
                probe.check("^[a-z]+$", ext) == within;
      for (int fd : closed)
        ok = ok && fcntl(fd, F_GETFD) == -1;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << closed.size() << " closed: " << status;
  }
}

// What regex_compile_bounded reported, as one line per call.
class recording_report final : public regex_compile_report {
public:
  recording_report() : regex_compile_report(7) {}
  void rejected(regex_cost_probe::result result, const char *verdict,
                const char *reason) const override {
    log += std::string(result == refused ? "refused" : "not measured") + ":" +
           verdict + reason + "\n";
  }
  void probe_failed(const char *reason) const override {
    log += std::string("failed: ") + reason + "\n";
  }
  void about_to_compile(const char *pattern) const override {
    log += std::string("compiling ") + pattern + "\n";
  }
  void not_compiled(const char *text) const override {
    log += std::string("not compiled: ") + text + "\n";
  }
  mutable std::string log;
};

// Measured, then compiled for use: an expression within the bound is
// compiled with the caller's flags; one refused is never compiled, and one
// that the compiler refuses is reported with its text.
TEST(RegexBound, CompilingAfterMeasuringReportsEachOutcome) {
  regex_t probe_re;
  const int bracket_error = regcomp(&probe_re, "[", REG_EXTENDED);
  char bracket_text[256];
  regerror(bracket_error, &probe_re, bracket_text, sizeof bracket_text);
  const struct {
    const char *pattern;
    regex_compile_result result;
    std::string log;
  } cases[] = {
      {"^a(b|c)$", Regex_compiled, "compiling ^a(b|c)$\n"},
      {"(a?){4000}", Regex_rejected,
       std::string("refused: is refused: ") + count + "\n"},
      {"[", Regex_rejected,
       std::string("compiling [\nnot compiled: ") + bracket_text + "\n"},
  };
  regex_cost_probe probe;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pattern);
    recording_report report;
    regex_t *regex = reinterpret_cast<regex_t *>(&probe);
    EXPECT_EQ(regex_compile_bounded(&regex, c.pattern, ext, probe, report),
              c.result);
    EXPECT_EQ(report.log, c.log);
    if (c.result != Regex_compiled) {
      EXPECT_EQ(regex, nullptr);
      continue;
    }
    ASSERT_NE(regex, nullptr);
    regmatch_t match[2];
    EXPECT_EQ(regexec(regex, "ac", 2, match, 0), 0);
    EXPECT_EQ(match[1].rm_so, 1); // REG_EXTENDED, and sub-matches kept
    EXPECT_EQ(regexec(regex, "abc", 0, nullptr, 0), REG_NOMATCH);
    regfree(regex);
    std::free(regex);
  }
}

TEST(RegexBound, ATighterBoundIsNamedInItsRefusals) {
  regex_cost_probe probe;
  probe.set_bound(8, 2000);
  EXPECT_EQ(probe.check(times(30, "\\b").c_str(), ext), refused);
  EXPECT_STREQ(probe.reason(), "compiling it needs more than 8 MB");
  probe.set_bound(1024, 100);
  EXPECT_EQ(probe.check("((a|){0,200})+", ext), refused);
  EXPECT_STREQ(probe.reason(), "compiling it takes more than 100 ms");
}

TEST(RegexCost, TheProgramsExpressionsAreBoundedTogether) {
  // What the compiled expressions hold: rows of 24 zero-width escapes hold
  // 17 MB each (allocated, in either build) and reach 16 MB (30 MB under
  // the sanitizer) while compiling, four times below the bound of 128 MB;
  // about the sixteenth crosses the bound of 256 MB on all of them.
  const std::string held = times(24, "\\b");
  const outcome memory = in_process([&](regex_cost_probe &probe, bool *) {
    probe.set_bound(128, 200000);
    int accepted = 0;
    regex_cost_probe::result r = within;
    while (accepted < 40 && (r = probe.check(held.c_str(), ext)) == within)
      accepted++;
    if (accepted < 2 || r != refused)
      return regex_cost_probe::Failed;
    // A fresh count takes it (the reason stays the refusal's).
    probe.restart_totals();
    return probe.check(held.c_str(), ext) == within ? r
                                                    : regex_cost_probe::Failed;
  });
  EXPECT_EQ(memory.result, refused);
  const std::string memory_why =
      "with the expressions before it, the compiled expressions would hold ";
  EXPECT_EQ(memory.reason.substr(0, memory_why.size()), memory_why);
  EXPECT_NE(memory.reason.find(" MB, more than 256 MB in all"),
            std::string::npos)
      << memory.reason;

  // The time that compiling them took: shapes that churn without growing,
  // each taking at most a tenth of the bound of 2 s (measured at 20 ms,
  // 140 ms under the sanitizer) and holding under 1 MB.
#if defined(__SANITIZE_ADDRESS__)
  const char *const churn = "((a|){0,10})+";
#else
  const char *const churn = "((a|){0,20})+";
#endif
  const outcome time = in_process([&](regex_cost_probe &probe, bool *) {
    probe.set_bound(256, 2000);
    int accepted = 0;
    regex_cost_probe::result r = within;
    while (accepted < 2000 && (r = probe.check(churn, ext)) == within)
      accepted++;
    return accepted >= 2 ? r : regex_cost_probe::Failed;
  });
  EXPECT_EQ(time.result, refused);
  const std::string time_why =
      "with the expressions before it, compiling takes ";
  EXPECT_EQ(time.reason.substr(0, time_why.size()), time_why);
  EXPECT_NE(time.reason.find(" ms, more than 2 s in all"), std::string::npos)
      << time.reason;
}

// Makes system call nr fail with err, or wait for ever when err is 0, in
// this process and the children it starts; false when the system does not
// let it.
bool filter_system_call(long nr, int err) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               err != 0 ? SECCOMP_RET_ERRNO | static_cast<unsigned>(err)
                        : SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{sizeof code / sizeof code[0], code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return false;
  // A waiting call waits as long as its listener, left open here, is.
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                 err != 0 ? 0 : SECCOMP_FILTER_FLAG_NEW_LISTENER,
                 &program) >= 0;
}

TEST(RegexBound, SystemCallsThatFailOrHangInTheChild) {
  struct Case {
    const char *what;
    long call;
    int err; // 0: it never returns
    regex_cost_probe::result result;
    const char *reason;
  } cases[] = {
      // a kernel without close_range: every descriptor closed one by one
      {"close_range", SYS_close_range, ENOSYS, within, ""},
      {"prctl", SYS_prctl, EINVAL, regex_cost_probe::Failed, "prctl() failed"},
      // a child stuck before it answers is given up, not refused
      {"hang", SYS_close_range, 0, regex_cost_probe::Not_measured,
       "the measuring process did not start within 200 ms"},
  };
  for (const Case &c : cases) {
    const outcome o = in_process([&](regex_cost_probe &probe, bool *skip) {
      int pipe_fd[2];
      if (pipe(pipe_fd) != 0)
        return regex_cost_probe::Failed;
      if (!filter_system_call(c.call, c.err)) {
        *skip = true;
        return within;
      }
      // Only the child that hangs is waited for briefly: a healthy one
      // may take longer than that to start on a busy machine.
      if (c.err == 0)
        probe.set_stall_wait(200);
      const regex_cost_probe::result r = probe.check("^[0-9]+$", ext);
      const int err = errno;
      // The write end of an output pipe is held by no child: its reader
      // sees the end as soon as this process closes it.
      close(pipe_fd[1]);
      pollfd p{pipe_fd[0], POLLIN, 0};
      if (r == within && (poll(&p, 1, 0) != 1 || (p.revents & POLLHUP) == 0))
        return regex_cost_probe::Failed;
      errno = err;
      return r;
    });
    if (o.skipped)
      GTEST_SKIP() << "no seccomp filters here";
    EXPECT_EQ(o.result, c.result) << c.what << ": " << o.reason;
    if (c.result != within) {
      EXPECT_EQ(o.reason, c.reason) << c.what;
    }
    if (c.result == regex_cost_probe::Failed) {
      EXPECT_EQ(o.error, c.err) << c.what;
    }
  }
}

TEST(RegexBound, AChildKilledFromOutsideIsNoRefusal) {
  // The kernel's out-of-memory killer, or an operator, kills the child
  // while it compiles a shape that would take the time bound (or grow to
  // the bound of 1024 MB under the sanitizer) were it not killed.
  const outcome o = in_process(
      [](regex_cost_probe &probe, bool *) {
        probe.set_bound(1024, 600000);
        const regex_cost_probe::result r = probe.check("((a|){0,200})+", ext);
        // The next expression gets a new child; the reason stays the
        // last one given.
        if (r == regex_cost_probe::Not_measured &&
            probe.check("^[0-9]+$", ext) != within)
          return regex_cost_probe::Failed;
        return r;
      },
      [](pid_t pid) {
        const std::string children = "/proc/" + std::to_string(pid) +
                                     "/task/" + std::to_string(pid) +
                                     "/children";
        for (int tries = 0; tries < 60000; tries++) { // a minute at most
          long child = 0;
          if (std::ifstream(children) >> child) {
            kill(static_cast<pid_t>(child), SIGKILL);
            return;
          }
          usleep(1000);
        }
      });
  EXPECT_EQ(o.result, regex_cost_probe::Not_measured) << o.reason;
  EXPECT_EQ(o.reason, "the measuring process was killed by signal 9");
}

// Limits this process's address space to its present size and room_mb
// more.
[[maybe_unused]] void limit_address_space(long room_mb) {
  std::string status;
  long size_kb = 0;
  std::ifstream in("/proc/self/status");
  while (in >> status && status != "VmSize:") {
  }
  in >> size_kb;
  const rlim_t limit = (static_cast<rlim_t>(size_kb) + room_mb * 1024) * 1024;
  const rlimit as{limit, limit};
  setrlimit(RLIMIT_AS, &as);
}

TEST(RegexBound, ACrashAtTheAddressSpaceLimitIsNamed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory takes terabytes of "
                  "address space: no address-space limit can be tried";
#else
  // Groups nested so deep that the compiler's recursion needs more stack
  // than the address space has room for (the stack itself may grow to
  // 1 GB here): the crash is the limit's, and said so. Without the limit
  // it is the compiler's crash (see AlternativesRepetitionsAndNesting).
  const std::string deep =
      std::string(400000, '(') + "a" + std::string(400000, ')');
  const outcome o = in_process([&](regex_cost_probe &probe, bool *) {
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    stack.rlim_cur = std::min<rlim_t>(stack.rlim_max, 1UL << 30);
    setrlimit(RLIMIT_STACK, &stack);
    limit_address_space(64);
    return probe.check(deep.c_str(), ext);
  });
  EXPECT_EQ(o.result, refused);
  EXPECT_EQ(o.reason, at_limit);
#endif
}

TEST(RegexBound, TheCallersOwnRoomDecides) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory takes terabytes of "
                  "address space: no address-space limit can be tried";
#else
  // The child, started before the limit, has room for 20 zero-width
  // escapes (about 7 MB); the process that would compile them next is
  // refused them when it has not, before its own compiler runs short.
  const std::string escapes = times(20, "\\b");
  const struct {
    long room_mb;
    regex_cost_probe::result result;
  } cases[] = {{2, refused}, {64, within}};
  for (const auto &c : cases) {
    const outcome o = in_process([&](regex_cost_probe &probe, bool *) {
      if (probe.check("^a", ext) != within)
        return regex_cost_probe::Failed;
      limit_address_space(c.room_mb);
      return probe.check(escapes.c_str(), ext);
    });
    EXPECT_EQ(o.result, c.result) << c.room_mb << " MB: " << o.reason;
    if (c.result == refused) {
      EXPECT_EQ(o.reason, at_limit);
    }
  }
#endif
}

// Leaves this process and its children without /proc, in a mount
// namespace of their own; false when the system does not let it.
bool without_proc() {
  if (unshare(CLONE_NEWNS) != 0)
    return false;
  // Private first: the unmount must not reach the namespace it came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      umount2("/proc", MNT_DETACH) != 0)
    return false;
  return access("/proc/self/status", F_OK) != 0;
}

// Without /proc no process can be sampled from outside: the child watches
// its own growth, and a shape that takes gigabytes is refused at the
// memory bound, not by the time bound long after.
TEST(RegexCost, TheMemoryBoundHoldsWithoutProc) {
  const outcome o = in_process([&](regex_cost_probe &probe, bool *skip) {
    if (!without_proc()) {
      *skip = true;
      return within;
    }
    return probe.check(times(60, "\\b").c_str(), ext);
  });
  if (o.skipped)
    GTEST_SKIP() << "no mount namespace of its own here (unshare needs "
                    "root): /proc cannot be taken away";
  EXPECT_EQ(o.result, refused) << o.reason;
  EXPECT_EQ(o.reason, too_large);
  EXPECT_LT(o.grown_kb, 2 * 256 * 1024L);
}

} // namespace
