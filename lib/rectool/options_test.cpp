// Covers the shared command-line parser through a small tool's table: the
// last value of an option kept, tags in order, refusals with and without
// the usage text (operands among them), the checks in their order, and the
// -d listing.
#include "rectool/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/msg.h"
#include "util/test_support.h"

namespace {

void toy_usage(const char *program) {
  rectool::print_usage(program, " [-d] -i qelta [-n n] [-t %x=abc]",
                       "\t-d -> debug\n\t-i -> input Qelta\n");
}

struct Toy {
  const char *input = nullptr;
  char *output = nullptr;
  int thread = 0;
  qelta_tag_t *tags = nullptr;
  unsigned short tag_cnt = 0;
  size_t n = 0;
  char letter = '-';

  int parse(std::vector<std::string> args) {
    args.insert(args.begin(), "toy");
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    storage = std::move(args);
    rectool::command_line cl{
        "toy",
        toy_usage,
        {rectool::debug_option(), rectool::text_option('i', &input),
         rectool::text_option('o', &output), rectool::flag_option('r', &thread),
         rectool::tags_option('t', &tags, &tag_cnt),
         rectool::custom_option('n', true,
                                [this](char *value) {
                                  n = std::strtoul(value, nullptr, 10);
                                  if (n > 0)
                                    return rectool::Option_ok;
                                  put_msg(88, {"bad n [", value, "].\n"});
                                  return rectool::Option_usage;
                                }),
         rectool::custom_option('m', true,
                                [this](char *value) {
                                  letter = value[0];
                                  return rectool::Option_ok;
                                })},
        {rectool::check{[this] { return letter == '-' || letter == 'I'; }, 164,
                        "Join flag must be (I)nner or (O)uter.\n"},
         rectool::required(&input, 171, "Must specify input qelta name.\n"),
         rectool::required(&output, 178, "Must specify output qelta name.\n")},
        {rectool::list_text("Input Qelta Name", &input),
         rectool::list_text("Output Qelta Name", &output),
         rectool::list_flag("Thread Input Flag", &thread),
         rectool::list_line("Input files:\n"),
         rectool::list_tags("Qelta Tag", &tags, &tag_cnt),
         rectool::list_number("N", &n), rectool::list_char("Letter", &letter)}};
    const int rc = rectool::parse_command_line(
        static_cast<int>(argv.size() - 1), argv.data(), cl);
    return rc;
  }
  std::vector<std::string> storage;
};

const char kUsage[] = "usage: toy [-d] -i qelta [-n n] [-t %x=abc]\n"
                      "\t-d -> debug\n\t-i -> input Qelta\n";

TEST(CommandLine, LastValueWinsAndTagsKeepTheirOrder) {
  Toy toy;
  std::string err = stderr_of([&] {
    EXPECT_EQ(toy.parse({"-i", "a", "-t", "%p=1", "-i", "b", "-o", "c", "-t",
                         "%q=", "-r"}),
              0);
  });
  EXPECT_EQ(err, "");
  EXPECT_STREQ(toy.input, "b");
  EXPECT_STREQ(toy.output, "c");
  EXPECT_EQ(toy.thread, 1);
  ASSERT_EQ(toy.tag_cnt, 2);
  EXPECT_STREQ(toy.tags[0].tag, "%p");
  EXPECT_STREQ(toy.tags[1].value, "");
  EXPECT_EQ(debug_flag, 0);
  std::free(toy.tags);
}

TEST(CommandLine, RefusalsWithAndWithoutTheUsageText) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // getopt names the unknown option itself, then the usage text.
      {{"-i", "a", "-q"}, "toy: invalid option -- 'q'\n" + std::string(kUsage)},
      {{"-i"}, "toy: option requires an argument -- 'i'\n" + std::string(kUsage)},
      // A malformed tag: its parser's message alone, at once.
      {{"-t", "%p", "-z"}, "(47): tag [%p] is not in correct format.\n"},
      // A handler asking for the usage text.
      {{"-n", "0", "-i", "a"}, "(88): bad n [0].\n" + std::string(kUsage)},
      // A word that is neither an option nor its value, wherever it
      // stands, and before the checks of what is missing.
      {{"-i", "a", "-o", "b", "stray"},
       "(136): Unexpected argument [stray]: every argument is an option or "
       "an option's value.\n" +
           std::string(kUsage)},
      {{"x.dat", "-i", "a"},
       "(136): Unexpected argument [x.dat]: every argument is an option or "
       "an option's value.\n" +
           std::string(kUsage)},
      {{"-i", "a", "--", "-o", "b"},
       "(136): Unexpected argument [-o]: every argument is an option or an "
       "option's value.\n" +
           std::string(kUsage)},
      // The checks in order; only the first failing one is reported.
      {{"-m", "O"}, "(164): Join flag must be (I)nner or (O)uter.\n" +
                        std::string(kUsage)},
      {{}, "(171): Must specify input qelta name.\n" + std::string(kUsage)},
      {{"-i", "a"},
       "(178): Must specify output qelta name.\n" + std::string(kUsage)},
  };
  for (Case &c : cases) {
    Toy toy;
    const std::string err = stderr_of([&] { EXPECT_EQ(toy.parse(c.args), -1); });
    EXPECT_EQ(err, c.err);
    std::free(toy.tags);
  }
}

TEST(CommandLine, DebugListsTheSettingsAfterTheChecks) {
  Toy toy;
  const std::string err = stderr_of([&] {
    // Tags before -d: once it is set, cmd_line_parse_tag traces itself.
    EXPECT_EQ(toy.parse({"-t", "%p=7", "-i", "in", "-t", "%q=x", "-d", "-o",
                         "out", "-n", "12"}),
              0);
  });
  debug_flag = 0;
  EXPECT_EQ(err, "Input Qelta Name: [in]\n"
                 "Output Qelta Name: [out]\n"
                 "Thread Input Flag: [false]\n"
                 "Input files:\n"
                 "Qelta Tag [%p] [7]\n"
                 "Qelta Tag [%q] [x]\n"
                 "N: [12]\n"
                 "Letter: [-]\n");
  // A failing run lists nothing; a second parse starts from a clean flag.
  Toy again;
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(again.parse({"-d"}), -1); }),
            "(171): Must specify input qelta name.\n" + std::string(kUsage));
  debug_flag = 0;
  EXPECT_EQ(rectool::or_null(nullptr), std::string("null"));
  std::free(toy.tags);
}

} // namespace
