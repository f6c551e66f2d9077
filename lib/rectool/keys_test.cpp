// Covers holding a record's key across reads: the held copy compares with
// the next key in compare_bind's order, field by field (never as one run
// of bytes), with empty values and NUL bytes, and stays right while its
// buffer is reused for keys of other sizes.
#include "rectool/keys.h"
#include "recfile/qelta.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two key binds whose values the test sets, as a read would.
struct Key {
  char *value[2] = {};
  size_t length[2] = {};
  qelta_bind_t bind[2] = {{"k1", &value[0], &length[0]},
                          {"k2", &value[1], &length[1]}};
  const qelta_bind_t *ptr[2] = {&bind[0], &bind[1]};
  std::string text[2];
  void set(const std::string &k1, const std::string &k2) {
    text[0] = k1;
    text[1] = k2;
    for (int i = 0; i < 2; i++) {
      value[i] = text[i].data();
      length[i] = text[i].size();
    }
  }
};

int sign(int c) { return (c > 0) - (c < 0); }

TEST(HeldKey, ComparesFieldByFieldInCompareBindOrder) {
  using std::string;
  struct Case {
    string held1, held2, next1, next2;
    int want; // sign of held against next
  };
  const Case cases[] = {
      {"a", "b", "a", "b", 0},
      {"a", "b", "a", "c", -1},
      {"b", "a", "a", "z", 1},
      {"ab", "c", "a", "bc", 1},  // not the bytes "abc" both times
      {"a", "", "a", "x", -1},    // an empty value first
      {"ab", "x", "a", "x", 1},   // a value before a longer one it begins
      {string("a\0b", 3), "x", "a", "x", 1}, // NUL bytes count
      {string("a\0", 2), "x", string("a\0", 2), "x", 0},
      {"\xff", "x", "a", "x", 1}, // bytes are unsigned
  };
  rectool::scoped_held_key scoped;
  rectool::held_key_t &held = scoped.key;
  for (const Case &c : cases) {
    Key key;
    key.set(c.held1, c.held2);
    ASSERT_EQ(rectool::hold_key(&held, key.ptr, 2, 99), 0);
    key.set(c.next1, c.next2); // the read that replaces the values
    EXPECT_EQ(sign(rectool::compare_held_key(&held, key.ptr)), c.want)
        << c.held1 << "|" << c.held2 << " against " << c.next1 << "|"
        << c.next2;
  }
}

} // namespace
