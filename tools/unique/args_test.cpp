// Tests of the unique tool's command line: its values, the order of the
// missing-option checks, and a malformed tag refused without the usage
// text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "recuniq.h"
#include "util/msg.h"
#include "util/test_support.h"

namespace {

// The destructor frees the tag table with std::free, and copying is deleted so the table is freed
// once. The name pointers point into run's static argument copies, not into this object.
struct parsed {
  int rc = 0;
  std::string err;
  const char *input = nullptr, *output = nullptr;
  const char *in_filter = nullptr, *out_filter = nullptr;
  char *key = nullptr;
  int thread_in = 0, thread_out = 0;
  qelta_tag_t *tags = nullptr;
  unsigned short tag_cnt = 0;
  parsed() = default;
  parsed(const parsed &) = delete;
  parsed &operator=(const parsed &) = delete;
  ~parsed() { std::free(tags); }
};

// Runs get_args on writable copies of args that outlive the tag table.
void run(parsed &p, std::vector<std::string> args) {
  // This store is static, so every argument copy outlives the call and any pointer that get_args
  // keeps into it. It grows with each run and is never cleared.
  static std::vector<std::vector<char>> keep;
  std::vector<char *> argv;
  args.insert(args.begin(), "recuniq");
  for (auto &a : args) {
    // Each argument is copied with a trailing NUL, so get_args receives writable C strings.
    keep.emplace_back(a.begin(), a.end());
    keep.back().push_back('\0');
    argv.push_back(keep.back().data());
  }
  // argv ends with a null pointer, and that entry is left out of argc (size minus one).
  argv.push_back(nullptr);
  p.err = stderr_of([&] {
    p.rc = recuniq::get_args(static_cast<int>(argv.size() - 1), argv.data(),
                             &p.input, &p.output, &p.thread_in, &p.thread_out,
                             &p.tags, &p.tag_cnt, &p.in_filter, &p.out_filter,
                             &p.key);
  });
  // The global debug_flag is reset so that no setting made during this run carries into the next
  // test.
  debug_flag = 0;
}

// This returns the text through the first newline. With no newline, find gives npos, and npos+1
// wraps to 0, giving "".
std::string first_line(const std::string &s) { return s.substr(0, s.find('\n') + 1); }

TEST(GetArgs, TakesTheLastValueOfEachOptionAndEveryTag) {
  parsed p;
  run(p, {"-i", "a", "-i", "in", "-o", "out", "-k", "x", "-k", "id,name",
          "-t", "%p=1", "-t", "%q=2", "-r", "-x", "in.flt", "-z", "out.flt"});
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.err, "");
  EXPECT_STREQ(p.input, "in");
  EXPECT_STREQ(p.output, "out");
  EXPECT_STREQ(p.key, "id,name");
  EXPECT_STREQ(p.in_filter, "in.flt");
  EXPECT_STREQ(p.out_filter, "out.flt");
  EXPECT_EQ(p.thread_in, 1);
  EXPECT_EQ(p.thread_out, 0);
  ASSERT_EQ(p.tag_cnt, 2);
  EXPECT_STREQ(p.tags[1].tag, "%q");
  EXPECT_STREQ(p.tags[1].value, "2");
}

// Each case must fail with -1 and still print the usage text. Only the first line of the error is
// compared with the expected message. An unknown option or a missing value has no message to
// check.
TEST(GetArgs, ChecksInputThenKeyThenOutput) {
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-k", "id"}, "(124): Must specify input qelta name.\n"},
      {{"-i", "in"}, "(131): Must specify fields for unique key.\n"},
      {{"-i", "in", "-k", ""}, "(138): Must specify output qelta name.\n"},
      {{"-i", "in", "-k", "id", "-q"}, nullptr}, // unknown: usage only
      {{"-i", "in", "-k", "id", "-o"}, nullptr}, // missing value
  };
  for (const auto &c : cases) {
    parsed p;
    run(p, c.args);
    EXPECT_EQ(p.rc, -1);
    if (c.message != nullptr) {
      EXPECT_EQ(first_line(p.err), c.message);
    }
    EXPECT_NE(p.err.find("usage: recuniq [-d] -i qelta"), std::string::npos)
        << p.err;
  }
}

// The tag "p=1" lacks the leading "%" of the accepted "%p=1". It must fail with an error, but the
// usage text must not appear.
TEST(GetArgs, MalformedTagIsRefusedWithoutTheUsageText) {
  parsed p;
  run(p, {"-i", "in", "-o", "out", "-k", "id", "-t", "p=1"});
  EXPECT_EQ(p.rc, -1);
  EXPECT_FALSE(p.err.empty());
  EXPECT_EQ(p.err.find("usage:"), std::string::npos) << p.err;
}

} // namespace
