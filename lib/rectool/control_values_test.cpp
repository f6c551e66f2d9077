// The value readers that the sort and join control files share: the number
// rule (the whole text, no sign, no wrap), the open modes, the tag pairs,
// and the two ways a file tells its cases apart (a line of its own, or 0).
#include "rectool/control_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/msg.h"
#include "util/test_support.h"

namespace {

// The cell after the word of "(word ...)": what a section hands a reader,
// read as a control file's one line.
struct Attribute {
  // The parse is checked with EXPECT rather than ASSERT, so a text that fails to parse still
  // reaches the reader under test; the report's line table is what the readers are given.
  explicit Attribute(const std::string &text) {
    EXPECT_EQ(sexpr_parse_control(&tree, text.c_str(), text.size(), &report), 0)
        << text;
  }
  ~Attribute() { sexpr_free(tree); }
  // The reader's input is the cell that follows the first one: for "(n 12)" that is the 12, and
  // for "(m)" it is whatever follows m.
  sexpr_t *value() const { return sexpr_next(tree); }
  const sexpr_line_table &lines() const { return report.lines; }
  sexpr_t *tree = nullptr;
  sexpr_load_report report;
};

// The four lines a value reader puts in its messages, as the expected texts show: 40 for a missing
// value, 45 for "expected a string", 54 for a value of the wrong form, and 61 for an element that
// follows the value.
constexpr sexpr_value_lines kOwnLines{40, 45, 54, 61};
constexpr sexpr_value_lines kNoMissingLine{0, 45, 54, 61};

TEST(AssignUshort, TakesDigitsUpTo65535AndNothingElse) {
  const struct {
    const char *text;
    int rc;
    unsigned short value;
    const char *err;
  } cases[] = {
      {"(n 0)", 0, 0, ""},
      {"(n 65535)", 0, 65535, ""},
      {"(n 0012)", 0, 12, ""},
      {"(n 65536)", -1, 7, nullptr},
      // Beyond unsigned long: strtoul clamps and sets ERANGE.
      {"(n 99999999999999999999999)", -1, 7, nullptr},
      // strtoul negates after a minus sign: this one would read as 1.
      {"(n -18446744073709551615)", -1, 7, nullptr},
      {"(n -0)", -1, 7, nullptr},
      {"(n 12x)", -1, 7, nullptr},
      {"(n \"\")", -1, 7, nullptr},
      // Nothing may follow the value.
      {"(n 12 (x \"a b\"))", -1, 7,
       "(61): syntax error in tuple 3: unexpected element [(x \"a b\")] on "
       "line 1; expected one value\n"},
  };
  for (const auto &c : cases) {
    Attribute a(c.text);
    // Set to 7 so that every failing case, which expects 7, shows that a refused value leaves the
    // target unchanged.
    unsigned short n = 7;
    int rc = 0;
    const std::string err =
        stderr_of([&] {
          // The 3 passed here is the tuple number, which shows up as "tuple 3" in every message.
          rc = assign_ushort(&n, a.value(), kOwnLines, a.lines(), 3);
        });
    EXPECT_EQ(rc, c.rc) << c.text;
    EXPECT_EQ(n, c.value) << c.text;
    EXPECT_EQ(err, c.err != nullptr ? c.err
                                    : "(54): syntax error in tuple 3: "
                                      "expected ushort value\n")
        << c.text;
  }
}

TEST(AssignOpenMode, KnowsTwoWordsInAnyCase) {
  const struct {
    const char *text;
    qelta_open_mode_t mode;
    const char *err;
  } cases[] = {
      {"(m Append)", Qelta_append, ""},
      {"(m TRUNCATE)", Qelta_trunc, ""},
      {"(m update)", Qelta_append,
       "(54): syntax error in tuple 3: expected open-mode to be truncate or "
       "append\n"},
      {"(m (append))", Qelta_append,
       "(45): syntax error in tuple 3: expected a string\n"},
      {"(m truncate\n append)", Qelta_append,
       "(61): syntax error in tuple 3: unexpected element [append] on line "
       "2; expected one value\n"},
  };
  for (const auto &c : cases) {
    Attribute a(c.text);
    // Every failing case expects Qelta_append, which is this starting value.
    qelta_open_mode_t mode = Qelta_append;
    const std::string err = stderr_of(
        [&] { assign_open_mode(&mode, a.value(), kOwnLines, a.lines(), 3); });
    EXPECT_EQ(mode, c.mode) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

// "(m)" carries no value. The same missing value gives two different messages depending on whether
// the line table has a slot for it. assign_open_mode returns -1 when it is reported as a missing
// string.
TEST(ValueLines, AMissingValueHasItsOwnLineOrCountsAsNoString) {
  Attribute a("(m)");
  unsigned short n = 0;
  qelta_open_mode_t mode = Qelta_trunc;
  EXPECT_EQ(stderr_of([&] {
              assign_ushort(&n, a.value(), kOwnLines, a.lines(), 1);
            }),
            "(40): syntax error in tuple 1: expected a value\n");
  EXPECT_EQ(stderr_of([&] {
              assign_ushort(&n, a.value(), kNoMissingLine, a.lines(), 1);
            }),
            "(45): syntax error in tuple 1: expected a string\n");
  EXPECT_EQ(stderr_of([&] {
              EXPECT_EQ(assign_open_mode(&mode, a.value(), kNoMissingLine,
                                         a.lines(), 1),
                        -1);
            }),
            "(45): syntax error in tuple 1: expected a string\n");
}

// These nine lines appear in the expected messages. 41 is for no pairs, 48 for a non-list, 51 for
// an empty pair, 54 for a tag that is not a string, 74 for a lone tag, 80 for a value that is not
// a string, and 88 for a third element.
constexpr sexpr_tag_lines kTagLines{41, 48, 51, 54, 58, 61, 74, 80, 88};
// With the first and third lines set to 0, "(tag)" succeeds and adds nothing, and "(tag ())" is
// reported as a missing string at 54.
constexpr sexpr_tag_lines kTagLinesWithoutEmpty{0, 48, 0, 54, 58, 61, 74, 80, 88};

TEST(AssignTag, AppendsPairsAndReportsEachFault) {
  const struct {
    const char *text;
    const sexpr_tag_lines &lines;
    int rc;
    unsigned short cnt; // entries in the table afterwards
    const char *err;
  } cases[] = {
      {"(tag (%a 1) (%b 2))", kTagLines, 0, 3, ""},
      {"(tag (%a 1 x))", kTagLines, -1, 2,
       "(88): syntax error in tuple 2: expected tag to have two values\n"},
      {"(tag)", kTagLines, -1, 1,
       "(41): syntax error in tuple 2: expected tag pairs\n"},
      {"(tag)", kTagLinesWithoutEmpty, 0, 1, ""},
      {"(tag ())", kTagLines, -1, 1,
       "(51): syntax error in tuple 2: empty tag pair\n"},
      {"(tag ())", kTagLinesWithoutEmpty, -1, 1,
       "(54): syntax error in tuple 2: expected a string\n"},
      {"(tag x)", kTagLines, -1, 1,
       "(48): syntax error in tuple 2: expected a list\n"},
      {"(tag ((x) 1))", kTagLines, -1, 1,
       "(54): syntax error in tuple 2: expected a string\n"},
      {"(tag (%a))", kTagLines, -1, 2,
       "(74): syntax error in tuple 2: expected tag to have two values\n"},
      {"(tag (%a (1)))", kTagLines, -1, 2,
       "(80): syntax error in tuple 2: expected a string\n"},
  };
  for (const auto &c : cases) {
    Attribute a(c.text);
    // One tag already there: the reader appends after it.
    auto *tbl = static_cast<qelta_tag_t *>(std::malloc(sizeof(qelta_tag_t)));
    char first[] = "%z";
    tbl[0] = {first, first};
    unsigned short cnt = 1;
    int rc = 0;
    const std::string err = stderr_of(
        [&] { rc = assign_tag(&tbl, &cnt, a.value(), c.lines, 2); });
    EXPECT_EQ(rc, c.rc) << c.text;
    EXPECT_EQ(cnt, c.cnt) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
    // The entry that was already there survives every case, whether the read succeeds or fails.
    EXPECT_STREQ(tbl[0].tag, "%z") << c.text;
    // Failing cases can end with cnt at 2, because the pair under way was already counted when its
    // fault was found. Entry 1 is therefore checked only after a success.
    if (c.rc == 0 && cnt > 1) {
      EXPECT_STREQ(tbl[1].tag, "%a") << c.text;
      EXPECT_STREQ(tbl[1].value, "1") << c.text;
    }
    std::free(tbl);
  }
}

} // namespace
