// Tests of the s-expression reader: a table of texts with their result
// codes and trees, the nesting limit, loading files with comment lines,
// the error texts and the debug lines.
#include "sexpr/sexpr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include <unistd.h>

#include "sexpr/control.h"
#include "util/msg.h"
#include "util/test_support.h"

namespace {

// Renders a tree as text: lists in parentheses, atoms in double quotes
// with CR, LF, TAB, '"' and '\' shown as C escapes.
std::string show(const sexpr_t *cell);

std::string show_atom(const char *text) {
  std::string out = "\"";
  for (const char *p = text; *p != '\0'; ++p) {
    switch (*p) {
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      out += *p;
      break;
    }
  }
  return out + "\"";
}

std::string show(const sexpr_t *cell) {
  std::string out = "(";
  for (; cell != nullptr;
       cell = static_cast<const sexpr_t *>(cell->cdr.value)) {
    EXPECT_EQ(SEXPR_CDR_TYPE(cell), list_sexpr);
    if (out.size() > 1)
      out += ' ';
    if (SEXPR_CAR_TYPE(cell) == list_sexpr)
      out += show(static_cast<const sexpr_t *>(cell->car.value));
    else
      out += show_atom(static_cast<const char *>(cell->car.value));
  }
  return out + ")";
}

struct ParseCase {
  const char *text;
  int code;
  const char *tree; // rendered tree when code is 0
};

const ParseCase parse_cases[] = {
    // Lists, atoms and quoted strings.
    {"(a b)", 0, R"T(("a" "b"))T"},
    {"()", 0, "()"},
    {"(())", 0, "(())"},
    {"(a (b c) \"d e\")", 0, R"T(("a" ("b" "c") "d e"))T"},
    {"(\"(x)\" \"\" y)", 0, R"T(("(x)" "" "y"))T"},
    {" \t\n( a\n\tb )", 0, R"T(("a" "b"))T"},
    // Escapes apply in bare atoms and quoted strings alike.
    {"(x\\ y)", 0, R"T(("x y"))T"},
    {"(\"a\\\"b\")", 0, R"T(("a\"b"))T"},
    {"(a\\nb c\\td \\q \\( \\))", 0, R"T(("a\nb" "c\td" "q" "(" ")"))T"},
    // Only the byte before a delimiter is looked at: an escaped backslash
    // still hides the blank after it.
    {"(a\\\\ b)", 0, R"T(("a\\ b"))T"},
    {"(ab\"c)", 0, R"T(("ab\"c"))T"},
    {"(a#b)", 0, R"T(("a#b"))T"},
    // CR is text, not white space.
    {"(a)\r\n", 0, R"T(("a"))T"},
    {"(a\r\n)", 0, R"T(("a\r"))T"},
    {"(\r)", 0, R"T(("\r"))T"},
    // Text after the first expression is not examined.
    {"(a) )(\"", 0, R"T(("a"))T"},
    // An atom where a list is expected comes back as a one-element list.
    {"a ", 0, R"T(("a"))T"},
    {"\"a b\"", 0, R"T(("a b"))T"},
    // Where the text ends decides the code.
    {"", 1, nullptr},
    {" \n\t", 1, nullptr},
    {"(", 1, nullptr},
    {"(a ", 1, nullptr},
    {"((a) ", 1, nullptr},
    {")", 2, nullptr},
    {"(\"x\"", 2, nullptr},
    {"((a)", 2, nullptr},
    {"(a", 3, nullptr},
    {"(\"abc", 3, nullptr},
    {"abc", 3, nullptr},
    {"(a\\)", 3, nullptr},
    // A quoted string cannot end in a backslash.
    {"(\"a\\\")", 3, nullptr},
};

TEST(SexprParse, TableOfTextsGivesCodesAndTrees) {
  for (const ParseCase &c : parse_cases) {
    SCOPED_TRACE(std::string("text: ") + c.text);
    sexpr_t *tree = reinterpret_cast<sexpr_t *>(1);
    ASSERT_EQ(sexpr_parse(&tree, c.text), c.code);
    if (c.code == 0)
      EXPECT_EQ(show(tree), c.tree);
    else
      EXPECT_EQ(tree, nullptr);
    sexpr_free(tree);
  }
}

TEST(SexprParse, CellsAndAtomsHaveTheDocumentedShape) {
  sexpr_t *tree = nullptr;
  ASSERT_EQ(sexpr_parse(&tree, "(a (b c) \"d e\")"), 0);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(SEXPR_CAR_TYPE(tree), string_sexpr);
  EXPECT_STREQ(static_cast<char *>(tree->car.value), "a");
  auto *second = static_cast<sexpr_t *>(tree->cdr.value);
  ASSERT_EQ(SEXPR_CAR_TYPE(second), list_sexpr);
  auto *third = static_cast<sexpr_t *>(second->cdr.value);
  EXPECT_STREQ(static_cast<char *>(third->car.value), "d e");
  EXPECT_EQ(SEXPR_CDR_TYPE(third), list_sexpr);
  EXPECT_EQ(third->cdr.value, nullptr);
  sexpr_free(tree);

  // (()) is one cell whose car is an empty list.
  ASSERT_EQ(sexpr_parse(&tree, "(())"), 0);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(SEXPR_CAR_TYPE(tree), list_sexpr);
  EXPECT_EQ(tree->car.value, nullptr);
  EXPECT_EQ(tree->cdr.value, nullptr);
  sexpr_free(tree);
}

std::string nested(size_t levels, const char *inside) {
  return std::string(levels, '(') + inside + std::string(levels, ')');
}

TEST(SexprParse, NestingIsLimitedInsteadOfExhaustingTheStack) {
  sexpr_t *tree = nullptr;
  ASSERT_EQ(sexpr_parse(&tree, nested(Sexpr_max_depth, "a").c_str()), 0);
  sexpr_t *cell = tree;
  for (int level = 1; level < Sexpr_max_depth; ++level)
    cell = static_cast<sexpr_t *>(cell->car.value);
  EXPECT_STREQ(static_cast<char *>(cell->car.value), "a");
  sexpr_free(tree);

  EXPECT_EQ(sexpr_parse(&tree, nested(Sexpr_max_depth + 1, "a").c_str()),
            Sexpr_too_deep);
  EXPECT_EQ(tree, nullptr);
  // Far deeper than any stack could take, closed or not.
  EXPECT_EQ(sexpr_parse(&tree, nested(200000, "a").c_str()), Sexpr_too_deep);
  EXPECT_EQ(sexpr_parse(&tree, std::string(200000, '(').c_str()),
            Sexpr_too_deep);
  // The limit counts open lists, not lists seen: siblings do not add up.
  std::string siblings = "(";
  for (int i = 0; i < 3; ++i)
    siblings += nested(Sexpr_max_depth - 1, "x");
  siblings += ")";
  ASSERT_EQ(sexpr_parse(&tree, siblings.c_str()), 0);
  sexpr_free(tree);
}

// Reading, releasing and writing back a tree as deep as the reader allows,
// and the failures at its deepest point, take no more stack than a
// shallow tree: 64 KiB is far less than a level of recursion per list.
TEST(SexprParse, DeepestTreesNeedNoDeepStack) {
  // Each "(" on a line of its own, the atom on the line after the last.
  std::string text;
  for (int level = 0; level < Sexpr_max_depth; ++level)
    text += "(\n";
  text += "a" + std::string(Sexpr_max_depth, ')');
  qelta_test::on_small_stack(64 * 1024, [&] {
    sexpr_t *tree = nullptr;
    sexpr_load_report report;
    ASSERT_EQ(sexpr_parse_control(&tree, text.c_str(), text.size(), &report),
              0);
    const sexpr_t *cell = tree;
    for (int level = 2; level < Sexpr_max_depth; ++level)
      cell = sexpr_list(cell);
    EXPECT_EQ(report.lines.line(cell), unsigned(Sexpr_max_depth));
    EXPECT_EQ(report.lines.line(sexpr_list(cell)),
              unsigned(Sexpr_max_depth + 1));
    EXPECT_STREQ(sexpr_string(sexpr_list(cell)), "a");
    // The element is written whole before the message cuts it.
    EXPECT_EQ(stderr_of([&] {
                sexpr_unexpected_element(report.lines, tree, "x", 7, 1);
              }),
              "(7): syntax error in tuple 1: unexpected element [" +
                  std::string(100, '(') + "... (" +
                  std::to_string(2 * Sexpr_max_depth - 1) +
                  " bytes)] on line 2; expected x\n");
    sexpr_free(tree);

    // Failures with every list open: each partial list is released.
    std::string unclosed = text.substr(0, text.size() - 1);
    EXPECT_EQ(sexpr_parse_control(&tree, unclosed.c_str(), unclosed.size(),
                                  &report),
              Sexpr_unexpected_paren);
    EXPECT_EQ(report.error_line, 1UL);
    EXPECT_EQ(sexpr_parse(&tree, ("(" + text + ")").c_str()),
              Sexpr_too_deep);
  });
}

TEST(SexprError, TextsOfEveryCode) {
  EXPECT_STREQ(sexpr_error(0), "no error");
  EXPECT_STREQ(sexpr_error(1), "syntax error--unexpected end of expression");
  EXPECT_STREQ(sexpr_error(2), "syntax error--right parenthesis unexpected");
  EXPECT_STREQ(sexpr_error(3),
               "syntax error--did not find termination character");
  EXPECT_STREQ(sexpr_error(4), "not enough space");
  EXPECT_STREQ(sexpr_error(5), "unknown value");
  EXPECT_STREQ(sexpr_error(6),
               "syntax error--lists nested more than 1000 levels deep");
  EXPECT_STREQ(sexpr_error(7),
               "syntax error--a line ends with a carriage return");
  EXPECT_STREQ(sexpr_error(8), "unknown error");
  errno = ENOENT;
  EXPECT_STREQ(sexpr_error(-1), std::strerror(ENOENT));
}

// A scratch file removed at the end of the test.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(const std::string &contents) {
    char name[] = "/tmp/sexpr_test.XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path = name;
    std::ofstream(path, std::ios::binary) << contents;
  }
  ~ScratchFile() { std::remove(path.c_str()); }
};

TEST(SexprLoad, CommentLinesAreDroppedBeforeParsing) {
  // A "#" line may even hold an unbalanced parenthesis; a "#" inside a line
  // is text.
  ScratchFile file("# a comment (\n(a#b\n# another )\nc)\n#last");
  sexpr_t *tree = nullptr;
  ASSERT_EQ(sexpr_load(&tree, file.path.c_str()), 0);
  EXPECT_EQ(show(tree), R"T(("a#b" "c"))T");
  sexpr_free(tree);
}

TEST(SexprLoad, TextEndsAtTheFirstNulByte) {
  ScratchFile complete(std::string("(a)\0(", 5));
  sexpr_t *tree = nullptr;
  ASSERT_EQ(sexpr_load(&tree, complete.path.c_str()), 0);
  EXPECT_EQ(show(tree), R"T(("a"))T");
  sexpr_free(tree);

  ScratchFile cut(std::string("(a\0 b)", 6));
  EXPECT_EQ(sexpr_load(&tree, cut.path.c_str()), 3);
}

TEST(SexprLoad, ParseCodesAndUnreadableFilesAreReported) {
  ScratchFile unbalanced("(a (b)\n");
  sexpr_t *tree = nullptr;
  EXPECT_EQ(sexpr_load(&tree, unbalanced.path.c_str()), 1);

  testing::internal::CaptureStderr();
  EXPECT_EQ(sexpr_load(&tree, "/nonexistent/filter"), -1);
  // The caller prints the text of the failed open.
  EXPECT_STREQ(sexpr_error(-1), std::strerror(ENOENT));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[/nonexistent/filter]"), std::string::npos) << err;
}

// The n-th element of a list, counted from 0.
const sexpr_t *nth(const sexpr_t *cell, int n) {
  while (n-- > 0)
    cell = static_cast<const sexpr_t *>(cell->cdr.value);
  return cell;
}
const sexpr_t *first_of(const sexpr_t *cell) {
  return static_cast<const sexpr_t *>(cell->car.value);
}

TEST(SexprLoadControl, ElementsKnowTheFileLineTheyBeginOn) {
  // "#" lines are gone from the parsed text but count as file lines.
  ScratchFile file("# nightly\n"
                   "(\n"
                   " (a b)\n"
                   "# (not read)\n"
                   " (c\n"
                   "  d) \"x\n"
                   "y\" e)\n");
  sexpr_t *tree = nullptr;
  sexpr_load_report report;
  ASSERT_EQ(sexpr_load_control(&tree, file.path.c_str(), &report), 0);
  EXPECT_EQ(show(tree), R"T((("a" "b") ("c" "d") "x\ny" "e"))T");
  const struct {
    const sexpr_t *cell;
    unsigned long line;
  } elements[] = {
      {nth(tree, 0), 3},
      {first_of(nth(tree, 0)), 3},
      {nth(first_of(tree), 1), 3},
      {nth(tree, 1), 5},
      {nth(first_of(nth(tree, 1)), 1), 6},
      {nth(tree, 2), 6},
      {nth(tree, 3), 7},
  };
  for (const auto &e : elements)
    EXPECT_EQ(report.lines.line(e.cell), e.line) << show(first_of(e.cell));

  // Each tree has a table of its own: a second load leaves the first
  // one's lines as they were, and neither table knows the other's cells.
  sexpr_t *other = nullptr;
  sexpr_load_report other_report;
  const std::string atom = "\n\n  job\n";
  ASSERT_EQ(
      sexpr_parse_control(&other, atom.c_str(), atom.size(), &other_report), 0);
  EXPECT_EQ(other_report.lines.line(other), 3UL) << "an atom is an element";
  EXPECT_EQ(other_report.lines.line(nth(tree, 0)), 0UL);
  EXPECT_EQ(report.lines.line(other), 0UL);
  for (const auto &e : elements)
    EXPECT_EQ(report.lines.line(e.cell), e.line) << show(first_of(e.cell));
  sexpr_free(other);
  sexpr_free(tree);
}

TEST(SexprLoadControl, AFailureSaysWhereItLies) {
  const struct {
    std::string text;
    int rc;
    unsigned long line;
    bool open_list;
  } cases[] = {
      {"", Sexpr_unexpected_end, 0, false},
      {"# only a comment\n", Sexpr_unexpected_end, 0, false},
      // Text that ends inside lists: the innermost one is not closed.
      {"# c\n(a\n (b\n", Sexpr_unexpected_end, 3, true},
      {"((a)\n (b c)", Sexpr_unexpected_paren, 1, true},
      {"\n)", Sexpr_unexpected_paren, 2, false},
      // An atom or a quoted string that runs to the end of the text.
      {"(a\n\"bc)\n", Sexpr_no_termination, 2, false},
      {"(a\n# c\nb", Sexpr_no_termination, 3, false},
      {"\n" + std::string(Sexpr_max_depth + 1, '('), Sexpr_too_deep, 2, false},
      // A carriage return at a line's end, "#" lines apart, is refused
      // before anything is parsed.
      {"# c\r\n(a\n b)\r\n", Sexpr_carriage_return, 3, false},
      {"(a)\r", Sexpr_carriage_return, 1, false},
      {"(a\n\"\r\n\")", Sexpr_carriage_return, 2, false},
      // A "#" line goes whole, a NUL byte in it too: the text goes on.
      {std::string("#\0\n(a\nb\r\n)\n", 11), Sexpr_carriage_return, 3, false},
  };
  for (const auto &c : cases) {
    sexpr_t *tree = nullptr;
    sexpr_load_report report;
    report.error_line = 99;
    EXPECT_EQ(
        sexpr_parse_control(&tree, c.text.c_str(), c.text.size(), &report),
        c.rc)
        << c.text;
    EXPECT_EQ(report.error_line, c.line) << c.text;
    EXPECT_EQ(report.open_list, c.open_list) << c.text;
  }

  sexpr_t *tree = nullptr;
  sexpr_load_report report;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sexpr_load_control(&tree, "/nonexistent/ctl", &report), -1);
  EXPECT_STREQ(sexpr_error(-1), std::strerror(ENOENT));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.error_line, 0UL);
}

TEST(SexprLoadControl, TextAfterTheFirstExpressionIsHandedBack) {
  const struct {
    std::string text;
    std::string tree;
    std::string rest;
    unsigned long rest_line;
  } cases[] = {
      {"(a)\n", R"T(("a"))T", "", 0},
      // Closing parentheses too many lose nothing.
      {"(a) )\n)\n", R"T(("a"))T", "", 0},
      {"(a (b))) (c d)\n(e)", R"T(("a" ("b")))T", "(c d)", 1},
      {"(a)\n# (comment)\n  x y\n", R"T(("a"))T", "x y", 3},
      {std::string("(a)\0(b)", 8), R"T(("a"))T", "", 0},
      {std::string("# \0\n(a)\n x\n", 11), R"T(("a"))T", "x", 3},
  };
  for (const auto &c : cases) {
    sexpr_t *tree = nullptr;
    sexpr_load_report report;
    ASSERT_EQ(
        sexpr_parse_control(&tree, c.text.c_str(), c.text.size(), &report), 0)
        << c.text;
    EXPECT_EQ(show(tree), c.tree) << c.text;
    EXPECT_EQ(report.rest, c.rest) << c.text;
    EXPECT_EQ(report.rest_line, c.rest_line) << c.text;
    sexpr_free(tree);
  }
}

TEST(SexprDebug, TraceAndDebugLinesOfOneParse) {
  testing::internal::CaptureStderr();
  debug_flag = 1;
  sexpr_t *tree = nullptr;
  int rc = sexpr_parse(&tree, "(a)");
  debug_flag = 0;
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, 0);
  sexpr_free(tree);
  err = std::regex_replace(err, std::regex("at [^\n]*\n"), "\n");
  EXPECT_EQ(err, "sexpr_parse() started \n"
                 "parsing s-expr [(a)]\n"
                 "_sexpr_assign_car() started \n"
                 "found left parenthesis\n"
                 "_sexpr_parse_pair() started \n"
                 "depth is 1\n"
                 "_sexpr_assign_car() started \n"
                 "found unquoted string\n"
                 "_sexpr_find_end_of_string() started \n"
                 "End _sexpr_find_end_of_string() returning 0 \n"
                 "_sexpr_create_string_value() started \n"
                 "copying string [a]\n"
                 "End _sexpr_create_string_value() returning 0 \n"
                 "End _sexpr_assign_car() returning 0 \n"
                 "_sexpr_assign_car() started \n"
                 "found right parenthesis\n"
                 "End _sexpr_assign_car() returning 0 \n"
                 "End _sexpr_parse_pair() returning 0 \n"
                 "End _sexpr_assign_car() returning 0 \n"
                 "End sexpr_parse() returning 0 \n");
}

} // namespace
