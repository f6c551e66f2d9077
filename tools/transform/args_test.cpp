// The command line: the settings it fills, the order of the checks of the
// required options, the usage text, refused tags, and the listing under -d.
#include "testutil.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "util/msg.h"

using namespace rectrans;

namespace {

// Must match the synopsis and option lines in usage() byte for byte. Every refused case except the
// malformed tag expects its message followed by this text.
const char usage_text[] =
    "usage: rectrans [-d] -c file -i qelta -o qelta [-t %x=abc] [-r] [-w] "
    "[-x file] [-z file]\n"
    "\t-d -> debug\n"
    "\t-c -> control file\n"
    "\t-i -> input Qelta\n"
    "\t-o -> output Qelta\n"
    "\t-t -> Qelta path tags\n"
    "\t-r -> thread input (default no threading)\n"
    "\t-w -> thread output (default no threading)\n"
    "\t-x -> input filter file\n"
    "\t-z -> output filter file\n";

// The results of one get_args run. The thread flags start at -1 so a test can see that get_args
// wrote 0 for an absent -r or -w.
struct args {
  std::vector<std::string> words; // argv points into these
  const char *input = nullptr, *output = nullptr, *control = nullptr,
             *in_filter = nullptr, *out_filter = nullptr;
  int thread_in = -1, thread_out = -1;
  std::vector<qelta_tag_t> tags; // the table get_args grew, copied
  int rc = 0;
  std::string err;
};

// Runs get_args on "rectrans" followed by words (copied, since -t values
// are split in place).
args run(std::vector<std::string> words) {
  args a;
  a.words = std::move(words);
  // argv[0] holds the program name, as it does on a real command line.
  a.words.insert(a.words.begin(), "rectrans");
  std::vector<char *> argv;
  for (auto &w : a.words)
    argv.push_back(w.data());
  // argv ends with a null pointer after its argc words, as main's argv does.
  argv.push_back(nullptr);
  qelta_tag_t *tags = nullptr;
  unsigned short tag_cnt = 0;
  a.err = stderr_of([&] {
    a.rc = get_args(static_cast<int>(a.words.size()), argv.data(), &a.input,
                    &a.output, &a.thread_in, &a.thread_out, &tags, &tag_cnt,
                    &a.in_filter, &a.out_filter, &a.control);
  });
  // The tag table is copied out and then released with std::free, so tests read the tags from the
  // copy after run returns.
  a.tags.assign(tags, tags + tag_cnt);
  std::free(tags);
  // -d sets the global debug_flag; clearing it here keeps later tests from tracing.
  debug_flag = 0;
  return a;
}

// Repeated options show how they combine: the last -i wins, and the two -t values are kept in
// command-line order. The bare run shows the defaults.
TEST(GetArgs, FillsEverySetting) {
  const args a = run({"-c", "t.ctl", "-i", "in", "-o", "out", "-t", "%p=1",
                      "-r", "-w", "-x", "in.flt", "-z", "out.flt", "-t",
                      "%q=2", "-i", "in2"});
  ASSERT_EQ(a.rc, 0) << a.err;
  EXPECT_EQ(a.err, "");
  EXPECT_STREQ(a.control, "t.ctl");
  EXPECT_STREQ(a.input, "in2"); // the last -i
  EXPECT_STREQ(a.output, "out");
  EXPECT_STREQ(a.in_filter, "in.flt");
  EXPECT_STREQ(a.out_filter, "out.flt");
  EXPECT_EQ(a.thread_in, 1);
  EXPECT_EQ(a.thread_out, 1);
  ASSERT_EQ(a.tags.size(), 2u);
  EXPECT_STREQ(a.tags[1].tag, "%q");
  EXPECT_STREQ(a.tags[1].value, "2");

  const args bare = run({"-c", "t", "-i", "i", "-o", "o"});
  ASSERT_EQ(bare.rc, 0);
  EXPECT_EQ(bare.in_filter, nullptr);
  EXPECT_EQ(bare.out_filter, nullptr);
  EXPECT_EQ(bare.thread_in, 0);
  EXPECT_EQ(bare.thread_out, 0);
  EXPECT_TRUE(bare.tags.empty());
}

// The cases fix the order of the checks: input, then output, then control, whatever else is given.
// Each missing setting or getopt error is followed by the usage text.
TEST(GetArgs, RefusesIncompleteCommandLines) {
  const std::string usage(usage_text);
  const struct {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{}, "(125): Must specify input qelta name.\n" + usage},
      {{"-o", "o", "-c", "c"}, "(125): Must specify input qelta name.\n" + usage},
      {{"-i", "i"}, "(132): Must specify output qelta name.\n" + usage},
      {{"-i", "i", "-o", "o"}, "(139): Must control file name.\n" + usage},
      {{"-i", "i", "-o", "o", "-c"},
       "rectrans: option requires an argument -- 'c'\n" + usage},
      {{"-i", "i", "-o", "o", "-c", "c", "-k"},
       "rectrans: invalid option -- 'k'\n" + usage},
      // A malformed tag is reported alone.
      {{"-i", "i", "-o", "o", "-c", "c", "-t", "p=1"},
       "(47): tag [p=1] is not in correct format.\n"},
  };
  for (const auto &c : cases) {
    const args a = run(c.words);
    EXPECT_EQ(a.rc, -1);
    EXPECT_EQ(a.err, c.err);
  }
}

// The lines come in the order get_args declares them, not the command line's order. An unset name
// shows as [null], flags show as [true] or [false], and each tag gets its own line after "Input
// files:".
TEST(GetArgs, ListsTheSettingsUnderDebug) {
  // -d last: the tag parser traces itself once the flag is set.
  const args a = run({"-c", "t.ctl", "-i", "in", "-o", "out", "-w", "-t",
                      "%p=1", "-x", "in.flt", "-t", "%q=two", "-d"});
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.err, "Input Qelta Name: [in]\n"
                   "Output Qelta Name: [out]\n"
                   "Control File Name: [t.ctl]\n"
                   "Input Filter File Name: [in.flt]\n"
                   "Output Filter File Name: [null]\n"
                   "Thread Input Flag: [false]\n"
                   "Thread Output Flag: [true]\n"
                   "Input files:\n"
                   "Qelta Tag [%p] [1]\n"
                   "Qelta Tag [%q] [two]\n");
}

} // namespace
