// The command line: which option combinations are refused and how, the
// usage text, the -t tag limit, and the argument listing under -d.
#include "recsort.h"
#include "util/test_support.h"
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/msg.h"

using namespace recsort;

namespace {


// This is the whole usage output: "usage: recsort ", then the synopsis and a newline, then the
// option lines. Any edit to usage() must be copied here.
const char usage_text[] =
    "usage: recsort [-a c] [-c file] [-d] -k field.[AD].[ANH],field... -i "
    "qelta [-m qelta] -o qelta [-t %x=abc] [-r] [-w]\n"
    "\t-a -> sort algorithm (Q)uick(default), (M)erge, (H)eap, (S)hell, "
    "(I)nsertion\n"
    "\t-c -> control file name\n"
    "\t-d -> debug\n"
    "\t-k -> key fields with Asending/Decending and ASCII/Numeric/High value "
    "nulls\n"
    "\t-i -> input Qelta\n"
    "\t-m -> sorted Qelta to merge\n"
    "\t-o -> output Qelta\n"
    "\t-t -> Qelta path tags\n"
    "\t-r -> thread input (default no threading)\n"
    "\t-w -> thread output (default no threading)\n";

// The results of one get_args call. The thread flags start at -1 and the algorithm at 0, values
// the clearing never writes, so a test can see that each one was set.
struct args {
  std::vector<std::string> words; // argv points into these
  char *input = nullptr, *output = nullptr, *key = nullptr, *merge = nullptr,
       *control = nullptr;
  int thread_in = -1, thread_out = -1;
  qelta_tag_t *tags = nullptr;
  unsigned short tag_cnt = 0;
  char algorithm = 0;
  int rc = 0;
  // Everything written to stderr during the call, messages and usage text included.
  std::string err;
};

// Runs get_args on "recsort" followed by words (copied, since -t values
// are split in place).
args run(std::vector<std::string> words) {
  args a;
  a.words = std::move(words);
  // argc counts this program-name word, as it would in a real argv.
  a.words.insert(a.words.begin(), "recsort");
  std::vector<char *> argv;
  for (auto &w : a.words)
    argv.push_back(w.data());
  // A real argv ends with a null pointer, so the copy does too.
  argv.push_back(nullptr);
  a.err = stderr_of([&] {
    a.rc = get_args(static_cast<int>(a.words.size()), argv.data(), &a.input,
                    &a.output, &a.thread_in, &a.thread_out, &a.tags, &a.tag_cnt,
                    &a.key, &a.algorithm, &a.merge, &a.control);
  });
  // A -d run sets the debug flag; resetting it keeps later runs in the same test binary from
  // tracing.
  debug_flag = 0;
  return a;
}

// Every case must give -1 and exactly this stderr. Each message is prefixed by its number in
// parentheses; a failed check adds the usage text, while the malformed -t value does not.
TEST(GetArgs, RefusedCombinations) {
  const struct {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"-o", "out", "-k", "id"},
       "(130): Must specify input qelta name.\n" + std::string(usage_text)},
      {{"-k", "id"},
       "(130): Must specify input qelta name.\n" + std::string(usage_text)},
      {{"-i", "in", "-k", "id"},
       "(137): Must specify output qelta name.\n" + std::string(usage_text)},
      {{"-i", "in", "-o", "out"},
       "(144): Must specify sort key.\n" + std::string(usage_text)},
      {{"-c", "ctl", "-k", "id"},
       "(151): Cannot specify control file with other arguments.\n" +
           std::string(usage_text)},
      {{"-c", "ctl", "-i", "in"},
       "(151): Cannot specify control file with other arguments.\n" +
           std::string(usage_text)},
      {{"-t", "%p:1", "-i", "in", "-o", "out", "-k", "id"},
       "(47): tag [%p:1] is not in correct format.\n"},
  };
  for (const auto &c : cases) {
    const args a = run(c.words);
    EXPECT_EQ(a.rc, -1) << c.words[0];
    EXPECT_EQ(a.err, c.err) << c.words[0];
  }
}

// Only the ending is pinned down here; the message before the usage text is left to the parser.
TEST(GetArgs, UnknownOptionAndMissingArgumentPrintUsage) {
  for (const auto &words : std::vector<std::vector<std::string>>{
           {"-x", "-i", "in", "-o", "out", "-k", "id"}, {"-i"}}) {
    const args a = run(words);
    EXPECT_EQ(a.rc, -1);
    EXPECT_TRUE(a.err.ends_with(usage_text)) << a.err;
  }
}

// Worked through: "-a heap" keeps 'h'; of two -k the last, "b", stays; "%q=" gives an empty value;
// -w is absent, so its flag reads 0 after starting at -1.
TEST(GetArgs, StoresEveryOption) {
  const args a = run({"-a", "heap", "-i", "in", "-o", "out", "-k", "a", "-k",
                      "b", "-m", "old", "-t", "%p=1", "-t", "%q=", "-r"});
  ASSERT_EQ(a.rc, 0) << a.err;
  EXPECT_EQ(a.algorithm, 'h');
  EXPECT_STREQ(a.input, "in");
  EXPECT_STREQ(a.output, "out");
  EXPECT_STREQ(a.key, "b"); // a later option replaces an earlier one
  EXPECT_STREQ(a.merge, "old");
  EXPECT_EQ(a.thread_in, 1);
  EXPECT_EQ(a.thread_out, 0);
  ASSERT_EQ(a.tag_cnt, 2);
  EXPECT_STREQ(a.tags[0].tag, "%p");
  EXPECT_STREQ(a.tags[0].value, "1");
  EXPECT_STREQ(a.tags[1].value, "");
  EXPECT_EQ(a.control, nullptr);
  EXPECT_EQ(a.err, "");
}

// None of -a, -m, -t or -w is named in check 151, so all of them go with -c.
TEST(GetArgs, ControlFileGoesWithTheOtherOptions) {
  const args a = run({"-c", "ctl", "-a", "m", "-m", "x", "-t", "%d=1", "-w"});
  EXPECT_EQ(a.rc, 0);
  EXPECT_STREQ(a.control, "ctl");
  EXPECT_EQ(a.algorithm, 'm');
  EXPECT_EQ(a.thread_out, 1);
}

TEST(GetArgs, DebugListing) {
  const args a = run({"-d", "-c", "ctl", "-t", "%d=day1"});
  // With no -a, the listing shows the default 'Q', and every name that was not given shows as
  // [null].
  EXPECT_EQ(a.rc, 0);
  // The -t value's own trace lines come first.
  EXPECT_TRUE(a.err.ends_with("Sort Algorithm: [Q]\n"
                              "Input Qelta Name: [null]\n"
                              "Output Qelta Name: [null]\n"
                              "Thread Input Flag: [false]\n"
                              "Thread Output Flag: [false]\n"
                              "Input files:\n"
                              "Qelta Tag [%d] [day1]\n"
                              "Merge Qelta Name: [null]\n"
                              "Sort Key: [null]\n"
                              "Control File: [ctl]\n"))
      << a.err;
}

// The tag count is an unsigned short: the 65536th -t must be refused,
// not wrap the count and drop the table.
TEST(GetArgs, TagCountLimit) {
  // These six words make a run that passes every check, so only the -t count decides the result.
  std::vector<std::string> words = {"-i", "in", "-o", "out", "-k", "id"};
  // 65535 tags is exactly the largest count an unsigned short holds, so this run must still
  // succeed.
  for (int i = 0; i < 65535; i++) {
    words.push_back("-t");
    words.push_back("%p=1");
  }
  const args full = run(words);
  EXPECT_EQ(full.rc, 0);
  EXPECT_EQ(full.tag_cnt, 65535);
  words.push_back("-t");
  words.push_back("%p=1");
  // The 65536th -t is refused: rc is -1 and stderr holds message 171 alone, with no usage text
  // after it.
  const args over = run(words);
  EXPECT_EQ(over.rc, -1);
  EXPECT_EQ(over.err, "(171): Too many path tags: at most 65535 -t options.\n");
}

} // namespace
