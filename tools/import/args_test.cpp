// Covers the import tool's command line: its values and the last-value
// rule, the reading of -l (accepted forms, and every refusal, out of range
// included, with the usage text at once), the order of the missing-option
// checks, a malformed tag refused without the usage text, and the -d
// listing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "recimport.h"
#include "util/msg.h"
#include "util/test_support.h"

namespace {

// Holds one get_args call's results and its stderr. It cannot be copied because it owns the tag
// table, which it frees with std::free when destroyed.
struct parsed {
  int rc = 0;
  std::string err;
  const char *input = nullptr, *output = nullptr;
  const char *filter = nullptr, *control = nullptr;
  size_t length = 0;
  qelta_tag_t *tags = nullptr;
  unsigned short tag_cnt = 0;
  parsed() = default;
  parsed(const parsed &) = delete;
  parsed &operator=(const parsed &) = delete;
  ~parsed() { std::free(tags); }
};

// Runs get_args on writable copies of args that outlive the tag table.
void run(parsed &p, std::vector<std::string> args) {
  // This is static so that the argument buffers outlive each call, because the returned names
  // point into them.
  static std::vector<std::vector<char>> keep;
  std::vector<char *> argv;
  // The program name goes in as argv[0], as on a real command line.
  args.insert(args.begin(), "recimport");
  for (auto &a : args) {
    keep.emplace_back(a.begin(), a.end());
    keep.back().push_back('\0');
    argv.push_back(keep.back().data());
  }
  // argv ends with a null pointer, as main's does; argc, given as size minus one, leaves that
  // pointer out.
  argv.push_back(nullptr);
  p.err = stderr_of([&] {
    p.rc = recimport::get_args(static_cast<int>(argv.size() - 1), argv.data(),
                               &p.input, &p.output, &p.tags, &p.tag_cnt,
                               &p.filter, &p.control, &p.length);
  });
  // This clears the flag that -d sets, so one test's -d does not add a listing to later calls.
  debug_flag = 0;
}

const std::string usage_text =
    "usage: recimport [-d] -c file -i file -l n -o qelta [-t %x=abc] [-z file]\n"
    "\t-d -> debug\n"
    "\t-c -> control file\n"
    "\t-i -> input file\n"
    "\t-l -> input record length\n"
    "\t-o -> output Qelta\n"
    "\t-t -> Qelta path tags\n"
    "\t-z -> filter file\n";

TEST(GetArgs, TakesTheLastValueOfEachOptionAndEveryTag) {
  parsed p;
  run(p, {"-i", "a", "-i", "in.txt", "-o", "out", "-c", "x.ctl", "-c",
          "imp.ctl", "-l", "80", "-l", "119", "-t", "%p=1", "-t", "%q=2",
          "-z", "keep.where"});
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.err, "");
  EXPECT_STREQ(p.input, "in.txt");
  EXPECT_STREQ(p.output, "out");
  EXPECT_STREQ(p.control, "imp.ctl");
  EXPECT_STREQ(p.filter, "keep.where");
  EXPECT_EQ(p.length, 119u);
  // This is an ASSERT so that tags[1] is never read when fewer than two tags came back.
  ASSERT_EQ(p.tag_cnt, 2);
  EXPECT_STREQ(p.tags[1].tag, "%q");
  EXPECT_STREQ(p.tags[1].value, "2");
}

TEST(GetArgs, RecordLengthTakesLeadingDigitsAndRefusesTheRest) {
  const struct {
    const char *text;
    size_t length; // 0: refused
  } cases[] = {
      {"80", 80},
      {"80x", 80},
      {" +16", 16},
      {"\t7 ", 7},
      {"9223372036854775807", 9223372036854775807u},
      {"0", 0},
      {"-5", 0},
      {"x80", 0},
      {"", 0},
      {"9223372036854775808", 0},
      {"99999999999999999999", 0},
  };
  for (const auto &c : cases) {
    parsed p;
    // -l comes first: a refusal stops reading the options at once, so the
    // missing options are never checked.
    run(p, {"-l", c.text});
    // An accepted value still fails the later missing -i check, so rc is -1 here too. Only the
    // stored length and the absence of message 88 are checked.
    if (c.length != 0) {
      EXPECT_EQ(p.length, c.length) << c.text;
      EXPECT_EQ(p.err.find("(88)"), std::string::npos) << c.text;
    } else {
      EXPECT_EQ(p.rc, -1);
      EXPECT_EQ(p.err, std::string("(88): Could not convert input record "
                                   "length [") +
                           c.text + "] to a positive integer.\n" + usage_text)
          << c.text;
    }
  }
}

// Each case leaves out exactly one option, or adds a bad one. The expected messages show that the
// checks run in order and that the first failing check is the only one reported.
TEST(GetArgs, ChecksInputOutputControlThenLength) {
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-o", "out", "-c", "c", "-l", "1"},
       "(115): Must specify input file name.\n"},
      {{"-i", "in", "-c", "c", "-l", "1"},
       "(122): Must specify output qelta name.\n"},
      {{"-i", "in", "-o", "out"}, "(129): Must control file name.\n"},
      {{"-i", "in", "-o", "out", "-c", "c"},
       "(136): Input record length is required.\n"},
      // getopt's own complaint, then the usage text.
      {{"-i", "in", "-o", "out", "-c", "c", "-l", "1", "-k"},
       "recimport: invalid option -- 'k'\n"},
      {{"-i", "in", "-o", "out", "-c", "c", "-l"},
       "recimport: option requires an argument -- 'l'\n"},
  };
  for (const auto &c : cases) {
    parsed p;
    run(p, c.args);
    EXPECT_EQ(p.rc, -1);
    // A refusal's stderr must be exactly its one message followed by the usage text.
    EXPECT_EQ(p.err, c.message + usage_text);
  }
}

TEST(GetArgs, MalformedTagIsRefusedWithoutTheUsageText) {
  parsed p;
  // "p=1" lacks the leading '%' of the usage's "-t %x=abc" form. Unlike a bad -l, its refusal
  // gives a message but no usage text.
  run(p, {"-i", "in", "-o", "out", "-c", "c", "-l", "1", "-t", "p=1"});
  EXPECT_EQ(p.rc, -1);
  EXPECT_FALSE(p.err.empty());
  EXPECT_EQ(p.err.find("usage:"), std::string::npos) << p.err;
}

TEST(GetArgs, DebugListsTheCommandLine) {
  parsed p;
  run(p, {"-d", "-i", "-", "-o", "out", "-c", "c.ctl", "-l", "12", "-t",
          "%p=1"});
  ASSERT_EQ(p.rc, 0);
  const std::string listing = "Input File Name: [-]\n"
                              "Output Qelta Name: [out]\n"
                              "Control File Name: [c.ctl]\n"
                              "Filter File Name: [null]\n"
                              "Input Record Length: [12]\n"
                              "Tags:\n"
                              "Qelta Tag [%p] [1]\n";
  // This guard stops substr from throwing when stderr is shorter than the listing. The listing is
  // then compared as the tail of stderr, and an unset filter file is listed as [null].
  ASSERT_GE(p.err.size(), listing.size());
  EXPECT_EQ(p.err.substr(p.err.size() - listing.size()), listing);
}

} // namespace
