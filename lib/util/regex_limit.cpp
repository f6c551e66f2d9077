// The C library's regex compiler can take gigabytes and minutes on a line
// of a few dozen characters: zero-width escapes or anchors in a row
// (\b\b\b..., (^|$)(^|$)...), stacked repetitions, thousands of
// alternatives. No model of the expression's shape predicts that cost
// well, so it is measured (regex_limit_probe.cpp). A cheap check before
// that refuses, without a child, only what is certainly too costly or
// beyond what POSIX promises: a count above 255, and repetitions that make
// millions of copies of one part (the compiler copies a repeated part for
// each repetition, so nested counts multiply). Matching is not bounded:
// back-references can make regexec take time and memory that grow with a
// high power of the value's length.
//
// The cheap check of a regular expression: one pass over the pattern that
// keeps, for each open group, the most copies that repetitions make of any
// part of its finished elements and of its last element, and multiplies
// the last element's by each repetition operator applied to it. Groups are
// kept on a vector, not the call stack, so that deep nesting costs no
// recursion. The measurement itself is in regex_limit_probe.cpp.
//
// Also the one place where a program's expression is measured and then
// compiled for use, with the reports of each way that can fail.
#include "util/regex_limit.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "util/msg.h"

namespace {

// Above every limit, and small enough that a saturated product of two
// counts never overflows.
constexpr unsigned long saturated = 1UL << 40;
static_assert(regex_max_count == 255 && regex_max_part_copies == 4194304,
              "the refusals below name the limits");

unsigned long times(unsigned long a, unsigned long b) {
  if (a == 0 || b == 0)
    return 0;
  return a > saturated / b ? saturated : a * b;
}

// A repetition operator and the copies that the compiler makes of what it
// repeats: {m,n} makes n, {m,} makes m and one more repeated freely, * and
// ? make one, + two.
struct repeat {
  unsigned long min = 0;
  unsigned long max = 0;
  bool unbounded = false;

  unsigned long copies() const { return unbounded ? min + 1 : max; }
};

// One open group: the most copies of one part among its finished elements,
// and its last element, which a following repetition operator repeats
// unless it is an anchor (the compiler takes an operator after an anchor
// for a literal character, or refuses it).
struct group {
  unsigned long done = 0;
  unsigned long last = 0;
  bool has_last = false;
  bool at_start = true; // nothing yet in the current alternative

  void finish_last() {
    if (has_last)
      done = std::max(done, last);
    has_last = false;
  }
  void element(unsigned long copies, bool repeatable) {
    finish_last();
    last = copies;
    has_last = repeatable;
    if (!repeatable)
      done = std::max(done, copies);
    at_start = false;
  }
  void next_branch() {
    finish_last();
    at_start = true;
  }
  unsigned long close() {
    finish_last();
    return done;
  }
};

class checker {
public:
  checker(const char *pattern, bool extended)
      : p_(pattern), extended_(extended) {
    groups_.emplace_back();
  }

  const char *run();

private:
  const char *p_;
  bool extended_;
  std::vector<group> groups_;
  bool count_too_large_ = false;

  group &top() { return groups_.back(); }
  void character() { top().element(1, true); }
  void anchor() { top().element(1, false); }
  void close_group();
  void apply(const repeat &r);
  bool read_interval(repeat *r);
  void skip_bracket();
  bool basic_dollar_is_anchor() const;
};

void checker::close_group() {
  if (groups_.size() == 1) { // an unmatched close is an ordinary character
    character();
    return;
  }
  const unsigned long inner = top().close();
  groups_.pop_back();
  top().element(std::max(inner, 1UL), true);
}

void checker::apply(const repeat &r) {
  if (r.min > regex_max_count || r.max > regex_max_count) {
    count_too_large_ = true;
    return;
  }
  group &g = top();
  if (!g.has_last) { // nothing to repeat: the operator stands for itself
    character();
    return;
  }
  g.last = times(g.last, r.copies());
}

// Reads the inside of an interval after its opening brace up to and past
// its closing one ("}" in extended syntax, "\}" in basic): m, m, or m,n,
// with m absent for 0. false, with the position unchanged, when it is not
// an interval (the compiler then decides what the brace is).
bool checker::read_interval(repeat *r) {
  const char *s = p_;
  auto number = [&s](unsigned long *value) {
    const char *start = s;
    *value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); s++)
      *value = std::min(saturated, *value * 10 + (*s - '0'));
    return s != start;
  };
  *r = repeat{};
  const bool has_min = number(&r->min);
  if (*s == ',') {
    s++;
    r->unbounded = !number(&r->max);
  } else if (has_min) {
    r->max = r->min;
  } else {
    return false;
  }
  if (extended_ ? s[0] != '}' : (s[0] != '\\' || s[1] != '}'))
    return false;
  p_ = s + (extended_ ? 1 : 2);
  return true;
}

// Passes over a bracket expression after its "[": a leading "^" and "]",
// and the "[:", "[." and "[=" forms whose "]" does not close it.
void checker::skip_bracket() {
  if (*p_ == '^')
    p_++;
  if (*p_ == ']')
    p_++;
  while (*p_ != '\0' && *p_ != ']') {
    if (p_[0] == '[' && (p_[1] == ':' || p_[1] == '.' || p_[1] == '=')) {
      const char kind = p_[1];
      p_ += 2;
      while (*p_ != '\0' && !(p_[0] == kind && p_[1] == ']'))
        p_++;
      if (*p_ != '\0')
        p_ += 2;
    } else {
      p_++;
    }
  }
  if (*p_ == ']')
    p_++;
}

// In basic syntax "$" anchors only at the end of the pattern, a group or
// an alternative; elsewhere it is a character that can be repeated.
bool checker::basic_dollar_is_anchor() const {
  return p_[0] == '\0' || (p_[0] == '\\' && (p_[1] == ')' || p_[1] == '|'));
}

const char *checker::run() {
  while (*p_ != '\0' && !count_too_large_) {
    const char c = *p_++;
    repeat r;
    if (c == '[') {
      skip_bracket();
      character();
    } else if (c == '^') {
      // In basic syntax a "^" that does not begin an alternative is a
      // character.
      if (extended_ || top().at_start)
        anchor();
      else
        character();
    } else if (c == '$') {
      if (extended_ || basic_dollar_is_anchor())
        anchor();
      else
        character();
    } else if (c == '*') {
      apply(repeat{0, 0, true});
    } else if (c == '\\') {
      const char e = *p_;
      if (e != '\0')
        p_++;
      if (!extended_ && e == '(') {
        groups_.emplace_back();
      } else if (!extended_ && e == ')') {
        close_group();
      } else if (!extended_ && e == '|') {
        top().next_branch();
      } else if (!extended_ && e == '+') {
        apply(repeat{1, 0, true});
      } else if (!extended_ && e == '?') {
        apply(repeat{0, 1, false});
      } else if (!extended_ && e == '{' && read_interval(&r)) {
        apply(r);
      } else if (e == 'b' || e == 'B' || e == '<' || e == '>' || e == '`' ||
                 e == '\'') {
        anchor(); // the zero-width escapes
      } else {
        character();
      }
    } else if (extended_ && c == '(') {
      groups_.emplace_back();
    } else if (extended_ && c == ')') {
      close_group();
    } else if (extended_ && c == '|') {
      top().next_branch();
    } else if (extended_ && c == '+') {
      apply(repeat{1, 0, true});
    } else if (extended_ && c == '?') {
      apply(repeat{0, 1, false});
    } else if (extended_ && c == '{' && read_interval(&r)) {
      apply(r);
    } else {
      character();
    }
  }
  if (count_too_large_)
    return "a repetition count is above 255";
  while (groups_.size() > 1) // unclosed: the compiler refuses it anyway
    close_group();
  if (top().close() > regex_max_part_copies)
    return "its repetitions make more than 4194304 copies of one part";
  return nullptr;
}

} // namespace

const char *regex_repeat_refusal(const char *pattern, bool extended) {
  return checker(pattern, extended).run();
}

regex_compile_result regex_compile_bounded(regex_t **regex, const char *pattern,
                                           int cflags, regex_cost_probe &probe,
                                           const regex_compile_report &report) {
  *regex = nullptr;
  switch (const regex_cost_probe::result cost = probe.check(pattern, cflags)) {
  case regex_cost_probe::Within_bound:
    break;
  case regex_cost_probe::Refused:
  case regex_cost_probe::Not_measured:
    report.rejected(cost,
                    cost == regex_cost_probe::Refused
                        ? " is refused: "
                        : " could not be measured: ",
                    probe.reason());
    return Regex_rejected;
  case regex_cost_probe::Failed:
    report.probe_failed(probe.reason());
    return Regex_failed;
  }
  // Allocated before compiling: the compiled expression stays where
  // regcomp built it.
  auto *compiled = static_cast<regex_t *>(std::malloc(sizeof(regex_t)));
  if (compiled == nullptr) {
    unix_error("malloc() failed", "", report.no_memory_line());
    return Regex_failed;
  }
  report.about_to_compile(pattern);
  if (const int error = regcomp(compiled, pattern, cflags); error != 0) {
    char text[256]; // regerror keeps at most 255 characters
    regerror(error, compiled, text, sizeof text);
    std::free(compiled);
    report.not_compiled(text);
    return Regex_rejected;
  }
  *regex = compiled;
  return Regex_compiled;
}
