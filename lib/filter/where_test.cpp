// Tests of the filter language: compile results, messages and error texts
// for a table of filter texts; operand classification; evaluation of a
// table of filters over records, through NUL-terminated binds and through
// binds with a length slot; the nesting limit; IN tables that cannot hold
// their list; filter files.
#include "filter/where.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex.h>
#include <regex>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "sexpr/sexpr.h"
#include "filter/where_int.h"
#include "recfile/testutil.h"
#include "util/hashtab.h"
#include "util/msg.h"
#include "util/test_support.h"

// Leak checking (AddressSanitizer builds): a record-file handle's private
// value and length slots live as long as the process by design.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:_qelta_alloc_bind_fields\n";
}

namespace {

// A record file handle built by hand: what the compiler and evaluator read
// of a qelta_t is its binds, their name order and their two slots.
class Layout {
public:
  // Fields named in names; those listed in counted get a length slot.
  Layout(std::vector<std::string> names, std::vector<std::string> counted)
      : names_(std::move(names)), values_(names_.size()),
        lengths_(names_.size()), storage_(names_.size()) {
    for (size_t i = 0; i < names_.size(); ++i) {
      const bool has_length =
          std::find(counted.begin(), counted.end(), names_[i]) != counted.end();
      values_[i] = const_cast<char *>("");
      bind_.push_back({names_[i].c_str(), &values_[i],
                       has_length ? &lengths_[i] : nullptr});
    }
    for (qelta_bind_t &b : bind_)
      sorted_.push_back(&b);
    std::sort(sorted_.begin(), sorted_.end(), [](auto *x, auto *y) {
      return strcasecmp(x->field_name, y->field_name) < 0;
    });
    qelta_.bind = bind_.data();
    qelta_.bind_cnt = static_cast<unsigned short>(bind_.size());
    qelta_.sorted_bind = sorted_.data();
  }

  qelta_t *handle() { return &qelta_; }

  // Binds value to field as the record-file library would. A field with a
  // length slot gets a buffer of exactly the value's bytes, without a NUL
  // after them, so that any read past the length is caught by ASan.
  void set(const std::string &field, const std::string &value) {
    const size_t i = index(field);
    if (bind_[i].field_length != nullptr) {
      storage_[i] = std::make_unique<char[]>(value.size() + (value.empty()));
      std::memcpy(storage_[i].get(), value.data(), value.size());
      lengths_[i] = value.size();
    } else {
      storage_[i] = std::make_unique<char[]>(value.size() + 1);
      std::memcpy(storage_[i].get(), value.c_str(), value.size() + 1);
    }
    values_[i] = storage_[i].get();
  }

  // Binds the first length bytes of text (which goes on beyond them).
  void set_prefix(const std::string &field, const char *text, size_t length) {
    const size_t i = index(field);
    values_[i] = const_cast<char *>(text);
    lengths_[i] = length;
  }

private:
  size_t index(const std::string &field) const {
    auto it = std::find(names_.begin(), names_.end(), field);
    EXPECT_NE(it, names_.end()) << field;
    return static_cast<size_t>(it - names_.begin());
  }

  std::vector<std::string> names_;
  std::vector<char *> values_;
  std::vector<size_t> lengths_;
  std::vector<std::unique_ptr<char[]>> storage_;
  std::vector<qelta_bind_t> bind_;
  std::vector<qelta_bind_t *> sorted_;
  qelta_t qelta_{};
};

// Compiling one filter text against a layout: the result, what went to
// standard error and the error buffer. The tree and filter live as long as
// the object.
struct Compiled {
  int rc = 0;
  std::string err;
  char errbuf[256];
  sexpr_t *tree = nullptr;
  void *filter = nullptr;

  Compiled(const std::string &text, qelta_t *qelta) {
    std::memset(errbuf, 'X', sizeof errbuf);
    EXPECT_EQ(sexpr_parse(&tree, text.c_str()), 0) << text;
    testing::internal::CaptureStderr();
    rc = where_compile_sexpr(&filter, errbuf, sizeof errbuf, tree, qelta);
    err = testing::internal::GetCapturedStderr();
  }
  ~Compiled() {
    where_free(filter);
    sexpr_free(tree);
  }
  condition_t *root() const { return static_cast<condition_t *>(filter); }
};

// The layout of most tests: a and b are NUL-terminated, n and s counted.
Layout standard_layout() {
  return Layout({"a", "b", "amount", "n", "s"}, {"n", "s"});
}

std::string regerror_text(const char *pattern) {
  regex_t re;
  int code = regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB);
  char text[256];
  regerror(code, &re, text, sizeof text);
  return text;
}

struct CompileCase {
  const char *filter;
  int rc;
  const char *message; // standard error, exactly
};

const CompileCase compile_cases[] = {
    {"(where (= $amount 5))", 0, ""},
    // Words in any case; variables without regard to case.
    {"(WHERE (AND (= $A 1) (Like $b x)))", 0, ""},
    {"(where (Or (in $B (x)) (not (< $Amount 'z))))", 0, ""},
    // Only the first condition counts.
    {"(where (= $a 1) (= $b 2))", 0, ""},
    {"(where (= $nosuch 5))", 2, "(58): Variable [NOSUCH] was not defined.\n"},
    {"(where (= $a $))", 2, "(58): Variable [] was not defined.\n"},
    // Shape of the filter.
    {"(select (= $a 1))", 1, ""},
    {"()", 1, ""},
    {"((where (= $a 1)))", 1, ""},
    {"(where)", 1, "(45): Missing a condition expression.\n"},
    // A text that is only an atom reads as a list of that atom.
    {"where ", 1, "(45): Missing a condition expression.\n"},
    {"select ", 1, ""},
    {"(where x)", 1, "(45): Missing a condition expression.\n"},
    {"(where ())", 1, "(53): Missing condition function.\n"},
    {"(where ((= $a 1)))", 1, "(53): Missing condition function.\n"},
    {"(where (and () (= $a 1)))", 1, "(53): Missing condition function.\n"},
    // and, or, not.
    {"(where (and (= $a 1)))", 1, "(87): AND needs at least two conditions.\n"},
    {"(where (or))", 1, "(87): OR needs at least two conditions.\n"},
    {"(where (not))", 1, "(95): not must have one condition.\n"},
    {"(where (not (= $a 1) (= $a 2)))", 1,
     "(95): not must have one condition.\n"},
    {"(where (and x (= $a 1)))", 1, "(62): Missing a condition expression.\n"},
    // A sub-condition's own failure comes before the count check.
    {"(where (not (= $zz 1)))", 2, "(58): Variable [ZZ] was not defined.\n"},
    // Comparisons.
    {"(where (== $a 1))", 1, "(94): Expected constant or variable value.\n"},
    {"(where (= $a 1 2))", 1,
     "(112): Binary operator requires two arguments.\n"},
    {"(where (= $a))", 1, "(112): Binary operator requires two arguments.\n"},
    {"(where (=))", 1, "(62): Expected constant or variable value.\n"},
    {"(where (= (x) 1))", 1, "(62): Expected constant or variable value.\n"},
    {"(where (= 1 (x)))", 1, "(61): Missing constant or variable value.\n"},
    // in.
    {"(where (in $a ()))", 1,
     "(114): List must contain at least on element.\n"},
    {"(where (in $a (x (y))))", 1, "(105): Nested list encountered.\n"},
    {"(where (in $a (x $y)))", 1, "(135): Cannot use variable in list.\n"},
    {"(where (in $a ('$y)))", 1, "(135): Cannot use variable in list.\n"},
    {"(where (in $a (x) y))", 1,
     "(181): Too many arguments for IN operator.\n"},
    {"(where (in a (x)))", 1, "(56): Expected variable but found [a].\n"},
    {"(where (in $zz (x)))", 2, "(70): Variable [zz] was not defined.\n"},
    {"(where (in $a x))", 1,
     "(90): Expected list of literals to follow variable [a].\n"},
    {"(where (in $a))", 1,
     "(90): Expected list of literals to follow variable [a].\n"},
    // like.
    {"(where (like $a))", 1,
     "(88): Expected pattern string to follow variable [a].\n"},
    {"(where (like $a (x)))", 1,
     "(88): Expected pattern string to follow variable [a].\n"},
    {"(where (like a x))", 1, "(54): Expected variable but found [a].\n"},
    {"(where (like $zz x))", 2, "(68): Variable [zz] was not defined.\n"},
    {"(where (like $a x y))", 1,
     "(120): Too many arguments for LIKE operator.\n"},
};

TEST(WhereCompile, TableOfFiltersGivesCodesMessagesAndTexts) {
  Layout layout = standard_layout();
  for (const CompileCase &c : compile_cases) {
    SCOPED_TRACE(c.filter);
    Compiled compiled(c.filter, layout.handle());
    EXPECT_EQ(compiled.rc, c.rc);
    EXPECT_EQ(compiled.err, c.message);
    if (c.rc == 0) {
      EXPECT_NE(compiled.filter, nullptr);
      continue;
    }
    EXPECT_EQ(compiled.filter, nullptr);
    EXPECT_STREQ(compiled.errbuf, where_error(c.rc));
    // The rest of the buffer is NUL padding.
    const size_t len = std::strlen(compiled.errbuf);
    EXPECT_EQ(std::count(compiled.errbuf + len, compiled.errbuf + 256, '\0'),
              256 - static_cast<long>(len));
  }
}

// An unknown field is followed by the record file whose fields were
// searched (an output filter's are the output's), in a comparison, in and
// like alike.
TEST(WhereCompile, UnknownFieldNamesTheFileWhoseFieldsWereSearched) {
  Layout layout = standard_layout();
  qelta_t *q = layout.handle();
  q->qelta_name = "out";
  q->record_layout_path = "/cfg/out.lay";
  const std::string searched = "The fields searched are those of qelta "
                               "[out], layout file [/cfg/out.lay].\n";
  const struct {
    const char *filter;
    std::string message;
  } cases[] = {
      {"(where (= 1 $zz))",
       "(58): Variable [ZZ] was not defined.\n(182): " + searched},
      {"(where (like $zz x))",
       "(68): Variable [zz] was not defined.\n(184): " + searched},
      {"(where (in $zz (x)))",
       "(70): Variable [zz] was not defined.\n(187): " + searched},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter);
    Compiled compiled(c.filter, q);
    EXPECT_EQ(compiled.rc, 2);
    EXPECT_EQ(compiled.err, c.message);
  }
}

TEST(WhereCompile, BadPatternReportsTheRegexText) {
  Layout layout = standard_layout();
  Compiled compiled("(where (like $a [))", layout.handle());
  EXPECT_EQ(compiled.rc, 4);
  EXPECT_EQ(compiled.err, "(107): Failed to compile pattern [[], [" +
                              regerror_text("[") + "].\n");
  EXPECT_STREQ(compiled.errbuf, "failed to compile regular expression");
}

TEST(WhereCompile, ErrorBufferIsCutToItsLength) {
  Layout layout = standard_layout();
  sexpr_t *tree = nullptr;
  ASSERT_EQ(sexpr_parse(&tree, "(where (= $zz 1))"), 0);
  char errbuf[8];
  std::memset(errbuf, 'X', sizeof errbuf);
  void *filter = reinterpret_cast<void *>(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(where_compile_sexpr(&filter, errbuf, sizeof errbuf, tree,
                                layout.handle()),
            2);
  // No buffer at all is fine too.
  EXPECT_EQ(where_compile_sexpr(&filter, nullptr, 0, tree, layout.handle()), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(filter, nullptr);
  EXPECT_EQ(std::string(errbuf, sizeof errbuf), std::string("unknown\0", 8));
  sexpr_free(tree);
  // An absent tree is a silent syntax error.
  EXPECT_EQ(where_compile_sexpr(&filter, nullptr, 0, nullptr, layout.handle()),
            1);
}

struct OperandCase {
  const char *atom;
  DATUM_CONST_TYPE type;
  double real;         // for Real
  const char *literal; // for Literal
};

const OperandCase operand_cases[] = {
    {"5", Real, 5, nullptr},        {"-2.5", Real, -2.5, nullptr},
    {"1e3", Real, 1000, nullptr},   {"0x10", Real, 16, nullptr},
    {"\"7\"", Real, 7, nullptr}, // quoting makes no text constant
    {".5", Literal, 0, ".5"},       {"+5", Literal, 0, "+5"},
    {"12abc", Literal, 0, "12abc"}, {"-", Literal, 0, "-"},
    {"'5", Literal, 0, "5"},        {"''x", Literal, 0, "'x"},
    {"'$A", Literal, 0, "$A"},      {"\"5 \"", Literal, 0, "5 "},
    {"abc", Literal, 0, "abc"},
};

TEST(WhereCompile, OperandsAreClassifiedByTheirText) {
  Layout layout = standard_layout();
  for (const OperandCase &c : operand_cases) {
    SCOPED_TRACE(c.atom);
    Compiled compiled(std::string("(where (= $a ") + c.atom + "))",
                      layout.handle());
    ASSERT_EQ(compiled.rc, 0);
    const datum_t &rhs = compiled.root()->multi_datum.datum[1];
    ASSERT_EQ(rhs.type, Constant);
    ASSERT_EQ(rhs.const_type, c.type);
    if (c.type == Real) {
      EXPECT_EQ(rhs.real, c.real);
    } else {
      EXPECT_EQ(std::string(rhs.literal.str, rhs.literal.len), c.literal);
    }
  }
  Compiled variable("(where (= $aMoUnT 1))", layout.handle());
  ASSERT_EQ(variable.rc, 0);
  const datum_t &lhs = variable.root()->multi_datum.datum[0];
  ASSERT_EQ(lhs.type, Variable);
  EXPECT_STREQ(lhs.variable->field_name, "amount");
}

TEST(WhereCompile, EqualInLiteralsAreStoredOnce) {
  Layout layout = standard_layout();
  Compiled compiled("(where (in $a (x 'x x y)))", layout.handle());
  ASSERT_EQ(compiled.rc, 0);
  EXPECT_EQ(dhused_buckets(compiled.root()->in_cond.hash_table), 2u);
}

// Texts of 2 bytes c1 c2 whose key c1 * 16 + c2 is the same (keys of short
// texts do not fold): more than the 11 such texts a table can take.
std::string colliding_literals() {
  std::string list;
  for (int c1 = 88; c1 <= 103; ++c1) {
    const int c2 = 1650 - 16 * c1;
    if (c1 == '\\' || c2 == '"')
      continue;
    list += static_cast<char>(c1);
    list += static_cast<char>(c2);
    list += ' ';
  }
  return list;
}

TEST(WhereCompile, InListTheTableCannotHoldIsASilentFailure) {
  Layout layout = standard_layout();
  Compiled compiled("(where (in $a (" + colliding_literals() + ")))",
                    layout.handle());
  EXPECT_EQ(compiled.rc, 5);
  EXPECT_EQ(compiled.err, "");
  EXPECT_STREQ(compiled.errbuf, "hash algorithm inadequate for IN values");
}

TEST(WhereCompile, LargeInListsAreOneLookup) {
  Layout layout = standard_layout();
  std::string filter = "(where (in $a (";
  for (int i = 0; i < 5000; ++i)
    filter += "v" + std::to_string(i) + " ";
  Compiled compiled(filter + ")))", layout.handle());
  ASSERT_EQ(compiled.rc, 0);
  const struct {
    const char *value;
    where_result_t result;
  } cases[] = {{"v0", Where_result_true},
               {"v2500", Where_result_true},
               {"v4999", Where_result_true},
               {"v5000", Where_result_false},
               {"v", Where_result_false}};
  for (const auto &c : cases) {
    layout.set("a", c.value);
    where_result_t result = Where_result_false;
    ASSERT_EQ(where_condition(&result, nullptr, 0, compiled.filter), 0);
    EXPECT_EQ(result, c.result) << c.value;
  }
}

// One evaluation: 'T' or 'F' for the result, or the expected code.
struct EvalCase {
  const char *filter;
  const char *a;
  const char *b;
  int expect;
};

constexpr int T = 'T';
constexpr int F = 'F';

const EvalCase eval_cases[] = {
    // A number against a field: the field is converted.
    {"(= $a 5)", "5", "", T},
    {"(= $a 5)", "5.0", "", T},
    {"(= $a 5)", "05", "", T},
    {"(= $a 5)", "5e0", "", T},
    {"(= $a 5)", "  5", "", T},
    {"(= $a 5)", "6", "", F},
    {"(= $a 5)", "5 ", "", 3},
    {"(= $a 5)", "", "", 3},
    {"(= $a 5)", "x", "", 3},
    // The five operators.
    {"(> $a 5)", "6", "", T},
    {"(> $a 5)", "5", "", F},
    {"(>= $a 5)", "5", "", T},
    {"(>= $a 5)", "4.9", "", F},
    {"(< $a 5)", "-1", "", T},
    {"(< $a 5)", "5", "", F},
    {"(<= $a 5)", "5", "", T},
    {"(<= $a 5)", "6", "", F},
    // A NaN compares equal to every number.
    {"(= $a 1)", "nan", "", T},
    {"(< $a 1)", "nan", "", F},
    {"(<= $a 1)", "nan", "", T},
    // Text comparisons: bytes unsigned, then the shorter first.
    {"(= $a '5)", "5", "", T},
    {"(= $a '5)", "5.0", "", F},
    {"(> $a $b)", "10", "9", F},
    {"(< $a $b)", "ab", "abc", T},
    {"(> $a b)", "\xe9", "", T},
    {"(= $a $b)", "", "", T},
    // Constants on both sides.
    {"(= 5 5.0)", "", "", T},
    {"(< 'abc 1)", "", "", 3},
    // in and like are exact and case-sensitive.
    {"(in $a (x y))", "x", "", T},
    {"(in $a (x y))", "y", "", T},
    {"(in $a (x y))", "X", "", F},
    {"(in $a (x y))", "x ", "", F},
    {"(in $a (\"\" y))", "", "", T},
    {"(like $a ^ab)", "abc", "", T},
    {"(like $a ^ab)", "cab", "", F},
    {"(like $a ab)", "cab", "", T},
    {"(like $a \"^a.c$\")", "abc", "", T},
    {"(like $a ^A)", "abc", "", F},
    // and, or, not stop at the first decisive result.
    {"(and (= $a 1) (= $b 1))", "2", "x", F},
    {"(and (= $a 1) (= $b 1))", "1", "x", 3},
    {"(and (= $a 1) (= $b 1))", "1", "1", T},
    {"(or (= $a 1) (= $b 1))", "1", "x", T},
    {"(or (= $a 1) (= $b 1))", "2", "1", T},
    {"(or (= $a 1) (= $b 1))", "2", "x", 3},
    {"(or (= $a 1) (= $b 1) (= $b 2))", "0", "2", T},
    {"(not (in $a (x)))", "x", "", F},
    {"(not (in $a (x)))", "y", "", T},
    {"(not (= $a 1))", "x", "", 3},
};

// Runs the table with a and b bound as given: b_field, a_field name the
// fields of a layout that take the two values.
void run_eval_table(Layout &layout, const char *a_field, const char *b_field) {
  for (const EvalCase &c : eval_cases) {
    std::string filter = std::string("(where ") + c.filter + ")";
    filter = std::regex_replace(filter, std::regex("\\$a\\b"),
                                std::string("$") + a_field);
    filter = std::regex_replace(filter, std::regex("\\$b\\b"),
                                std::string("$") + b_field);
    SCOPED_TRACE(filter + " a=[" + c.a + "] b=[" + c.b + "]");
    Compiled compiled(filter, layout.handle());
    ASSERT_EQ(compiled.rc, 0) << compiled.err;
    layout.set(a_field, c.a);
    layout.set(b_field, c.b);
    where_result_t result = static_cast<where_result_t>(0);
    char errbuf[64];
    const int rc =
        where_condition(&result, errbuf, sizeof errbuf, compiled.filter);
    if (c.expect == T || c.expect == F) {
      ASSERT_EQ(rc, 0) << errbuf;
      EXPECT_EQ(result, c.expect == T ? Where_result_true : Where_result_false);
    } else {
      EXPECT_EQ(rc, c.expect);
      EXPECT_EQ(static_cast<int>(result), 0) << "left untouched on failure";
      EXPECT_STREQ(errbuf, where_error(c.expect));
    }
  }
}

TEST(WhereCondition, TableOverNulTerminatedValues) {
  Layout layout = standard_layout();
  run_eval_table(layout, "a", "b");
}

// Fields with a length slot give the same results for the same texts; their
// values here have no NUL after them.
TEST(WhereCondition, TableOverCountedValuesGivesTheSameResults) {
  Layout layout = standard_layout();
  run_eval_table(layout, "n", "s");
}

TEST(WhereCondition, InAndLikeReadOnlyTheCountedBytes) {
  Layout layout = standard_layout();
  const char *record = "abcdef|rest";
  layout.set_prefix("s", record, 3); // the value is "abc"
  struct {
    const char *filter;
    where_result_t result;
  } cases[] = {
      {"(where (in $s (abc)))", Where_result_true},
      {"(where (in $s (abcdef ab)))", Where_result_false},
      {"(where (like $s c$))", Where_result_true},
      {"(where (like $s ^abc$))", Where_result_true},
      {"(where (like $s d))", Where_result_false},
      {"(where (= $s abc))", Where_result_true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter);
    Compiled compiled(c.filter, layout.handle());
    ASSERT_EQ(compiled.rc, 0);
    where_result_t result = Where_result_false;
    ASSERT_EQ(where_condition(&result, nullptr, 0, compiled.filter), 0);
    EXPECT_EQ(result, c.result);
  }

  // Bytes after a NUL inside the counted value are part of it.
  layout.set("s", std::string("x\0y", 3));
  Compiled in_x("(where (in $s (x)))", layout.handle());
  where_result_t result = Where_result_true;
  ASSERT_EQ(where_condition(&result, nullptr, 0, in_x.filter), 0);
  EXPECT_EQ(result, Where_result_false);
  Compiled like_y("(where (like $s y$))", layout.handle());
  ASSERT_EQ(where_condition(&result, nullptr, 0, like_y.filter), 0);
  EXPECT_EQ(result, Where_result_true);

  // Values longer than any before are matched whole.
  for (size_t length : {255, 256, 1000, 100000}) {
    layout.set("s", std::string(length - 1, 'x') + "y");
    result = Where_result_false;
    ASSERT_EQ(where_condition(&result, nullptr, 0, like_y.filter), 0);
    EXPECT_EQ(result, Where_result_true) << length;
  }
}

TEST(WhereCondition, CountedNumbersAreLimitedTo23Bytes) {
  Layout layout = standard_layout();
  where_result_t result = Where_result_false;
  // A NUL-terminated value converts whatever its length.
  Compiled plain("(where (> $a 1))", layout.handle());
  layout.set("a", "123456789012345678901234567890");
  EXPECT_EQ(where_condition(&result, nullptr, 0, plain.filter), 0);
  EXPECT_EQ(result, Where_result_true);

  Compiled compiled("(where (> $n 1))", layout.handle());
  ASSERT_EQ(compiled.rc, 0);

  layout.set("n", "12345678901234567890123");
  EXPECT_EQ(where_condition(&result, nullptr, 0, compiled.filter), 0);
  EXPECT_EQ(result, Where_result_true);

  layout.set("n", "123456789012345678901234");
  char errbuf[256];
  testing::internal::CaptureStderr();
  EXPECT_EQ(where_condition(&result, errbuf, sizeof errbuf, compiled.filter),
            3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "(132): Length of number [24] exceeded max length [23].\n");
  EXPECT_STREQ(errbuf, "failed to convert ASCII value to number");
}

// What a failed evaluation of filter, with a and n bound to the values
// given, and the line after it write.
std::string failure_lines(Layout &layout, void *filter, const std::string &a,
                          const std::string &n) {
  layout.set("a", a);
  layout.set("n", n);
  where_result_t result;
  testing::internal::CaptureStderr();
  EXPECT_EQ(where_condition(&result, nullptr, 0, filter), 3);
  where_put_failure(filter);
  return testing::internal::GetCapturedStderr();
}

// A failed evaluation is followed, on request, by a line that finds the
// record: the filter's file (when named), the record and its data file,
// and the operand that is no number, wherever it sits in the filter, and
// whatever an earlier evaluation failed on.
TEST(WhereCondition, FailureLineNamesTheRecordFieldAndValue) {
  Layout layout = standard_layout();
  qelta_t *q = layout.handle();
  char data_file[] = "in.dat";
  q->file_name = data_file;
  q->qelta_name = "in";
  q->record_cnt = 7;
  const std::string where =
      "] failed on record 7 of data file [in.dat] of [in]";
  const std::string long_value =
      std::string(30, '9') + "\t" + std::string(89, '9');
  const struct {
    const char *filter;
    std::string a, n;
    const char *file; // NULL: none named
    std::string line;
  } cases[] = {
      {"(> $a 5)", "x12", "", "f.flt",
       "(140): Filter in file [f.flt" + where +
           ": field [a] value [x12] is not a number.\n"},
      // The second operand, inside not, after an or's first false branch.
      {"(or (= $a x) (not (< 1 $n)))", "y", "1e", nullptr,
       "(140): Filter failed on record 7 of data file [in.dat] of [in]: "
       "field [n] value [1e] is not a number.\n"},
      // A counted value too long to convert: its own message first, the
      // value shown cut and escaped.
      {"(= $n 1)", "", long_value, "f.flt",
       "(132): Length of number [120] exceeded max length [23].\n"
       "(140): Filter in file [f.flt" +
           where + ": field [n] value [" + std::string(30, '9') + "\\t" +
           std::string(69, '9') + "... (120 bytes)] is not a number.\n"},
      {"(> abc 5)", "", "", "f.flt",
       "(140): Filter in file [f.flt" + where +
           ": constant [abc] is not a number.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filter);
    Compiled compiled(std::string("(where ") + c.filter + ")", q);
    ASSERT_EQ(compiled.rc, 0) << compiled.err;
    if (c.file != nullptr)
      where_set_file_name(compiled.filter, c.file);
    EXPECT_EQ(failure_lines(layout, compiled.filter, c.a, c.n), c.line);
  }
  // Each failure of one filter names its own operand, not one that an
  // earlier record could not convert.
  Compiled compiled("(where (or (< $a 1) (< $n 1)))", q);
  ASSERT_EQ(compiled.rc, 0) << compiled.err;
  const struct {
    const char *a, *n, *field;
  } records[] = {
      {"x", "5", "a"}, {"5", "y", "n"}, {"5", "z", "n"}, {"w", "5", "a"}};
  for (const auto &r : records) {
    const std::string value = r.field[0] == 'a' ? r.a : r.n;
    SCOPED_TRACE(value);
    EXPECT_EQ(failure_lines(layout, compiled.filter, r.a, r.n),
              "(140): Filter failed on record 7 of data file [in.dat] of "
              "[in]: field [" +
                  std::string(r.field) + "] value [" + value +
                  "] is not a number.\n");
  }
}

std::string nested_not(int levels, const char *inside) {
  std::string text = "(where ";
  for (int i = 0; i < levels; ++i)
    text += "(not ";
  text += inside;
  return text + std::string(levels + 1, ')');
}

TEST(WhereCondition, DeepestFilterTheReaderAcceptsCompilesAndRuns) {
  Layout layout = standard_layout();
  // The where list, then the nots, then the comparison: the reader's limit.
  Compiled compiled(nested_not(Sexpr_max_depth - 2, "(= $a 1)"),
                    layout.handle());
  ASSERT_EQ(compiled.rc, 0);
  where_result_t result = Where_result_false;
  layout.set("a", "1");
  ASSERT_EQ(where_condition(&result, nullptr, 0, compiled.filter), 0);
  EXPECT_EQ(result, Where_result_true); // an even number of nots

  sexpr_t *tree = nullptr;
  EXPECT_EQ(
      sexpr_parse(&tree, nested_not(Sexpr_max_depth - 1, "(= $a 1)").c_str()),
      Sexpr_too_deep);
}

// The deepest filters the reader allows are compiled, run, named when they
// fail and released on a stack far smaller than a level of recursion per
// list would take. Below the where list, each level is an and holding a
// comparison and an or, which holds a comparison that fails and the next
// level: every level is passed through to reach the innermost comparison.
TEST(WhereCondition, DeepestFiltersNeedNoDeepStack) {
  const auto deepest = [](const char *inside) {
    const int pairs = (Sexpr_max_depth - 2) / 2;
    std::string text = "(where ";
    for (int i = 0; i < pairs; ++i)
      text += "(and (= $a 1) (or (= $b 1) ";
    return text + inside + std::string(2 * pairs + 1, ')');
  };
  Layout layout = standard_layout();
  char data_file[] = "in.dat";
  layout.handle()->file_name = data_file;
  layout.handle()->qelta_name = "in";
  layout.set("a", "1");
  layout.set("b", "0");
  qelta_test::on_small_stack(64 * 1024, [&] {
    {
      Compiled compiled(deepest("(= $n 1)"), layout.handle());
      ASSERT_EQ(compiled.rc, 0) << compiled.err;
      const struct {
        const char *n;
        where_result_t result;
      } records[] = {{"1", Where_result_true}, {"0", Where_result_false}};
      for (const auto &r : records) {
        layout.set("n", r.n);
        where_result_t result = Where_result_false;
        EXPECT_EQ(where_condition(&result, nullptr, 0, compiled.filter), 0);
        EXPECT_EQ(result, r.result) << r.n;
      }
      EXPECT_EQ(failure_lines(layout, compiled.filter, "1", "x"),
                "(140): Filter failed on record 0 of data file [in.dat] of "
                "[in]: field [n] value [x] is not a number.\n");
    }
    Compiled unknown(deepest("(= $zz 1)"), layout.handle());
    EXPECT_EQ(unknown.rc, 2);
    EXPECT_EQ(unknown.err, "(58): Variable [ZZ] was not defined.\n");
  });
}

TEST(WhereError, TextsOfEveryCode) {
  EXPECT_STREQ(where_error(0), "no error");
  EXPECT_STREQ(where_error(1), "syntax error");
  EXPECT_STREQ(where_error(2), "unknown variable encountered");
  EXPECT_STREQ(where_error(3), "failed to convert ASCII value to number");
  EXPECT_STREQ(where_error(4), "failed to compile regular expression");
  EXPECT_STREQ(where_error(5), "hash algorithm inadequate for IN values");
  EXPECT_STREQ(where_error(6), "unknown error");
  errno = EACCES;
  EXPECT_STREQ(where_error(-1), std::strerror(EACCES));
}

TEST(WhereDebug, EvaluationExplainsItself) {
  Layout layout = standard_layout();
  Compiled compiled("(where (or (= $a 5) (= $a '5)))", layout.handle());
  layout.set("a", "5");
  where_result_t result = Where_result_false;
  testing::internal::CaptureStderr();
  debug_flag = 1;
  where_condition(&result, nullptr, 0, compiled.filter);
  debug_flag = 0;
  std::string err = testing::internal::GetCapturedStderr();
  // Keep the lines that are not trace lines.
  err = std::regex_replace(err, std::regex(".* started at .*\n"), "");
  err = std::regex_replace(err, std::regex("End .*\n"), "");
  EXPECT_EQ(err, "compared numeric values 5, 5\n"
                 "result = 0\n"
                 "Performed EQUAL operation.\n"
                 "Condition was true.\n"
                 "true\n"
                 "Performed OR operation.\n"
                 "Condition was true.\n");
}

// A filter file in a scratch directory.
class FilterFile : public testing::Test {
protected:
  const char *write(const std::string &text) {
    path_ = tmp_.write("filter", text);
    return path_.c_str();
  }
  qelta_test::TempDir tmp_{"where_test"};
  std::string path_;
};

TEST_F(FilterFile, CompilesWithCommentLines) {
  Layout layout = standard_layout();
  void *filter = nullptr;
  char errbuf[256];
  ASSERT_EQ(where_compile_file(&filter, errbuf, sizeof errbuf,
                               write("# keep x\n(where\n (in $a (x)))\n"),
                               layout.handle()),
            0);
  layout.set("a", "x");
  where_result_t result = Where_result_false;
  ASSERT_EQ(where_condition(&result, nullptr, 0, filter), 0);
  EXPECT_EQ(result, Where_result_true);
  where_free(filter);
}

// Every failure of a filter file names the file and the line where the
// failing expression begins, after the message of the fault itself; a
// line that ends with a carriage return is refused with its line.
TEST_F(FilterFile, FailuresNameTheFileAndLine) {
  Layout layout = standard_layout();
  const struct {
    std::string text;
    int rc;
    const char *errtext;
    std::string message; // before the line's
    unsigned long line;  // 0: none named
  } cases[] = {
      // What the reader refuses: its own text, and the line of the
      // expression it stopped in.
      {"(where (= $a 1)", 1, "syntax error--right parenthesis unexpected", "",
       1},
      {"# c\n(where\n (= $a 1) ", 1,
       "syntax error--unexpected end of expression", "", 2},
      {nested_not(Sexpr_max_depth, "(= $a 1)"), 1,
       "syntax error--lists nested more than 1000 levels deep", "", 1},
      {"()", 1, "syntax error", "", 0},
      {"# c\n(where\n  (and (= $a 1)\n       (= $a)))\n", 1, "syntax error",
       "(112): Binary operator requires two arguments.\n", 4},
      {"(where (or (= $a 1)\n  (not (= $zz 1))))", 2,
       "unknown variable encountered", "(58): Variable [ZZ] was not defined.\n",
       2},
      {"(where\n (and (= $a 1)))", 1, "syntax error",
       "(87): AND needs at least two conditions.\n", 2},
      {"(where\n (and (= $a 1)\n x))", 1, "syntax error",
       "(62): Missing a condition expression.\n", 2},
      {"\n(where)", 1, "syntax error",
       "(45): Missing a condition expression.\n", 2},
      {"(where\n (like $a [))", 4, "failed to compile regular expression",
       "(107): Failed to compile pattern [[], [" + regerror_text("[") + "].\n",
       2},
      // A tree that is no filter is refused silently but for its line.
      {"\n\n(wehre (= $a 1))", 1, "syntax error", "", 3},
      {"(where\r\n (= $a 1))\r\n", 1,
       "syntax error--a line ends with a carriage return",
       "(141): line 1 of file [*] ends with a carriage return; lines must end "
       "with a newline alone.\n",
       0},
      {"# a comment\r\n(where (= $a 1)\n)\r\n", 1,
       "syntax error--a line ends with a carriage return",
       "(141): line 3 of file [*] ends with a carriage return; lines must end "
       "with a newline alone.\n",
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    void *filter = &layout;
    char errbuf[256];
    testing::internal::CaptureStderr();
    EXPECT_EQ(where_compile_file(&filter, errbuf, sizeof errbuf, write(c.text),
                                 layout.handle()),
              c.rc);
    std::string want = c.message;
    if (const size_t star = want.find('*'); star != std::string::npos)
      want.replace(star, 1, path_);
    if (c.line != 0)
      want += "(143): The failing expression begins on line " +
              std::to_string(c.line) + " of filter file [" + path_ + "].\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    EXPECT_EQ(filter, nullptr);
    EXPECT_STREQ(errbuf, c.errtext);
  }
}

TEST_F(FilterFile, UnreadableFileGivesTheSystemsText) {
  Layout layout = standard_layout();
  void *filter = nullptr;
  char errbuf[256];
  const std::string missing = tmp_.path("missing");
  testing::internal::CaptureStderr();
  EXPECT_EQ(where_compile_file(&filter, errbuf, sizeof errbuf, missing.c_str(),
                               layout.handle()),
            1);
  char short_buf[8];
  EXPECT_EQ(where_compile_file(&filter, short_buf, sizeof short_buf,
                               missing.c_str(), layout.handle()),
            1);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(errbuf, std::strerror(ENOENT));
  EXPECT_EQ(std::string(short_buf), std::string(std::strerror(ENOENT), 7));
}

// The filter against a handle opened through the record-file library:
// binds found by name without regard to case, values read in place.
TEST(WhereRecordFile, FiltersTheRecordsOfAnOpenFile) {
  qelta_test::RecDir dir;
  dir.add_record_file("sales", {"ID", "Amount", "Name"}, "|", "10", "",
                      "sales.dat");
  dir.write("sales.dat", "1|5|smith\n2|7|jones\n3|5.0|smithson\n4|x5|s\n");
  dir.write("sales.flt", "# fives, and names with smith\n"
                         "(where (and (= $amount 5) (like $NAME smith)))\n");
  qelta_test::Cfg cfg;
  ASSERT_EQ(qelta_cfg(&cfg.cfg, "sales"), 0);
  qelta_t *qelta = qelta_read_open(&cfg.cfg, nullptr, 0, nullptr, 0, 4, 1);
  ASSERT_NE(qelta, nullptr);
  void *filter = nullptr;
  char errbuf[256];
  ASSERT_EQ(where_compile_file(&filter, errbuf, sizeof errbuf,
                               dir.path("sales.flt").c_str(), qelta),
            0)
      << errbuf;

  std::string kept;
  int rc = 0;
  while (qelta_read(qelta) == 0) {
    where_result_t result = Where_result_false;
    rc = where_condition(&result, errbuf, sizeof errbuf, filter);
    if (rc != 0)
      break;
    if (result == Where_result_true)
      kept += std::string(*qelta->bind[0].field_buffer,
                          *qelta->bind[0].field_length);
  }
  // The fourth amount is no number: the run stops there.
  EXPECT_EQ(rc, 3);
  EXPECT_EQ(kept, "13");
  where_free(filter);
  qelta_read_close(qelta);
}

} // namespace
