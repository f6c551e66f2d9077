// Bounds on what compiling one POSIX regular expression may cost.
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
// Matching cost is not bounded here: back-references can make regexec take
// time that grows with a high power of the value's length.
#pragma once

#include <cstddef>
#include <sys/types.h>

// The largest count in {m}, {m,} or {m,n}.
constexpr unsigned long regex_max_count = 255;
// The most copies that the repetitions around one part may make of it.
constexpr unsigned long regex_max_part_copies = 1UL << 22;
// The bound on one compilation: the compiling process's resident memory
// above what it held before, and its processor time.
constexpr unsigned long regex_max_compile_mb = 256;
constexpr unsigned long regex_max_compile_ms = 2000;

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
// takes more processor time than the bound, or crashes the compiler. The
// child is killed, and waited for, when it crosses the bound while
// compiling and when it has kept memory enough that the next expression
// could use it unseen (the next expression starts a new one), and when
// the probe goes. The caller must not wait for children it did not start
// while a probe is alive: it could reap the probe's.
class regex_cost_probe {
public:
  enum result {
    Within_bound, // compile it for use: it compiles within the bound, or
                  // fails to compile cheaply (the compiler says why)
    Refused,      // reason() says why, as "compiling it needs more than
                  // 256 MB"
    Failed,       // a system call failed: reason() names it, as "fork()
                  // failed", and errno is its error
  };

  regex_cost_probe() = default;
  ~regex_cost_probe();
  regex_cost_probe(const regex_cost_probe &) = delete;
  regex_cost_probe &operator=(const regex_cost_probe &) = delete;

  // Sets a tighter bound for the checks that follow (a fuzz target's, so
  // that it spends its time on more than compiling).
  void set_bound(unsigned long max_mb, unsigned long max_ms);

  // The cheap check, then the measurement of regcomp(pattern, cflags).
  result check(const char *pattern, int cflags);
  // The measurement alone.
  result measure(const char *pattern, int cflags);
  // The text of the last Refused or Failed result: it completes "... is
  // refused: " or is the text of a system-call report.
  const char *reason() const { return reason_; }

private:
  int sock_ = -1;              // the parent's end of a socket pair
  pid_t pid_ = -1;             // the child, while it runs
  char *fork_frame_ = nullptr; // measure's stack frame when it forked
  long base_kb_ = -1;          // the child's resident size at its start
  long max_kb_ = regex_max_compile_mb * 1024;
  long max_ms_ = regex_max_compile_ms;
  char reason_[64] = "";

  result start(char *frame);
  result ended();
  result refuse(const char *why);
  result too_large();
  result too_slow();
  void stop();
};

// The probe that a program's control files and filters share: its child,
// started at the first expression that the program checks, is forked from
// a process that has not grown yet and serves every later expression; it
// ends when the program does.
regex_cost_probe &regex_shared_probe();
