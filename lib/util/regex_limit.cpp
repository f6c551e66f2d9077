// The repetition limits of a regular expression: one pass over the
// pattern that keeps, for each open group, what its finished elements and
// its last element cost, and applies each repetition operator to the last
// element. Groups are kept on a vector, not the call stack, so that deep
// nesting costs no recursion.
#include "util/regex_limit.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Large enough that no pattern reaches it by addition, small enough that
// saturating products never overflow.
constexpr unsigned long saturated = 1UL << 40;

unsigned long times(unsigned long a, unsigned long b) {
  if (a == 0 || b == 0)
    return 0;
  return a > saturated / b ? saturated : a * b;
}

// What a stretch of the expression costs once compiled.
struct cost {
  unsigned long copies = 0; // characters and classes, counted once per copy
  unsigned long plain = 0;  // of those, the ones no repetition copies
  unsigned depth = 0;       // repetition operators on the deepest path
  unsigned long part = 1;   // copies that its path makes of one part
  unsigned empty_nest = 0;  // repetitions of parts that can match nothing
  bool nullable = false;    // can match the empty string
  unsigned long through = 0; // parts that can match nothing on its empty path
  unsigned long run = 0;     // longest row of parts that can match nothing

  // Adds other's costs, but not its nullability nor the rows it extends:
  // those depend on whether it follows this or is an alternative to it.
  void add(const cost &other) {
    copies = std::min(saturated, copies + other.copies);
    plain += other.plain;
    depth = std::max(depth, other.depth);
    part = std::max(part, other.part);
    empty_nest = std::max(empty_nest, other.empty_nest);
    run = std::max(run, other.run);
  }
};

// One open group: its finished elements, the element that a following
// repetition operator applies to, if any, and for the row of parts that
// can match nothing: the current alternative's (all of its elements when
// it can match nothing, the last row of them otherwise) and the longest
// such alternative's.
struct group {
  cost done;
  cost last;
  bool has_last = false;
  bool branch_nullable = true;
  unsigned long branch_through = 0;
  unsigned long branch_run = 0;
  bool any_branch_nullable = false;
  unsigned long any_through = 0;

  void finish_last() {
    if (!has_last)
      return;
    has_last = false;
    done.add(last);
    if (last.nullable) {
      branch_run = std::min(saturated, branch_run + last.through);
      branch_through = std::min(saturated, branch_through + last.through);
      done.run = std::max(done.run, branch_run);
    } else {
      branch_run = 0;
      branch_nullable = false;
    }
  }
  void element(const cost &c) {
    finish_last();
    last = c;
    has_last = true;
  }
  void next_branch() {
    finish_last();
    if (branch_nullable) {
      any_branch_nullable = true;
      any_through = std::max(any_through, branch_through);
    }
    branch_nullable = true;
    branch_through = 0;
    branch_run = 0;
  }
  // The whole group as one element.
  cost close() {
    next_branch();
    cost c = done;
    c.nullable = any_branch_nullable;
    // A group that can match nothing is itself such a part, even when an
    // empty alternative is how it does.
    c.through = any_branch_nullable ? std::max(any_through, 1UL) : 0;
    c.run = std::max(c.run, c.through);
    return c;
  }
};

const cost one_character = {1, 1, 0, 1, 0, false, 0, 0};
// An anchor matches no character, so it can match nothing; it also makes
// the compiler keep a context for every row of such parts it starts.
const cost anchor = {0, 0, 0, 1, 0, true, 1, 1};

// A repetition operator's copies of its element: {m,n} makes n, {m,}
// makes m and one more repeated freely, * and ? make one, + two.
struct repeat {
  unsigned long min = 0;
  unsigned long max = 0;
  bool unbounded = false;

  unsigned long copies() const {
    if (unbounded)
      return min + 1;
    return std::max(max, 1UL);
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
  const char *refusal_ = nullptr;

  group &top() { return groups_.back(); }
  void open_group() { groups_.emplace_back(); }
  void close_group();
  void apply(const repeat &r);
  bool read_interval(repeat *r);
  void skip_bracket();
};

void checker::close_group() {
  if (groups_.size() == 1) { // an unmatched close is an ordinary character
    top().element(one_character);
    return;
  }
  group inner = groups_.back();
  groups_.pop_back();
  top().element(inner.close());
}

void checker::apply(const repeat &r) {
  if (r.min > regex_max_count || r.max > regex_max_count) {
    refusal_ = "a repetition count is above 255";
    return;
  }
  group &g = top();
  if (!g.has_last) { // nothing to repeat: the operator stands for itself
    g.element(one_character);
    return;
  }
  const unsigned long k = r.copies();
  cost &c = g.last;
  if (c.nullable) {
    // Each copy can be passed over: the row grows with the copies.
    c.empty_nest++;
    c.through = times(c.through, k);
    c.run = std::max(c.run, c.through);
  } else if (r.min == 0) {
    // Passed over at once, whatever the copies.
    c.nullable = true;
    c.through = 1;
    c.run = std::max(c.run, c.through);
  }
  c.depth++;
  c.part = times(c.part, k);
  c.copies = times(c.copies, k);
  if (k > 1)
    c.plain = 0;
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

const char *checker::run() {
  while (*p_ != '\0' && refusal_ == nullptr) {
    const char c = *p_++;
    repeat r;
    if (c == '[') {
      skip_bracket();
      top().element(one_character);
    } else if (c == '^' || c == '$') {
      top().element(anchor);
    } else if (c == '*') {
      apply(repeat{0, 0, true});
    } else if (c == '\\') {
      const char e = *p_;
      if (e != '\0')
        p_++;
      if (!extended_ && e == '(') {
        open_group();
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
      } else {
        top().element(one_character);
      }
    } else if (extended_ && c == '(') {
      open_group();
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
      top().element(one_character);
    }
  }
  if (refusal_ != nullptr)
    return refusal_;
  while (groups_.size() > 1) // unclosed: the compiler refuses it anyway
    close_group();
  const cost all = top().close();
  if (all.depth > regex_max_repeat_depth)
    return "repetition operators stack or nest more than 3 deep";
  if (all.empty_nest > 1)
    return "repetitions of parts that can match nothing are nested";
  if (all.run > regex_max_empty_row)
    return "more than 40 parts in a row can match nothing";
  if (all.part > regex_max_part_copies)
    return "its repetitions make more than 256 copies of one part";
  if (all.copies - all.plain > regex_max_copies)
    return "its repetitions make more than 1024 copies in all";
  return nullptr;
}

} // namespace

const char *regex_repeat_refusal(const char *pattern, bool extended) {
  return checker(pattern, extended).run();
}
