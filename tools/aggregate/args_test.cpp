// The command line: the function table the options build, the lists and
// formats refused and how, the required options, the limits of 65535
// functions and key names, and the listing under -d.
#include "recagg.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/msg.h"
#include "util/test_support.h"

namespace {

using namespace recagg;

// The usage text as usage() writes it (the end-to-end cases pin its bytes).
std::string usage_text() {
  // The text is captured from usage() itself, so the refusal cases can expect a message followed
  // by exactly this output.
  return stderr_of([] { usage("recagg"); });
}

// Holds everything one get_args call fills in, plus its return code and its masked stderr.
struct args {
  std::vector<std::string> words; // argv points into these
  char *input = nullptr, *output = nullptr, *key = nullptr, *in_filter = nullptr,
       *out_filter = nullptr;
  // These start at -1 so the tests can see get_args reset them to 0 when -r or -w is absent.
  int thread_in = -1, thread_out = -1;
  qelta_tag_t *tags = nullptr;
  unsigned short tag_cnt = 0;
  func_t *func = nullptr;
  unsigned short func_cnt = 0;
  int rc = 0;
  std::string err;
};

// Runs get_args on "recagg" followed by words.
args run(std::vector<std::string> words) {
  // Prepends the program name and ends argv with a null pointer, the way a real argv is laid out.
  // The char pointers come from the strings kept in a.words.
  args a;
  a.words = std::move(words);
  a.words.insert(a.words.begin(), "recagg");
  std::vector<char *> argv;
  for (auto &w : a.words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  // masked() is applied to the captured stderr so that timed traces compare as fixed text, as the
  // -d case's MM/DD/YY hh:mm:ss shows.
  a.err = masked(stderr_of([&] {
    a.rc = get_args(static_cast<int>(a.words.size()), argv.data(), &a.input,
                    &a.output, &a.thread_in, &a.thread_out, &a.tags, &a.tag_cnt,
                    &a.key, &a.func, &a.func_cnt, &a.in_filter, &a.out_filter);
  }));
  // -d sets the global debug_flag. Clearing it here keeps one case's tracing out of the next run.
  debug_flag = 0;
  return a;
}

// Shows a null pointer as "NULL" so the tables below can tell it apart from an empty name.
std::string text(const char *s) { return s == nullptr ? "NULL" : s; }

TEST(Args, FunctionsKeepCommandLineOrderWithTheirListsTakenAsTheyStand) {
  const args a =
      run({"-i", "in", "-o", "out", "-c", "count a", "-s", "qty,total",
           "-a", " amt , mean ,%.2f", "-n", "p,lo", "-N", "p,hi", "-m", "n,",
           "-M", ",n", "-c", "b,c", "-k", "x", "-k", "region,day", "-r"});
  ASSERT_EQ(a.rc, 0) << a.err;
  EXPECT_EQ(a.err, "");
  struct Want {
    int type;
    std::string src, result, format;
  };
  // Note what is kept: spaces around names, empty names on either side, and the comma inside -c's
  // value. -s with two items gets the default "%g", while the min and max kinds get no format at
  // all.
  const Want want[] = {
      {Count, "NULL", "count a", "NULL"}, {Sum, "qty", "total", "%g"},
      {Average, " amt ", " mean ", "%.2f"}, {Num_min, "p", "lo", "NULL"},
      {Num_max, "p", "hi", "NULL"},         {Str_min, "n", "", "NULL"},
      {Str_max, "", "n", "NULL"},           {Count, "NULL", "b,c", "NULL"},
  };
  ASSERT_EQ(a.func_cnt, std::size(want));
  for (unsigned short i = 0; i < a.func_cnt; i++) {
    EXPECT_EQ(a.func[i].func_type, want[i].type) << i;
    EXPECT_EQ(text(a.func[i].src_field), want[i].src) << i;
    EXPECT_EQ(text(a.func[i].result_field_name), want[i].result) << i;
    EXPECT_EQ(text(a.func[i].output_format), want[i].format) << i;
    EXPECT_EQ(a.func[i].first, 1);
  }
  EXPECT_EQ(text(a.key), "region,day"); // the later -k
  EXPECT_EQ(a.thread_in, 1);
  // This is still the 0 that get_args wrote over the -1, since -w was not given.
  EXPECT_EQ(a.thread_out, 0);
}

TEST(Args, RefusalsAndTheirMessages) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // A refusal from an option's own list prints only its numbered message. An unknown option, a
  // missing argument or a failed required check also prints the usage text.
  const Case cases[] = {
      {{"-i", "in", "-o", "out", "-n", "price"},
       "(48): Expected list [price] to contain two fields names.\n"},
      {{"-i", "in", "-o", "out", "-M", "a,b,c"},
       "(48): Expected list [a,b,c] to contain two fields names.\n"},
      {{"-i", "in", "-o", "out", "-s", "a,b,c,d"},
       "(49): Expected list [a,b,c,d] to contain two fields names and "
       "optional output format.\n"},
      {{"-i", "in", "-o", "out", "-a", ""},
       "(49): Expected list [] to contain two fields names and optional "
       "output format.\n"},
      {{"-i", "in", "-o", "out", "-s", "amt,total,"},
       "(52): Output format [] of list [amt,total,] must hold exactly one "
       "%a, %e, %f or %g conversion.\n"},
      {{"-i", "in", "-o", "out", "-t", "p=1"},
       "(47): tag [p=1] is not in correct format.\n"},
      {{"-i", "in", "-o", "out", "-c", "n", "-q"},
       "recagg: invalid option -- 'q'\n" + usage_text()},
      {{"-c", "n", "-i"},
       "recagg: option requires an argument -- 'i'\n" + usage_text()},
      {{"-c", "n", "-o", "out"},
       "(181): Must specify input qelta name.\n" + usage_text()},
      {{"-c", "n", "-i", "in"},
       "(188): Must specify output qelta name.\n" + usage_text()},
      {{"-i", "in", "-o", "out"},
       "(195): Must specify at least one aggregate function.\n" +
           usage_text()},
  };
  for (const Case &c : cases) {
    const args a = run(c.words);
    EXPECT_EQ(a.rc, -1) << c.err;
    EXPECT_EQ(a.err, c.err);
  }
}

// The format of -s and -a meets snprintf with one double and nothing else.
TEST(CheckOutputFormat, OneFloatingConversionWithFlagsWidthAndPrecision) {
  // Flags, width and precision pass. '*', length modifiers, positional '$', the "'" flag, a second
  // precision, and a lone or trailing '%' fail. "%%" counts as no conversion.
  const struct {
    const char *format;
    bool ok;
  } cases[] = {
      {"%g", true},           {"%.2f", true},        {"%a", true},
      {"%A", true},           {"%E", true},          {"%F", true},
      {"%G", true},           {"%-+ #012.3e", true}, {"%.f", true},
      {"total %g%%", true},   {"%%%g%%", true},      {"%8g", true},
      {"", false},            {"total", false},      {"%%", false},
      {"%g%g", false},        {"%g %f", false},      {"%s", false},
      {"%d", false},          {"%n", false},         {"%p", false},
      {"%c", false},          {"%*g", false},        {"%.*g", false},
      {"%Lg", false},         {"%lf", false},        {"%1$g", false},
      {"%", false},           {"%g%", false},        {"%'g", false},
      {"%.2.2f", false},      {"% ", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(check_output_format(c.format), c.ok) << "[" << c.format << "]";
}

// 65535 functions, given as 131070 words after the input and output options, are accepted. One
// more hits message 53, even though that one is a sum.
TEST(Args, AtMost65535Functions) {
  std::vector<std::string> words = {"-i", "in", "-o", "out"};
  for (int i = 0; i < 65535; i++) {
    words.push_back("-c");
    words.push_back("n");
  }
  args a = run(words);
  EXPECT_EQ(a.rc, 0) << a.err;
  EXPECT_EQ(a.func_cnt, 65535);
  words.push_back("-s");
  words.push_back("a,b");
  a = run(words);
  EXPECT_EQ(a.rc, -1);
  EXPECT_EQ(a.err, "(53): Too many aggregate functions: at most 65535.\n");
}

// A null or empty key string gives no names at all, yet within a non-empty list, empty items and
// trailing spaces count as names. 65536 names are refused and the count is left at 0.
TEST(SplitSortKey, EmptyItemsCountAndAtMost65535Names) {
  char **key;
  unsigned short cnt;
  EXPECT_EQ(split_sort_key(&key, &cnt, nullptr), 0);
  EXPECT_EQ(cnt, 0);
  EXPECT_EQ(split_sort_key(&key, &cnt, ""), 0);
  EXPECT_EQ(cnt, 0);
  ASSERT_EQ(split_sort_key(&key, &cnt, "a,,b "), 0);
  ASSERT_EQ(cnt, 3);
  EXPECT_STREQ(key[1], "");
  EXPECT_STREQ(key[2], "b ");

  std::string names = "k";
  for (int i = 1; i < 65535; i++)
    names += ",k";
  ASSERT_EQ(split_sort_key(&key, &cnt, names.c_str()), 0);
  EXPECT_EQ(cnt, 65535);
  names += ",k";
  EXPECT_EQ(stderr_of([&] {
              EXPECT_EQ(split_sort_key(&key, &cnt, names.c_str()), -1);
            }),
            "(76): Too many key fields: 65536 given, at most 65535.\n");
  EXPECT_EQ(cnt, 0);
}

TEST(Args, DebugListsTheSettings) {
  // Traces begin at -d: the tags before it are added untraced.
  const args a = run({"-t", "%p=1", "-t", "%q=two", "-i", "in", "-o", "out",
                      "-x", "f.flt", "-w", "-d", "-c", "n"});
  // Only the -c after -d is traced. The settings listing follows the traces once every option has
  // been read, with the tags in the order given.
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.err, "alloc_func() started at MM/DD/YY hh:mm:ss\n"
                   "End alloc_func() returning 0 at MM/DD/YY hh:mm:ss\n"
                   "Input Qelta Name: [in]\n"
                   "Output Qelta Name: [out]\n"
                   "Input Filter File Name: [f.flt]\n"
                   "Output Filter File Name: [null]\n"
                   "Thread Input Flag: [false]\n"
                   "Thread Output Flag: [true]\n"
                   "Input files:\n"
                   "Qelta Tag [%p] [1]\n"
                   "Qelta Tag [%q] [two]\n"
                   "Sort Key: [null]\n");
}

} // namespace
