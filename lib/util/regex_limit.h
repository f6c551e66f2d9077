// Bounds on what compiling a POSIX regular expression may cost, checked
// before it is compiled for use: a cheap check of its repetitions
// (regex_limit.cpp), then its compilation measured in a child process
// (regex_limit_probe.cpp). What matching costs is not bounded.
#pragma once

#include <cstddef>
#include <regex.h>
#include <sys/types.h>

// The largest count in {m}, {m,} or {m,n}.
constexpr unsigned long regex_max_count = 255;
// The most copies that the repetitions around one part may make of it.
constexpr unsigned long regex_max_part_copies = 1UL << 22;
// The bound on one compilation: growth of resident memory, and user time.
// All of a program's compiled expressions may hold twice the memory, and
// take that time to compile, in all.
constexpr unsigned long regex_max_compile_mb = 256;
constexpr unsigned long regex_max_compile_ms = 20000;

// The cheap check of pattern (extended, or basic with \+, \? and \|):
// nullptr when it passes, else a constant text, "a repetition count is
// above 255" or "its repetitions make more than 4194304 copies of one
// part". Its syntax is left to the compiler.
const char *regex_repeat_refusal(const char *pattern, bool extended);

// Measures compilations in a child process kept from one expression to the
// next. An expression is refused when compiling it crosses the bound,
// crashes the compiler or reaches the address-space limit (the child's, or
// what the caller has left under its own limits), or when it and the
// expressions accepted before it would cross the bound on all of them. The
// child ends with the probe. While a probe is alive the caller must not
// wait for children it did not start: it could reap the probe's.
class regex_cost_probe {
public:
  enum result {
    Within_bound, // compile it for use (regcomp may still refuse it)
    Refused,      // reason(): "compiling it needs more than 256 MB"
    Failed,       // reason(): "fork() failed"; errno is its error
    Not_measured, // no fault of the expression; reason(): "the measuring
                  // process was killed by signal 9"
  };

  regex_cost_probe() = default;
  ~regex_cost_probe();
  regex_cost_probe(const regex_cost_probe &) = delete;
  regex_cost_probe &operator=(const regex_cost_probe &) = delete;

  // Sets the bound for the checks that follow (a fuzz target's tighter
  // one): max_mb and max_ms each, twice max_mb and max_ms in all.
  void set_bound(unsigned long max_mb, unsigned long max_ms);
  // How long a child that neither answers nor uses processor time is
  // waited for before the measurement is given up (a test's shorter wait).
  void set_stall_wait(long ms) { stall_ms_ = ms; }
  // Forgets the expressions accepted so far, once the caller has freed
  // every one it compiled.
  void restart_totals();

  // The cheap check, then the measurement of regcomp(pattern, cflags). An
  // expression within the bound counts towards the totals.
  result check(const char *pattern, int cflags);
  // The measurement alone.
  result measure(const char *pattern, int cflags);
  // The text of the last result other than Within_bound: it completes
  // "... is refused: " or "... could not be measured: ", or names a call.
  const char *reason() const { return reason_; }

private:
  int sock_ = -1;              // the parent's end of a socket pair
  pid_t pid_ = -1;             // the child, while it runs
  char *fork_frame_ = nullptr; // measure's stack frame when it forked
  long base_kb_ = -1;          // the child's resident size at its start
  long max_kb_ = regex_max_compile_mb * 1024;
  long max_ms_ = regex_max_compile_ms;
  long total_kb_ = 0; // held by the expressions accepted so far
  long total_ms_ = 0; // taken to compile them
  long stall_ms_ = 30000;
  char reason_[128] = "";

  enum class wait_end { Answered, Grown, Stalled };
  wait_end await_answer();
  result start(char *frame);
  result ended(bool compiling);
  result refuse(const char *why);
  result not_measured(const char *why);
  result stalled(const char *what);
  result too_large();
  result too_slow();
  result within_totals(long held_kb, long user_ms);
  void stop();
};

// The probe that a program's control files and filters share.
regex_cost_probe &regex_shared_probe();

// How regex_compile_bounded reports an expression it does not compile, in
// the calling program's own messages.
class regex_compile_report {
public:
  // no_memory_line: of unix_error's "malloc() failed" for the regex_t.
  explicit regex_compile_report(int no_memory_line)
      : no_memory_line_(no_memory_line) {}
  regex_compile_report(const regex_compile_report &) = delete;
  regex_compile_report &operator=(const regex_compile_report &) = delete;

  int no_memory_line() const { return no_memory_line_; }
  // Refused or Not_measured: verdict is " is refused: " or " could not be
  // measured: ", to be followed by reason.
  virtual void rejected(regex_cost_probe::result result, const char *verdict,
                        const char *reason) const = 0;
  // A call of the probe failed (reason names it; errno is its error).
  virtual void probe_failed(const char *reason) const = 0;
  // Called just before regcomp, for a debug line.
  virtual void about_to_compile(const char *pattern) const { (void)pattern; }
  // regcomp refused it; text is regerror's (255 characters at most).
  virtual void not_compiled(const char *text) const = 0;

protected:
  ~regex_compile_report() = default;

private:
  int no_memory_line_;
};

enum regex_compile_result {
  Regex_compiled, // *regex holds the expression (regfree, then free)
  Regex_rejected, // refused, not measured, or refused by regcomp
  Regex_failed,   // a system call failed
};

// probe.check(pattern), then regcomp with cflags into a malloc'ed regex_t.
// Every other outcome than Regex_compiled is reported through report,
// once, with *regex NULL.
regex_compile_result regex_compile_bounded(regex_t **regex, const char *pattern,
                                           int cflags, regex_cost_probe &probe,
                                           const regex_compile_report &report);
