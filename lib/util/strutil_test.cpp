// Tests of environment expansion, substitution, upper-casing, counted
// string ordering, list splitting and the number-to-text conversions.
#include "util/strutil.h"
#include "util/test_support.h"

#include "util/msg.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

// Each case checks both the returned text and that nothing reached standard error. A "$" with no
// bracket, a name that starts with a digit, and an unclosed "(" are all left exactly as written.
TEST(Strenv, ExpandsBothBracketFormsOnce) {
  setenv("QT_HOME", "/root", 1);
  setenv("QT_EMPTY", "", 1);
  setenv("QT_REF", "${QT_HOME}", 1);
  unsetenv("QT_UNSET");
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"", ""},
      {"plain/path.gz", "plain/path.gz"},
      {"$( QT_HOME }", "/root"}, // blanks inside, mixed brackets
      {"$\t{QT_HOME\t)", "/root"},
      {"a${QT_HOME}/b$(QT_HOME)c", "a/root/b/rootc"},
      {"x${QT_EMPTY}y", "xy"},
      {"$QT_HOME ${ 1A} $(QT_HOME", "$QT_HOME ${ 1A} $(QT_HOME"},
      {"<${QT_REF}>", "<${QT_HOME}>"}, // an inserted value is not scanned
  };
  for (const Case &c : cases) {
    std::string err;
    const char *got = nullptr;
    // stderr_of captures whatever strenv writes, so a stray report fails the case even when the
    // returned text is right.
    err = stderr_of([&] { got = strenv(c.in); });
    ASSERT_NE(got, nullptr) << c.in;
    EXPECT_STREQ(got, c.want) << c.in;
    EXPECT_EQ(err, "") << c.in;
  }
}

TEST(Strenv, UndefinedVariableFails) {
  unsetenv("QT_UNSET");
  // got starts as a non-null value, so the check below passes only if strenv really returns NULL.
  char *got = reinterpret_cast<char *>(1);
  std::string err = stderr_of([&] { got = strenv("a/${QT_UNSET}/b"); });
  EXPECT_EQ(got, nullptr);
  // The report gives the reporting line in parentheses and the variable's name in brackets, with
  // no time text to mask.
  EXPECT_EQ(err, "(137): Environment variable [QT_UNSET] was not defined.\n");
}

// Twenty references of 10000 bytes each give 20 × (1 + 10000) = 200020 bytes, and all of them must
// come back uncut.
TEST(Strenv, LongExpansionsAreWhole) {
  std::string big(10000, 'v');
  setenv("QT_BIG", big.c_str(), 1);
  std::string in, want;
  for (int i = 0; i < 20; ++i) {
    in += "-$(QT_BIG)";
    want += "-" + big;
  }
  const char *got = strenv(in.c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got, want);
  // A short call after the huge one must still give its own text.
  EXPECT_STREQ(strenv("short"), "short");
}

// max is what goes in as max_buf_size, counting the NUL; err is the exact text expected on
// standard error.
struct SubstCase {
  const char *buf;
  size_t max;
  const char *search, *replace;
  int rc;
  const char *want;
  const char *err;
};

// "aaaa" becomes "aa" because the scan takes two non-overlapping "aa" from the left. An empty
// search changes nothing and returns 0. "no hit" is longer than its limit of 3, yet nothing is
// reported because nothing is replaced. In the failing case, "bb-bb-a" is 7 bytes, and a third
// replacement would need 8 plus the NUL against a limit of 8. So rc is -1 and the two replacements
// already made stay.
TEST(SubstituteStr, ReplacesLeftToRightWithinTheLimit) {
  const SubstCase cases[] = {
      {"aaaa", 10, "aa", "a", 0, "aa", ""},
      {"aa", 10, "a", "aa", 0, "aaaa", ""}, // replacement never searched
      {"abc", 10, "", "x", 0, "abc", ""},
      {"xaxa", 10, "x", "", 0, "aa", ""},
      {"%p/%p.gz", 10, "%p", "ab", 0, "ab/ab.gz", ""},
      {"no hit", 3, "zz", "y", 0, "no hit", ""},
      {"a-a", 8, "a", "bbb", 0, "bbb-bbb", ""}, // exactly max - 1
      {"a-a-a", 8, "a", "bb", -1, "bb-bb-a",    // the third does not fit
       "(68): Substitution of [a] with [bb] would exceed maximum string "
       "size 8.\n"},
  };
  for (const SubstCase &c : cases) {
    // The buffer is 64 bytes whatever c.max says, so the limit is tested only as an argument.
    std::vector<char> buf(64, '\0');
    std::strcpy(buf.data(), c.buf);
    int rc = 99;
    std::string err = stderr_of(
        [&] { rc = substitute_str(buf.data(), c.max, c.search, c.replace); });
    EXPECT_EQ(rc, c.rc) << c.buf;
    EXPECT_STREQ(buf.data(), c.want) << c.buf;
    EXPECT_EQ(err, c.err) << c.buf;
  }
}

// The counted form takes the replacement by its length alone (here the
// head of a longer text) and gives the result's length.
TEST(SubstituteCounted, TakesCountedTextAndGivesTheLength) {
  // replace runs past its three counted bytes, so reading it as a C string would insert
  // "XYZ-not-taken". In the last case "XYZ-XYZ-a" is 9 bytes plus the NUL, filling 10 exactly, and
  // the message names only the counted [XYZ].
  const char replace[] = "XYZ-not-taken";
  const struct {
    const char *buf;
    size_t max;
    const char *search;
    size_t replace_len;
    int rc;
    const char *want;
    const char *err;
  } cases[] = {
      {"a-a", 10, "a", 3, 0, "XYZ-XYZ", ""},
      {"a-a", 10, "a", 0, 0, "-", ""},
      {"b", 10, "a", 3, 0, "b", ""},
      {"a-a", 10, "", 3, 0, "a-a", ""},
      {"a-a-a", 10, "a", 3, -1, "XYZ-XYZ-a",
       "(68): Substitution of [a] with [XYZ] would exceed maximum string "
       "size 10.\n"},
  };
  for (const auto &c : cases) {
    std::vector<char> buf(64, '\0');
    std::strcpy(buf.data(), c.buf);
    // len enters as the input's length and must leave as the result's length, even after the
    // failure (9).
    size_t len = std::strlen(c.buf);
    int rc = 99;
    const std::string err = stderr_of([&] {
      rc = substitute_counted(buf.data(), &len, c.max, c.search,
                              std::strlen(c.search), replace, c.replace_len);
    });
    EXPECT_EQ(rc, c.rc) << c.buf;
    EXPECT_STREQ(buf.data(), c.want) << c.buf;
    EXPECT_EQ(len, std::strlen(c.want)) << c.buf;
    EXPECT_EQ(err, c.err) << c.buf;
  }
}

// Only a–z change: the byte 0xE9, '_' and '{' (the code just after 'z') stay as they are.
TEST(Strtoupper, ChangesOnlyAsciiLetters) {
  char text[] = "abz AZ_09\xe9{";
  strtoupper(text);
  EXPECT_STREQ(text, "ABZ AZ_09\xe9{");
}

// This folds any result to -1, 0 or 1, since the memcmp part only promises a sign.
int sign(int v) { return (v > 0) - (v < 0); }

// "\xe9" sorts after "A" because memcmp compares bytes as unsigned. In the embedded-NUL case the
// given lengths let the third byte decide.
TEST(Strnncmp, ByteOrderThenShorterFirst) {
  struct Case {
    std::string lhs, rhs;
    int want; // sign, except where the exact value is fixed
  } cases[] = {
      {"ab", "abc", -1}, {"abc", "ab", 1},
      {"", "", 0},       {"\xe9", "A", 1},
      {"a", "b", -1},    {"abc", "abc", 0},
      {"", "x", -1},     {std::string("a\0b", 3), std::string("a\0c", 3), -1},
  };
  for (const Case &c : cases) {
    int got = strnncmp(c.lhs.data(), c.lhs.size(), c.rhs.data(), c.rhs.size());
    EXPECT_EQ(sign(got), c.want) << c.lhs << " vs " << c.rhs;
  }
  // The length rule gives exactly 1 and -1.
  EXPECT_EQ(strnncmp("abc", 3, "ab", 2), 1);
  EXPECT_EQ(strnncmp("ab", 2, "abc", 3), -1);
}

// The dump shows [ab], the first 2 bytes of "abXX", so each text is printed by its length. The
// started and end lines carry time texts, so only a prefix and a substring are checked. debug_flag
// is cleared right after the call so later tests run without tracing.
TEST(Strnncmp, DebugDumpPrintsEachTextWithItsLength) {
  debug_flag = 1;
  std::string err = stderr_of([] { strnncmp("abXX", 2, "abc", 3); });
  debug_flag = 0;
  EXPECT_EQ(
      err.rfind("strnncmp( [ab], 2, [abc], 3 )\nstrnncmp() started at ", 0), 0u)
      << err;
  EXPECT_NE(err.find("End strnncmp() returning -1 at "), std::string::npos);
}

// An empty input gives no elements and a NULL table. Every delimiter ends an element, so a
// trailing or lone "," adds an empty one.
TEST(ParseList, EveryDelimiterEndsAnElement) {
  struct Case {
    const char *in;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},          {"abc", {"abc"}}, {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}}, {",", {"", ""}},  {"k1,k2,k3", {"k1", "k2", "k3"}},
  };
  for (const Case &c : cases) {
    // Both outputs start as junk, so the "" case shows parse_list sets them.
    char **tbl = reinterpret_cast<char **>(1);
    unsigned long cnt = 99;
    ASSERT_EQ(parse_list(&tbl, &cnt, c.in, ','), 0);
    std::vector<std::string> got(tbl, tbl + cnt);
    EXPECT_EQ(got, c.want) << c.in;
    if (cnt == 0) {
      EXPECT_EQ(tbl, nullptr);
    }
    // Each element and then the table are freed, as they are malloc'ed.
    for (unsigned long i = 0; i < cnt; ++i)
      std::free(tbl[i]);
    std::free(tbl);
  }
}

// The long cases assume a 64-bit long.
TEST(NumberText, EachConversionInItsOwnBuffer) {
  struct Case {
    const char *want;
    std::function<char *()> conv;
  } cases[] = {
      {"0.5", [] { return xdtoa(0.5); }},
      {"1e+20", [] { return xdtoa(1e20); }},
      {"-5", [] { return stoa(-5); }},
      {"65535", [] { return ustoa(65535); }},
      {"-9223372036854775808", [] { return ltoa(LONG_MIN); }},
      {"18446744073709551615", [] { return ultoa(ULONG_MAX); }},
      {"-2147483648", [] { return itoa(INT_MIN); }},
      {"4294967295", [] { return utoa(UINT_MAX); }},
  };
  for (const Case &c : cases)
    EXPECT_STREQ(c.conv(), c.want);
  // A result lives until the next call of the same function only.
  char *one = itoa(1);
  char *ul = ultoa(2);
  EXPECT_EQ(itoa(3), one);
  EXPECT_STREQ(one, "3");
  EXPECT_STREQ(ul, "2");
}

} // namespace
