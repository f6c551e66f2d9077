// The repetition limits of regular expressions: shapes whose compiled form
// grows without bound are refused in both syntaxes with the limit they
// pass, and ordinary expressions with repetitions still pass, compile and
// match.
#include "util/regex_limit.h"

#include <gtest/gtest.h>

#include <regex.h>
#include <string>

namespace {

const char *const depth = "repetition operators stack or nest more than 3 deep";
const char *const count = "a repetition count is above 255";
const char *const part = "its repetitions make more than 256 copies of one part";
const char *const all = "its repetitions make more than 1024 copies in all";
const char *const nested_empty =
    "repetitions of parts that can match nothing are nested";
const char *const empty_row = "more than 40 parts in a row can match nothing";

TEST(RegexLimit, RefusesStackedAndNestedRepetitions) {
  struct Case {
    std::string pattern;
    bool extended;
    const char *why;
  } cases[] = {
      // stacked operators, each syntax's spelling
      {"a" + std::string(22, '+'), true, depth},
      {"c" + std::string(26, '+') + "a", true, depth},
      {"a****", true, depth},
      {"a????", true, depth},
      {"a{1,2}{1,2}{1,2}{1,2}", true, depth},
      {"a*+?*", true, depth},
      {"a****", false, depth},
      {"a\\+\\+\\+\\+\\+", false, depth},
      {"a\\?\\?\\?\\?", false, depth},
      {"a\\{1,2\\}\\{1,2\\}\\{1,2\\}\\{1,2\\}", false, depth},
      // nested groups with repeats
      {"(((a+)*)+)*", true, depth},
      {"((((ab)?)?)?)?x", true, depth},
      {"\\(\\(\\(\\(a*\\)*\\)*\\)*\\)*", false, depth},
      {"(((a?){32}){32})+", true, depth},
      // counts, alone and multiplied
      {"a{256}", true, count},
      {"a{0,300}", true, count},
      {"a{99999999999999999999}", true, count},
      {"a\\{256\\}", false, count},
      {"(ab){16}{17}", true, part},
      {"((a|b){16}){17}", true, part},
      {"((a{8}){8}){8}", true, part},
      {"((ab){255})+", true, part},
      {"\\(\\(a\\)\\{20\\}\\)\\{20\\}", false, part},
      // many repeated parts side by side
      {"(ab){255}(ab){255}(ab){255}", true, all},
      {"(abcdefgh){200}", true, all},
      // parts that can match nothing, repeated inside such repetitions or
      // in long rows, the empty alternative and the anchor included
      {"((a?){0,97})+", true, nested_empty},
      {"((a|){0,200})+", true, nested_empty},
      {"((^|a){9})*", true, nested_empty},
      {"\\(\\(a\\|\\)*\\)*", false, nested_empty},
      {"(^|b)(|c|){0,188}", true, empty_row},
      {"^(c?){0,160}", true, empty_row},
      {"(a?){255}", true, empty_row},
      {"()(){41}", true, empty_row},
      {"^" + [] {
         std::string row;
         for (int i = 0; i < 40; i++)
           row += "(|c|)";
         return row;
       }(),
       true, empty_row},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(regex_repeat_refusal(c.pattern.c_str(), c.extended), c.why)
        << c.pattern << (c.extended ? " (extended)" : " (basic)");
}

TEST(RegexLimit, OrdinaryRepetitionsCompileAndMatch) {
  struct Case {
    const char *pattern;
    bool extended;
    const char *matches;
  } cases[] = {
      {"^([0-9]{4})-([0-9]{2})-([0-9]{2})$", true, "2026-12-14"},
      {"^[[:space:]]+|[[:space:]]+$", true, "  x"},
      {"^(([0-9]+\\.)*[0-9]+)?$", true, "10.2.33"},
      {"^[0-9]{1,3}(\\.[0-9]{1,3}){3}$", true, "192.168.0.1"},
      {"^([0-9a-f]{1,4}:){7}[0-9a-f]{1,4}$", true, "fe80:0:0:0:0:0:0:1"},
      {"^.{255}$", true, nullptr},
      {"a+?", true, "aa"},            // stacked, but only two deep
      {"[]*+?{]{2}", true, "*{"},     // operators inside a bracket are literal
      {"[[:alpha:]*]+", true, "ab*"}, // so is "]" inside a class name
      {"a{,3}b", true, "aab"},
      {"^\\(ab\\)*\\1$", false, "abab"},
      {"^\\([0-9]\\{2\\}\\)-\\1$", false, "12-12"},
      {"^a\\+b\\?c*$", false, "aac"},
      {"*a", false, "*a"},            // a leading * is literal in basic syntax
      {"^*a", false, "*a"},
      {"a|b)", true, nullptr},        // an unmatched ) is ordinary
  };
  for (const auto &c : cases) {
    EXPECT_EQ(regex_repeat_refusal(c.pattern, c.extended), nullptr)
        << c.pattern;
    regex_t re;
    ASSERT_EQ(regcomp(&re, c.pattern, c.extended ? REG_EXTENDED : 0), 0)
        << c.pattern;
    if (c.matches != nullptr) {
      EXPECT_EQ(regexec(&re, c.matches, 0, nullptr, 0), 0) << c.pattern;
    }
    regfree(&re);
  }
}

TEST(RegexLimit, LimitsAreInclusiveAndSyntaxIsLeftToTheCompiler) {
  for (const char *broken : {"x{2", "x{a}", "a{1,2", "((a", "a)))", "[a", "\\"})
    EXPECT_EQ(regex_repeat_refusal(broken, true), nullptr) << broken;
  EXPECT_EQ(regex_repeat_refusal("((a+)*)?", true), nullptr);
  EXPECT_EQ(regex_repeat_refusal("a{255}", true), nullptr);
  EXPECT_EQ(regex_repeat_refusal("((a{16}){16})*", true), nullptr);
  EXPECT_EQ(regex_repeat_refusal("(abcd){255}b{4}", true), nullptr);
  EXPECT_STREQ(regex_repeat_refusal("(abcd){255}b{5}", true), all);
  EXPECT_EQ(regex_repeat_refusal("^(a?){39}", true), nullptr);
  EXPECT_STREQ(regex_repeat_refusal("^(a?){40}", true), empty_row);
  EXPECT_EQ(regex_repeat_refusal("(a?){40}x(a?){40}", true), nullptr);
}

} // namespace
