// Bounds on what compiling POSIX regular expressions may cost.
//
// The C library's compiler can take gigabytes and minutes on a line of a
// few dozen characters: zero-width escapes or anchors in a row (\b\b\b...,
// (^|$)(^|$)...), stacked repetitions, thousands of alternatives. No model
// of the expression's shape predicts that cost well, so it is measured: an
// expression is compiled once in a child process whose memory and
// processor time are watched, and refused when it crosses the bound; only
// an expression within the bound is then compiled for use. A cheap check
// before that refuses, without a child, only what is certainly too costly
// or beyond what POSIX promises: a count above 255, and repetitions that
// make millions of copies of one part (the compiler copies a repeated part
// for each repetition, so nested counts multiply).
//
// Memory decides: every shape that grows is refused at the memory bound,
// and how much memory a compilation needs does not change with how busy
// the machine is. Processor time is only a backstop for shapes that churn
// without growing. It counts the compiler's own (user) time, not the
// system's page faults, which grow with the machine's load, and it lies
// far enough above the time that growing shapes take to reach the memory
// bound (up to 7 s in a sanitizer build on a loaded machine, 4 s in an
// optimised one) that load cannot put it first.
//
// The program's expressions are bounded together as well: what the
// compiled expressions hold, and the time that compiling them took.
//
// Matching cost is not bounded here: back-references can make regexec take
// time and memory that grow with a high power of the value's length.
#pragma once

#include <cstddef>
#include <regex.h>
#include <sys/types.h>

// The largest count in {m}, {m,} or {m,n}.
constexpr unsigned long regex_max_count = 255;
// The most copies that the repetitions around one part may make of it.
constexpr unsigned long regex_max_part_copies = 1UL << 22;
// The bound on one compilation: the compiling process's resident memory
// above what it held before, and the processor time spent in the compiler
// itself (user time).
constexpr unsigned long regex_max_compile_mb = 256;
constexpr unsigned long regex_max_compile_ms = 20000;
// The bound on all the expressions that a program compiles follows from
// it: the memory that the compiled expressions hold (allocated, which can
// exceed the resident peak of compiling one), twice what compiling one may
// need, and the time that compiling them took, what compiling one may take.

// The cheap check of pattern, an extended expression when extended is set
// and a basic one otherwise (with the \+, \? and \| that the C library also
// reads in basic expressions). nullptr when it passes, else a constant text
// naming the limit, "a repetition count is above 255" or "its repetitions
// make more than 4194304 copies of one part". The syntax is not otherwise
// checked: that is left to the compiler.
const char *regex_repeat_refusal(const char *pattern, bool extended);

// Measures compilations in a child process that it starts at the first
// expression and keeps for the next ones, so that a control file of a
// thousand expressions costs one fork. An expression is refused when its
// compiling grows the child's resident memory by more than the bound,
// takes more user time than the bound, crashes the compiler or reaches the
// process's address-space limit, or when the expressions accepted before
// it and it would cross the bound on all of them. It is refused as
// reaching the address-space limit, too, when the calling process, which
// compiles it next, has not the room for it (its peak in the child, and a
// margin) left under its own limits (ulimit -v and -d): there the C
// library's compiler can crash instead of failing. The child is killed, and
// waited for, when it crosses the bound while compiling, when it has kept
// memory enough that the next expression could use it unseen (the next
// expression starts a new one), when it makes no progress, and when the
// probe goes. The caller must not wait for children it did not start while
// a probe is alive: it could reap the probe's.
class regex_cost_probe {
public:
  enum result {
    Within_bound, // compile it for use: it compiles within the bound, or
                  // fails to compile cheaply (the compiler says why)
    Refused,      // reason() says why, as "compiling it needs more than
                  // 256 MB"
    Failed,       // a system call failed: reason() names it, as "fork()
                  // failed", and errno is its error
    Not_measured, // the child could not measure it, through no fault of
                  // the expression: reason() says what happened, as "the
                  // measuring process was killed by signal 9"
  };

  regex_cost_probe() = default;
  ~regex_cost_probe();
  regex_cost_probe(const regex_cost_probe &) = delete;
  regex_cost_probe &operator=(const regex_cost_probe &) = delete;

  // Sets a tighter bound for the checks that follow (a fuzz target's, so
  // that it spends its time on more than compiling): max_mb and max_ms for
  // each expression, twice max_mb and max_ms for all of them together.
  void set_bound(unsigned long max_mb, unsigned long max_ms);
  // Sets how long a child that neither answers nor uses processor time
  // (stopped, or stuck) is waited for before the measurement is given up:
  // a test's shorter wait.
  void set_stall_wait(long ms) { stall_ms_ = ms; }
  // Forgets the expressions accepted so far: for a caller that has freed
  // every expression it compiled (a fuzz target, between inputs that each
  // stand for one run of a program).
  void restart_totals();

  // The cheap check, then the measurement of regcomp(pattern, cflags).
  // An expression within the bound counts towards the totals: the caller
  // compiles it for use.
  result check(const char *pattern, int cflags);
  // The measurement alone.
  result measure(const char *pattern, int cflags);
  // The text of the last result other than Within_bound: it completes
  // "... is refused: " or "... could not be measured: ", or is the text of
  // a system-call report.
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

// The probe that a program's control files and filters share: its child,
// started at the first expression that the program checks, is forked from
// a process that has not grown yet and serves every later expression; it
// ends when the program does.
regex_cost_probe &regex_shared_probe();

// What regex_compile_bounded says of an expression that it does not
// compile, in its caller's words: each program names an expression, its
// file and its line in messages of its own, with their own numbers.
class regex_compile_report {
public:
  // no_memory_line: the line of unix_error's "malloc() failed" when the
  // expression's regex_t cannot be allocated.
  explicit regex_compile_report(int no_memory_line)
      : no_memory_line_(no_memory_line) {}
  regex_compile_report(const regex_compile_report &) = delete;
  regex_compile_report &operator=(const regex_compile_report &) = delete;

  int no_memory_line() const { return no_memory_line_; }
  // The probe refused the expression (result Refused) or could not measure
  // it (Not_measured): verdict is " is refused: " or " could not be
  // measured: ", to be followed by reason.
  virtual void rejected(regex_cost_probe::result result, const char *verdict,
                        const char *reason) const = 0;
  // A system call of the probe failed (reason names it; errno is its
  // error).
  virtual void probe_failed(const char *reason) const = 0;
  // Called just before regcomp, for a debug line.
  virtual void about_to_compile(const char *pattern) const { (void)pattern; }
  // regcomp refused the expression; text is regerror's, at most 255
  // characters.
  virtual void not_compiled(const char *text) const = 0;

protected:
  ~regex_compile_report() = default;

private:
  int no_memory_line_;
};

enum regex_compile_result {
  Regex_compiled, // *regex holds the expression (regfree, then free)
  Regex_rejected, // the expression is not compiled: the probe refused or
                  // could not measure it, or regcomp refused it
  Regex_failed,   // a system call failed
};

// Checks pattern with probe (the cheap check, then the measurement) and,
// when it is within the bound, compiles it with cflags into a regex_t
// allocated with malloc. Every outcome but Regex_compiled is reported
// through report, once; *regex is NULL then.
regex_compile_result regex_compile_bounded(regex_t **regex, const char *pattern,
                                           int cflags, regex_cost_probe &probe,
                                           const regex_compile_report &report);
