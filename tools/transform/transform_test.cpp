// The transformations of a record: each flag, the order of entries and the
// rule that every entry reads the value as read, the template's rules, the
// failures of a record, and the 1024-byte limits on both sides.
#include "testutil.h"

#include <string>
#include <vector>

#include "util/msg.h"

using namespace rectrans;

namespace {

using trans_test::load;
using trans_test::loaded;
using values = std::vector<std::string>;

struct outcome {
  int rc = 0;
  std::string err;
  values out; // a, b, c, x
  unsigned short failed = 9999;  // the failing entry's index
  unsigned long failed_line = 0; // and its control-file line
};

// Loads control, binds it to the record fields a, b, c -> a, b, c, x and
// transforms one record of the input values a, b, c.
outcome transform(const std::string &control, const values &in) {
  qelta_test::TempDir dir;
  const loaded l = load(dir, control);
  EXPECT_EQ(l.rc, 0) << l.err;
  trans_test::record rec;
  EXPECT_EQ(rec.bind(l.tbl, l.cnt), 0);
  rec.read(in);
  outcome o;
  o.err = stderr_of([&] { o.rc = process_trnsfrm(l.tbl, l.cnt, &o.failed); });
  o.out = rec.written();
  if (o.rc != 0)
    o.failed_line = l.tbl[o.failed].control_line;
  return o;
}

// A failed record names the entry that failed, by its index and line.
TEST(ProcessTrnsfrm, NamesTheEntryThatFailed) {
  const outcome o = transform(
      "a:R:x:y:\n# S fails\nb:S:v:" + std::string(600, 'w') + ":\nc:R:z:y:\n",
      {"x", "vv", "z"});
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.failed, 1);
  EXPECT_EQ(o.failed_line, 3u);
}

TEST(ProcessTrnsfrm, RewritesFieldsByEachFlag) {
  const struct {
    const char *control;
    values in;
    values out;
  } cases[] = {
      // E and B replace the first match only.
      {"a:E:o+:0:\n", {"foo boo"}, {"f0 boo", "", "", ""}},
      {"a:B:o+:0:\n", {"foo o+"}, {"foo 0", "", "", ""}},
      {"a:B:\\(o\\)\\1:0:\n", {"foo"}, {"f0", "", "", ""}},
      {"a:E:z:0:\n", {"foo"}, {"foo", "", "", ""}}, // no match: unchanged
      // Groups, referenced in any order and more than once.
      {"a:E:([a-z]+)-([a-z]+):\\2+\\1=\\2:\n", {"<ab-cd>"},
       {"<cd+ab=cd>", "", "", ""}},
      // R: an exactly equal value, bytes compared with their case.
      {"a:R:Foo:bar:\n", {"Foo"}, {"bar", "", "", ""}},
      {"a:R:Foo:bar:\n", {"foo"}, {"foo", "", "", ""}},
      {"a:R:Foo:bar:\n", {"Foo "}, {"Foo ", "", "", ""}},
      {"a:R::empty:\n", {""}, {"empty", "", "", ""}},
      // S: every occurrence, left to right, the inserted text not searched.
      {"a:S:aa:a:\n", {"aaaa"}, {"aa", "", "", ""}},
      {"a:S:a:aa:\n", {"aa"}, {"aaaa", "", "", ""}},
      {"a:S::X:\n", {"abc"}, {"abc", "", "", ""}},
      // Field 5 names another output field; the input field keeps its value.
      {"b:S:z:y:x\n", {"1", "two"}, {"1", "two", "", "two"}},
      {"b:R:two:2:A\n", {"1", "two"}, {"2", "two", "", ""}},
      // Every entry reads the input as read; the last that applies wins.
      {"a:E:o:0:\na:E:f:F:\n", {"foo"}, {"Foo", "", "", ""}},
      {"a:E:f:F:\na:E:z:Z:\n", {"foo"}, {"Foo", "", "", ""}},
      {"a:E:o:0:\nb:R:1:one:a\n", {"foo", "1"}, {"one", "1", "", ""}},
      {"a:E:o:0:\nb:R:2:two:a\n", {"foo", "1"}, {"f0o", "1", "", ""}},
      {"a:S:o:0:\na:R:foo:bar:\n", {"foo"}, {"bar", "", "", ""}},
      {"a:R:foo:bar:\na:S:z:Z:\n", {"foo"}, {"foo", "", "", ""}}, // S always
      // S, B and E take a value up to its first NUL; R compares it all.
      {"a:S:b:B:\n", {std::string("ab\0cd", 5)}, {"aB", "", "", ""}},
      {"a:E:b:B:\n", {std::string("ab\0cb", 5)}, {"aB", "", "", ""}},
      {"a:E:c:C:\n", {std::string("ab\0cd", 5)},
       {std::string("ab\0cd", 5), "", "", ""}},
      {"a:R:ab:X:\n", {std::string("ab\0cd", 5)},
       {std::string("ab\0cd", 5), "", "", ""}},
  };
  for (const auto &c : cases) {
    const outcome o = transform(c.control, c.in);
    EXPECT_EQ(o.rc, 0) << c.control << o.err;
    EXPECT_EQ(o.err, "") << c.control;
    EXPECT_EQ(o.out, c.out) << c.control;
  }
}

// The template is expanded group by group, each reference replaced as text.
TEST(ProcessTrnsfrm, ExpandsTemplatesReferenceByReference) {
  const std::string ten = "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)";
  const struct {
    std::string control;
    std::string in, out;
  } cases[] = {
      // "\1" is also the start of "\10".
      {"a:E:" + ten + ":\\10:\n", "abcdefghij", "a0"},
      // Text put in for group 1 is searched for the later references.
      {"a:E:(..)(y):<\\1>:\n", "\\2y", "<y>"},
      // "\0" and numbers above the group count stay as written.
      {"a:E:(o):[\\0\\2]:\n", "fob", "f[\\0\\2]b"},
      // A reference with nothing to refer to stays too.
      {"a:E:o:\\1:\n", "fob", "f\\1b"},
  };
  for (const auto &c : cases) {
    const outcome o = transform(c.control, {c.in});
    EXPECT_EQ(o.rc, 0) << c.control << o.err;
    EXPECT_EQ(o.out[0], c.out) << c.control;
  }
}

TEST(ProcessTrnsfrm, FailsTheRecordOnEmptyOrAbsentMatches) {
  const std::string bad = "(158): regexec() failed to assign regmatch_t "
                          "properly.\n";
  const struct {
    const char *control;
    const char *in;
  } cases[] = {
      {"a:E:a(b)?c:X:\n", "ac"},  // a group outside the match
      {"a:E:a(b*)c:X:\n", "ac"},  // an empty group, not referenced
      {"a:E:a(b*)c:\\1:\n", "ac"},
      {"a:E:x*:X:\n", "abc"},     // an empty whole match
      {"a:S:a:b:\na:E:^:X:\n", "abc"}, // after an entry that applied
  };
  for (const auto &c : cases) {
    const outcome o = transform(c.control, {c.in});
    EXPECT_EQ(o.rc, -1) << c.control;
    EXPECT_EQ(o.err, bad) << c.control;
  }
}

// Each limit from both sides; a value of n bytes is n letters.
TEST(ProcessTrnsfrm, KeepsResultsWithin1024Bytes) {
  const std::string k1022(1022, 'r'), k1023(1023, 'r');
  const std::string v1023(1023, 'v'), v1024(1024, 'v');
  const std::string too_long_s =
      "(62): Input field length (1024) is longer than maximum (1024).\n";
  const std::string too_long_r =
      "(82): Replacement string length is greater than 1024.\n";
  const std::string too_long_result =
      "(129): Result length is longer than 1024.\n";
  const struct {
    std::string control;
    std::string in;
    int rc;
    std::string err;
    std::string out;
  } cases[] = {
      // S input: at most 1023 bytes, matched or not.
      {"a:S:v:w:\n", v1023, 0, "", std::string(1023, 'w')},
      {"a:S:z:w:\n", v1024, -1, too_long_s, v1024},
      // S result: at most 1023 bytes.
      {"a:S:q:ww:\n", "q" + std::string(1021, 'v'), 0, "",
       "ww" + std::string(1021, 'v')},
      {"a:S:q:ww:\n", "q" + std::string(1022, 'v'), -1,
       "(68): Substitution of [q] with [ww] would exceed maximum string size "
       "1024.\n",
       "q" + std::string(1022, 'v')},
      // Replacement: at most 1022 bytes, tested only on a match.
      {"a:E:x:" + k1022 + ":\n", "x", 0, "", k1022},
      {"a:E:x:" + k1023 + ":\n", "x", -1, too_long_r, "x"},
      {"a:E:x:" + k1023 + ":\n", "y", 0, "", "y"},
      // Result: before + template + after, at most 1023 bytes.
      {"a:E:x:" + k1022 + ":\n", "x" + std::string(1, 'v'), 0, "", k1022 + "v"},
      {"a:E:x:" + k1022 + ":\n", "vxv", -1, too_long_result, "vxv"},
      // An expanded template over 1023 bytes.
      {"a:E:(v+):\\1\\1:\n", std::string(600, 'v'), -1,
       "(68): Substitution of [\\1] with [" + std::string(100, 'v') +
           "... (600 bytes)] would exceed maximum string size 1024.\n",
       std::string(600, 'v')},
  };
  for (const auto &c : cases) {
    const outcome o = transform(c.control, {c.in});
    EXPECT_EQ(o.rc, c.rc) << c.control.substr(0, 20);
    EXPECT_EQ(o.err, c.err) << c.control.substr(0, 20);
    EXPECT_EQ(o.out[0], c.out) << c.control.substr(0, 20);
  }
}

// A group longer than any result is never copied: it fails the record
// only where the template refers to it.
TEST(ProcessTrnsfrm, LongGroupsFailOnlyWhereReferenced) {
  const std::string group(5000, 'g');
  const outcome unused = transform("a:E:(g+)(-):<\\2>:\n", {group + "-"});
  EXPECT_EQ(unused.rc, 0) << unused.err;
  EXPECT_EQ(unused.out[0], "<->");
  const outcome used = transform("a:E:(g+):<\\1>:\n", {group});
  EXPECT_EQ(used.rc, -1);
  EXPECT_EQ(used.err, "(68): Substitution of [\\1] with [" +
                          group.substr(0, 100) +
                          "... (5000 bytes)] would exceed maximum string "
                          "size 1024.\n");
}

TEST(ProcessTrnsfrm, TracesMatchesAndMissesUnderDebug) {
  qelta_test::TempDir dir;
  const loaded l = load(dir, "a:E:o:0:b\n");
  ASSERT_EQ(l.rc, 0);
  trans_test::record rec;
  ASSERT_EQ(rec.bind(l.tbl, l.cnt), 0);
  debug_flag = 1;
  std::string err;
  for (const char *value : {"foo", "bar"}) {
    rec.read({value});
    err += stderr_of([&] {
      EXPECT_EQ(trnsfrm_regex(rec.out_bind(1)->field_buffer,
                              rec.out_bind(1)->field_length, value, 3, l.tbl),
                0);
    });
  }
  debug_flag = 0;
  EXPECT_EQ(masked(err),
            "trnsfrm_regex() started at MM/DD/YY hh:mm:ss\n"
            "Field [a], [b]: replacing [foo] with [f0o].\n"
            "End trnsfrm_regex() returning 0 at MM/DD/YY hh:mm:ss\n"
            "trnsfrm_regex() started at MM/DD/YY hh:mm:ss\n"
            "Field [a]: value [bar] did not match [o].\n"
            "End trnsfrm_regex() returning 0 at MM/DD/YY hh:mm:ss\n");
}

TEST(CheckRegmatch, AcceptsOnlyANonEmptySpanInsideTheValue) {
  const struct {
    regoff_t start, end;
    size_t length;
    int rc;
  } cases[] = {
      {0, 1, 1, 0},  {2, 5, 5, 0}, {-1, -1, 5, -1}, {0, 0, 5, -1},
      {3, 2, 5, -1}, {4, 6, 5, -1},
  };
  for (const auto &c : cases) {
    int rc = 0;
    const std::string err =
        stderr_of([&] { rc = check_regmatch(c.start, c.end, c.length); });
    EXPECT_EQ(rc, c.rc) << c.start << " " << c.end;
    EXPECT_EQ(err.empty(), c.rc == 0);
  }
}

} // namespace
