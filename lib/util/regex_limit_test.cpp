// The bound on compiling a regular expression: shapes that make the C
// library's compiler take gigabytes or seconds are refused, their children
// having stayed near the bound; ordinary expressions are accepted, compile
// and match; the cheap check refuses only what the measurement refuses
// too, and past counts of 255.
#include "util/regex_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <regex.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string too_large = "compiling it needs more than 256 MB";
const std::string too_slow = "compiling it takes more than 2 s";
const std::string crashed = "compiling it crashes the compiler (signal 11)";
// Under AddressSanitizer freed memory is held back for a while before it
// is reused, so an expression whose compiling churns memory reaches the
// memory bound before the time bound.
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

// What one check did, and what its child used, as the process accounting
// of a process that made only that child saw it.
struct outcome {
  regex_cost_probe::result result = regex_cost_probe::Failed;
  std::string reason;
  long grown_kb = 0; // the child's peak resident size above its parent's
  double cpu_s = 0;  // the child's processor time
};

// Checks pattern in a process of its own, limited to 30 s of processor
// time and 60 s in all, which reports what the probe said and what its
// child used.
outcome check_alone(const std::string &pattern, int cflags,
                    bool cheap_check = true) {
  struct report {
    regex_cost_probe::result result;
    char reason[64];
    long grown_kb;
    double cpu_s;
  } r{};
  int fd[2];
  if (pipe(fd) != 0)
    return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    const rlimit cpu{30, 30};
    setrlimit(RLIMIT_CPU, &cpu);
    alarm(60);
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    {
      regex_cost_probe probe;
      r.result = cheap_check ? probe.check(pattern.c_str(), cflags)
                             : probe.measure(pattern.c_str(), cflags);
      std::snprintf(r.reason, sizeof r.reason, "%s", probe.reason());
    }
    getrusage(RUSAGE_CHILDREN, &children);
    r.grown_kb = children.ru_maxrss - self.ru_maxrss;
    r.cpu_s = static_cast<double>(children.ru_utime.tv_sec +
                                  children.ru_stime.tv_sec) +
              (children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;
    const bool sent = write(fd[1], &r, sizeof r) == sizeof r;
    _exit(sent ? 0 : 1);
  }
  close(fd[1]);
  const bool got = read(fd[0], &r, sizeof r) == sizeof r;
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the checking process ended with status " << status;
  return {r.result, r.reason, r.grown_kb, r.cpu_s};
}

struct shape {
  std::string pattern;
  int cflags;
  regex_cost_probe::result result;
  std::string reason; // for Refused
};

// Each shape is refused or accepted as the table says, and its child,
// killed at the bound, used no more than twice the bound: the sampling
// may come late on a loaded machine, but never gigabytes late.
void expect_bounded(const shape &s) {
  const outcome o = check_alone(s.pattern, s.cflags);
  const std::string shown = s.pattern.substr(0, 40) + " (" +
                            std::to_string(s.pattern.size()) + " bytes)";
  EXPECT_EQ(o.result, s.result) << shown << ": " << o.reason;
  if (s.result == regex_cost_probe::Refused) {
    EXPECT_EQ(o.reason, s.reason) << shown;
  }
  EXPECT_LT(o.grown_kb, 2 * 256 * 1024L) << shown;
  EXPECT_LT(o.cpu_s, 2 * 2.0) << shown;
}

constexpr int ext = REG_EXTENDED;
constexpr int like = REG_EXTENDED | REG_NOSUB;
constexpr int basic = 0;
constexpr auto refused = regex_cost_probe::Refused;
constexpr auto within = regex_cost_probe::Within_bound;

TEST(RegexBound, ZeroWidthEscapesAndAnchorsInARow) {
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

TEST(RegexBound, AlternativesRepetitionsAndNesting) {
  std::string alternatives = "a";
  for (int i = 1; i < 20000; i++)
    alternatives += "|a";
  const shape shapes[] = {
      {alternatives, like, refused, too_large},
      {"a" + std::string(22, '+'), ext, refused, too_large},
      {"(^|b)(|c|){0,188}", ext, refused, too_large},
      // time rather than memory
      {"((a|){0,200})+", ext, refused, churns},
      {"a" + std::string(4000, '*'), ext, refused, churns},
      // the compiler's own crashes: copies of an empty group, and groups
      // nested deeper than its recursion has stack for
      {"(){16}{16}{16}{16}", ext, refused, crashed},
      {std::string(30000, '(') + "a" + std::string(30000, ')'), ext, refused,
       crashed},
      // just within
      {alternatives.substr(0, 2 * 2000 - 1), like, within, ""},
      {"a" + std::string(16, '+'), ext, within, ""},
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

TEST(RegexBound, CheapCheckRefusesOnlyCountsAndMillionsOfCopies) {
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

TEST(RegexBound, ProbeCarriesOnAfterARefusalAndLeavesNoChild) {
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

TEST(RegexBound, ARefusalDoesNotDependOnTheExpressionsBefore) {
  // Rows of zero-width escapes: one that compiles within the bound, and
  // one that needs more than the bound but less than the two together.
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

TEST(RegexBound, ClosedStandardStreamsStayClosed) {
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

TEST(RegexBound, ATighterBoundIsNamedInItsRefusals) {
  regex_cost_probe probe;
  probe.set_bound(8, 2000);
  EXPECT_EQ(probe.check(times(30, "\\b").c_str(), ext), refused);
  EXPECT_STREQ(probe.reason(), "compiling it needs more than 8 MB");
  probe.set_bound(1024, 100);
  EXPECT_EQ(probe.check("((a|){0,200})+", ext), refused);
  EXPECT_STREQ(probe.reason(), "compiling it takes more than 100 ms");
}

} // namespace
