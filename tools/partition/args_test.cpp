// Tests of the partition tool's command line: the hash slot count, the
// order of the checks and their messages, and the three tag tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "recpart.h"
#include "util/msg.h"

using namespace recpart;

namespace {

// Holds every output of one get_args run, with its return code and captured standard error. It
// owns the three tag tables get_args fills and frees them, and copying is deleted so that no two
// objects free one table.
struct parsed {
  int rc = 0;
  std::string err;
  char *input = nullptr, *output = nullptr, *tag = nullptr, *filter = nullptr;
  char *field = nullptr, *range = nullptr;
  int thread_in = 0, thread_out = 0;
  qelta_tag_t *t = nullptr, *u = nullptr, *v = nullptr;
  unsigned short t_cnt = 0, u_cnt = 0, v_cnt = 0, slots = 0;
  parsed() = default;
  parsed(const parsed &) = delete;
  parsed &operator=(const parsed &) = delete;
  ~parsed() {
    free(t);
    free(u);
    free(v);
  }
};

// Runs get_args on a copy of args (cmd_line_parse_tag splits its text in
// place, so the strings must be writable and outlive the tables).
void run_get_args(parsed &p, std::vector<std::string> args) {
  // Static, so the strings outlive this call and the parsed object whose tag entries point into
  // them; each run adds its own strings, and none are freed until the program ends.
  static std::vector<std::vector<char>> keep;
  std::vector<char *> argv;
  for (auto &a : args) {
    keep.emplace_back(a.begin(), a.end());
    keep.back().push_back('\0');
    argv.push_back(keep.back().data());
  }
  argv.push_back(nullptr);
  optind = 0; // a full reset of getopt for every run
  // Standard error is captured across the whole call, so messages, usage text and the -d listing
  // all land in p.err.
  testing::internal::CaptureStderr();
  p.rc = get_args(static_cast<int>(argv.size() - 1), argv.data(), &p.input,
                  &p.output, &p.thread_in, &p.thread_out, &p.t, &p.t_cnt, &p.u,
                  &p.u_cnt, &p.v, &p.v_cnt, &p.tag, &p.filter, &p.field,
                  &p.slots, &p.range);
  p.err = testing::internal::GetCapturedStderr();
  // A -d sets the shared debug flag; clearing it keeps one run's tracing out of later runs'
  // captured output.
  debug_flag = 0;
}

// Prepends the program name, which getopt skips as argv[0].
std::vector<std::string> with(std::vector<std::string> extra) {
  std::vector<std::string> args = {"recpart"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Traces: " 12x" skips the blank and stops at x, giving 12. "65536" is one past the top and gives
// 0. "4294967300" and the 23-digit text overflow or exceed the range and give 0, and so does
// "-4294967292", which is negative.
TEST(ParseHashSlotCnt, LeadingIntegerWithinRangeElseNone) {
  const struct {
    const char *text;
    unsigned short want;
  } cases[] = {
      {"4", 4},           {" 12x", 12},
      {"+7", 7},          {"65535", 65535},
      {"65536", 0},       {"70000", 0},
      {"0", 0},           {"-3", 0},
      {"abc", 0},         {"", 0},
      {"4294967300", 0},  {"99999999999999999999999", 0},
      {"-4294967292", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parse_hash_slot_cnt(c.text), c.want) << c.text;
}

TEST(GetArgs, AcceptsAFullCommandLine) {
  parsed p;
  run_get_args(p, with({"-i", "in", "-o", "out", "-f", "name", "-p", "%p", "-h",
                        "16", "-x", "f.where", "-r", "-w"}));
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_STREQ(p.input, "in");
  EXPECT_STREQ(p.output, "out");
  EXPECT_STREQ(p.field, "name");
  EXPECT_STREQ(p.tag, "%p");
  EXPECT_STREQ(p.filter, "f.where");
  EXPECT_EQ(p.slots, 16);
  EXPECT_EQ(p.range, nullptr);
  EXPECT_EQ(p.thread_in, 1);
  EXPECT_EQ(p.thread_out, 1);
}

// Single-valued options keep their last occurrence (-i b, -h 5). Each tag option appends to its
// own table in command-line order, so -t gets %a then %c and -u gets only %b.
TEST(GetArgs, LaterOptionReplacesEarlierButTagsAccumulateInOrder) {
  parsed p;
  run_get_args(p,
               with({"-i", "a",    "-i", "b",    "-o", "o",    "-f", "f",
                     "-p", "%p",   "-h", "3",    "-h", "5",    "-t", "%a=1",
                     "-u", "%b=2", "-t", "%c=3", "-v", "%d=4", "-v", "%d=5"}));
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_STREQ(p.input, "b");
  EXPECT_EQ(p.slots, 5);
  // ASSERT_EQ stops the test before it indexes past a table that came out shorter than expected.
  ASSERT_EQ(p.t_cnt, 2);
  EXPECT_STREQ(p.t[0].tag, "%a");
  EXPECT_STREQ(p.t[0].value, "1");
  EXPECT_STREQ(p.t[1].tag, "%c");
  ASSERT_EQ(p.u_cnt, 1);
  EXPECT_STREQ(p.u[0].value, "2");
  ASSERT_EQ(p.v_cnt, 2);
  EXPECT_STREQ(p.v[0].value, "4");
  EXPECT_STREQ(p.v[1].value, "5");
}

// Each refused command line prints its message first (the usage text
// follows, except for a malformed tag).
TEST(GetArgs, RefusesIncompleteOrConflictingCommandLines) {
  // The four always-required options. without(opt, extra) drops the pair whose option is opt (none
  // when opt is "") and appends extra.
  const std::string all[] = {"-i", "in", "-o", "out", "-f", "k", "-p", "%p"};
  auto without = [&](const std::string &opt, std::vector<std::string> extra) {
    std::vector<std::string> args = {"recpart"};
    for (size_t i = 0; i < std::size(all); i += 2)
      if (all[i] != opt) {
        args.push_back(all[i]);
        args.push_back(all[i + 1]);
      }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Each case gives the first line expected on standard error and whether the usage text follows.
  // A malformed tag is refused with message 47 and no usage text, unlike a missing or conflicting
  // option.
  const struct {
    std::vector<std::string> args;
    const char *first_line;
    bool usage;
  } cases[] = {
      {without("-i", {"-h", "2"}), "(158): Must specify input qelta name.",
       true},
      {without("-o", {"-h", "2"}), "(165): Must specify output qelta name.",
       true},
      {without("-f", {"-h", "2"}), "(172): Must specify partition field name.",
       true},
      {without("-p", {"-h", "2"}), "(179): Must specify output partition tag.",
       true},
      {without("", {}),
       "(186): Must specify hash slot count or range partition file.", true},
      // A count that would wrap into a small one counts as none.
      {without("", {"-h", "4294967300"}),
       "(186): Must specify hash slot count or range partition file.", true},
      {without("", {"-h", "5", "-l", "r.txt"}),
       "(193): Cannot specify both hash slot count and range partition file.",
       true},
      {without("", {"-h", "2", "-t", "%p"}),
       "(47): tag [%p] is not in correct format.", false},
      {without("", {"-h", "2", "-v", "p=1"}),
       "(47): tag [p=1] is not in correct format.", false},
      {without("", {"-h", "2", "-u", ""}),
       "(47): tag [] is not in correct format.", false},
  };
  for (const auto &c : cases) {
    parsed p;
    run_get_args(p, c.args);
    EXPECT_EQ(p.rc, -1) << c.first_line;
    // Only the first line is compared, since the usage text may follow it.
    EXPECT_EQ(p.err.substr(0, p.err.find('\n')), c.first_line);
    // The usage text is recognised by the start of its synopsis line.
    EXPECT_EQ(p.err.find("usage: recpart [-d] -f field") != std::string::npos,
              c.usage)
        << c.first_line;
  }
}

TEST(GetArgs, UnknownOptionOrMissingArgumentPrintsUsage) {
  // An unknown -z and a -i with no argument are both refused by the option parsing itself.
  for (auto args : {with({"-i", "in", "-z"}), with({"-i"})}) {
    parsed p;
    run_get_args(p, args);
    EXPECT_EQ(p.rc, -1);
    EXPECT_NE(p.err.find("usage: recpart [-d] -f field [-h n] -i qelta "
                         "[-l file] -o qelta -p %x [-t %x=abc] [-u %x=abc] "
                         "[-v %x=abc] [-r] [-w] [-x file]\n\t-d -> debug\n"),
              std::string::npos)
        << p.err;
  }
}

// Each count reads as 0, so only -l is set and both the at-least-one check and the not-both check
// pass. "70000" is past 65535, and "abc" has no digits.
TEST(GetArgs, ZeroOrNegativeCountLeavesRangePartitioning) {
  for (const char *count : {"0", "-3", "70000", "abc"}) {
    parsed p;
    run_get_args(p, with({"-i", "in", "-o", "out", "-f", "k", "-p", "%p", "-h",
                          count, "-l", "r.txt"}));
    EXPECT_EQ(p.rc, 0) << count << ": " << p.err;
    EXPECT_EQ(p.slots, 0);
    EXPECT_STREQ(p.range, "r.txt");
  }
}

TEST(GetArgs, DebugListsTheArguments) {
  parsed p;
  run_get_args(p,
               with({"-d", "-i", "in", "-o", "out", "-f", "k", "-p", "%p", "-l",
                     "r.txt", "-t", "%a=1", "-u", "%b=2", "-v", "%c=3"}));
  ASSERT_EQ(p.rc, 0) << p.err;
  // The tag parser's own trace lines come first.
  std::string listing = p.err.substr(p.err.find("Input Qelta Name"));
  // The listing follows the order of the list entries in get_args, not the command line. An unset
  // -x shows [null], unset flags show [false] and an unset -h shows [0], while each tag entry
  // shows its tag and its value.
  EXPECT_EQ(listing, "Input Qelta Name: [in]\n"
                     "Output Qelta Name: [out]\n"
                     "Filter File Name: [null]\n"
                     "Thread Input Flag: [false]\n"
                     "Thread Output Flag: [false]\n"
                     "Partition Field Name: [k]\n"
                     "Output Partition Tag: [%p]\n"
                     "Range Partition File: [r.txt]\n"
                     "Hash Slot Count: [0]\n"
                     "Qelta Tag [%a] [1]\n"
                     "Input Qelta Tag [%b] [2]\n"
                     "Output Qelta Tag [%c] [3]\n");
}

} // namespace
