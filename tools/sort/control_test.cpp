// The control file: a complete file walked into the control records, and
// a table of malformed files with the message each one gives.
#include "recsort.h"
#include "util/test_support.h"
#include <gtest/gtest.h>

#include <string>

#include "util/msg.h"

using namespace recsort;

namespace {

using qelta_test::CfgPathDir;

// Collects every output of one assign_control_information call plus the stderr it wrote. Fields
// start at values the tests can see either overwritten or left alone; for example, algorithm
// starts at 'Q' unless load is given another letter.
struct control {
  order_by_t *keys = nullptr;
  unsigned short key_cnt = 0;
  sm_qelta_t *sort = nullptr;
  unsigned short sort_cnt = 0;
  // The algorithm letter is both input and output. EverySection passes 'H' and sees it replaced by
  // 'M'. DefaultsAndOverrides passes 'S' and sees it kept because there is no algorithm item.
  char algorithm = 'Q';
  sm_qelta_t *merge = nullptr;
  unsigned short merge_cnt = 0;
  output_t output{};
  // 0 after a successful parse; every malformed file checked in Errors and CountLimits gives -1.
  int rc = 0;
  std::string err;
};

// err with the control file's temporary path shown as "*".
std::string without_path(std::string err) {
  // Each "[/" opens a bracketed absolute path. The text between that '[' and the next ']' becomes
  // "*", so "file [/tmp/d/ctl]" reads "file [*]". The replacement removes the "[/", so each pass
  // finds the next path and the loop ends when none is left.
  for (size_t file; (file = err.find("[/")) != std::string::npos;)
    err.replace(file + 1, err.find(']', file) - file - 1, "*");
  return err;
}

// The line that follows the messages of a failing tuple of one line.
const std::string first_line_note =
    "(161): That tuple begins on line 1 of control file [*].\n";

// Writes the text to a file named "ctl" inside dir, parses it with stderr captured, and returns
// all results by value. The default 'Q' is the letter the caller would pass when no algorithm was
// chosen on the command line.
control load(const std::string &text, char algorithm = 'Q') {
  CfgPathDir dir;
  const std::string file = dir.write("ctl", text);
  control c;
  c.algorithm = algorithm;
  // Capturing stderr lets the tests compare messages exactly. When debug_flag is set, the trace
  // lines land here too (DebugTrace).
  c.err = stderr_of([&] {
    c.rc = assign_control_information(&c.keys, &c.key_cnt, &c.sort, &c.sort_cnt,
                                      &c.algorithm, &c.merge, &c.merge_cnt,
                                      &c.output, file.c_str());
  });
  return c;
}

// A minimal OUTPUT section. A file without one is refused (message 110), so tests of other
// sections append it.
const char out[] = "(output (qelta sorted))";

// One file that uses every section and attribute at least once. The leading "# comment line" shows
// that comment lines before the list are skipped.
TEST(ControlFile, EverySection) {
  const control c =
      load("# comment line\n"
           "((order-by (amount descending numeric) (name))\n"
           " (sort (qelta daily (tag (%d day1)) (where (= $type X))\n"
           "                    (blocks-per-buffer 8) (buffer-count 3))\n"
           "       (qelta weekly (TAG (%w w1) (%x x1)) (tag (%y y1)))\n"
           "       (algorithm merge-sort))\n"
           " (merge (qelta old))\n"
           " (output (qelta sorted (open-mode APPEND) (tag (%o o1))\n"
           "                (blocks-per-buffer 0))))\n",
           'H');
  // ASSERT stops the test before the tables are indexed if parsing failed; streaming err shows the
  // parser's messages.
  ASSERT_EQ(c.rc, 0) << c.err;
  EXPECT_EQ(c.err, "");
  // Keys come in file order. "descending" maps to 'D' and "numeric" to 'N', while a key with no
  // attributes, like (name), gets 'A' for both direction and value type.
  ASSERT_EQ(c.key_cnt, 2);
  EXPECT_STREQ(c.keys[0].field_name, "amount");
  EXPECT_EQ(c.keys[0].ascend_descend, 'D');
  EXPECT_EQ(c.keys[0].value_type, 'N');
  EXPECT_STREQ(c.keys[1].field_name, "name");
  EXPECT_EQ(c.keys[1].ascend_descend, 'A');
  EXPECT_EQ(c.keys[1].value_type, 'A');

  // Both (qelta ...) items of the sort section become entries, in order; the (algorithm ...) item
  // is not counted.
  ASSERT_EQ(c.sort_cnt, 2);
  const sm_qelta_t &daily = c.sort[0];
  EXPECT_STREQ(daily.qelta_name, "daily");
  ASSERT_EQ(daily.tag_cnt, 1);
  EXPECT_STREQ(daily.tag_tbl[0].tag, "%d");
  EXPECT_STREQ(daily.tag_tbl[0].value, "day1");
  EXPECT_EQ(daily.blocks_per_buffer_cnt, 8);
  EXPECT_EQ(daily.buffer_cnt, 3);
  ASSERT_NE(daily.where_sexpr, nullptr);
  // where_sexpr holds the whole (where ...) list, so its first element is the atom "where", not
  // the condition.
  EXPECT_STREQ(static_cast<char *>(daily.where_sexpr->car.value), "where");
  const sm_qelta_t &weekly = c.sort[1];
  // Both (TAG ...) and (tag ...) items add tags, so the upper-case name is accepted for this
  // attribute.
  ASSERT_EQ(weekly.tag_cnt, 3); // tags of every (tag ...) in order
  EXPECT_STREQ(weekly.tag_tbl[2].value, "y1");
  // weekly sets neither blocks-per-buffer nor buffer-count, so these are the sort entry defaults,
  // 2 and 1; daily's 8 and 3 replace them.
  EXPECT_EQ(weekly.blocks_per_buffer_cnt, 2);
  EXPECT_EQ(weekly.buffer_cnt, 1);
  EXPECT_EQ(weekly.where_sexpr, nullptr);
  // (algorithm merge-sort) replaced the 'H' passed to load with 'M'.
  EXPECT_EQ(c.algorithm, 'M');

  ASSERT_EQ(c.merge_cnt, 1);
  EXPECT_STREQ(c.merge[0].qelta_name, "old");

  EXPECT_STREQ(c.output.qelta_name, "sorted");
  // "APPEND" is accepted in upper case, while Errors shows "update" refused with message 52.
  EXPECT_EQ(c.output.qelta_open_mode, Qelta_append);
  ASSERT_EQ(c.output.tag_cnt, 1);
  EXPECT_STREQ(c.output.tag_tbl[0].tag, "%o");
  // An explicit 0 is kept; it is not replaced by the default of 2 seen in DefaultsAndOverrides.
  EXPECT_EQ(c.output.blocks_per_buffer_cnt, 0);
  EXPECT_EQ(c.output.buffer_cnt, 1);
}

// A key whose attributes contradict each other, with no sort or merge section, checks which
// settings win and which defaults fill the gaps.
TEST(ControlFile, DefaultsAndOverrides) {
  const control c = load(std::string("((order-by (a descending ascending "
                                     "numeric ascii)) ") +
                             out + ")",
                         'S');
  ASSERT_EQ(c.rc, 0) << c.err;
  // Attributes are applied left to right, each overwriting the last. "descending ascending" ends
  // at 'A', and "numeric ascii" ends at 'A'.
  EXPECT_EQ(c.keys[0].ascend_descend, 'A'); // the last attribute wins
  EXPECT_EQ(c.keys[0].value_type, 'A');
  EXPECT_EQ(c.sort_cnt, 0);
  EXPECT_EQ(c.merge_cnt, 0);
  // There is no sort section at all, so nothing replaces the 'S' passed in.
  EXPECT_EQ(c.algorithm, 'S'); // -a's letter stays without algorithm item
  // With no open-mode the output truncates, and with no blocks-per-buffer it gets 2.
  EXPECT_EQ(c.output.qelta_open_mode, Qelta_trunc);
  EXPECT_EQ(c.output.blocks_per_buffer_cnt, 2);
}

// A null path is no error. The call returns 0 and still resets its outputs: key_cnt goes from 3 to
// 0, qelta_name from "x" to null, and buffer_cnt is set to 1.
TEST(ControlFile, NoFileSetsTheDefaults) {
  control c;
  c.key_cnt = 3;
  // The const_cast only satisfies the char * field; the test checks that the pointer is cleared
  // and never writes through it.
  c.output.qelta_name = const_cast<char *>("x");
  EXPECT_EQ(assign_control_information(&c.keys, &c.key_cnt, &c.sort,
                                       &c.sort_cnt, &c.algorithm, &c.merge,
                                       &c.merge_cnt, &c.output, nullptr),
            0);
  EXPECT_EQ(c.key_cnt, 0);
  EXPECT_EQ(c.output.qelta_name, nullptr);
  EXPECT_EQ(c.output.buffer_cnt, 1);
}

TEST(ControlFile, Errors) {
  // A valid ORDER-BY tuple put first, so that the failing section is tuple 2; cases without it
  // fail in tuple 1.
  const std::string k = "(order-by (a)) ";
  const struct {
    std::string text;
    std::string err;
  } cases[] = {
      {"(a", "(74): failed to load s-expression from file [*]: [syntax "
             "error--did not find termination character]\n"
             "(162): That is line 1 of control file [*].\n"},
      {"((output (qelta x))) (merge (qelta m))",
       "(164): syntax error in control file [*]: text after the closing "
       "parenthesis of its list: [(merge (qelta m))]\n"
       "(162): That is line 1 of control file [*].\n"},
      {"(x)", "(92): syntax error in tuple 1: expected a list\n"},
      {"atom ", "(92): syntax error in tuple 1: expected a list\n"},
      {"(() " + std::string(out) + ")",
       "(57): syntax error in tuple 1: empty tuple\n"},
      {"(((a)))", "(59): syntax error in tuple 1: expected a string\n"},
      {"((order-by))", "(68): syntax error in tuple 1: null list\n"},
      {"((ORDER-BY (a)))", "(141): syntax error in tuple 1: unknown section\n"},
      {"(" + k + k + ")",
       "(75): More than one ORDER-BY configuration found.\n"},
      {"((sort (qelta a)) (sort (qelta b)))",
       "(92): More than one SORT configuration found.\n"},
      {"((merge (qelta a)) (merge (qelta b)))",
       "(109): More than one MERGE configuration found.\n"},
      {"(" + std::string(out) + out + ")",
       "(126): More than one OUTPUT configuration found.\n"},
      {"((order-by a))", "(62): syntax error in tuple 1: expected a list\n"},
      {"((order-by ()))", "(66): syntax error in tuple 1: empty key\n"},
      {"((order-by ((a))))",
       "(69): syntax error in tuple 1: expected a string\n"},
      {"((order-by (a (x))))",
       "(46): syntax error in tuple 1: expected a string\n"},
      {"((order-by (a Descending)))",
       "(54): syntax error in tuple 1: expected [ascending|decending] or "
       "[ascii|numeric|high-value-null]\n"},
      {"(" + k + "(sort x))",
       "(58): syntax error in tuple 2: expected a list\n"},
      {"(" + k + "(sort ()))", "(61): syntax error in tuple 2: empty item\n"},
      {"(" + k + "(sort ((q) a)))",
       "(65): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(sort (qelta)))",
       "(80): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(sort (qelta (a))))",
       "(80): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(sort (qelta a b)))",
       "(43): syntax error in tuple 2: expected a list\n"},
      {"(" + k + "(sort (qelta a ())))",
       "(39): syntax error in tuple 2: empty attribute\n"},
      {"(" + k + "(sort (qelta a ((x)))))",
       "(44): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(sort (qelta a (colour red))))",
       "(140): syntax error in tuple 2: unknown attribute [colour]\n"},
      {"(" + k + "(sort (qelta a (tag))))",
       "(41): syntax error in tuple 2: expected tag pairs\n"},
      {"(" + k + "(sort (qelta a (tag x))))",
       "(48): syntax error in tuple 2: expected a list\n"},
      {"(" + k + "(sort (qelta a (tag ()))))",
       "(51): syntax error in tuple 2: empty tag pair\n"},
      {"(" + k + "(sort (qelta a (tag ((x) y)))))",
       "(54): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(sort (qelta a (tag (%d)))))",
       "(74): syntax error in tuple 2: expected tag to have two values\n"},
      {"(" + k + "(sort (qelta a (tag (%d a b)))))",
       "(88): syntax error in tuple 2: expected tag to have two values\n"},
      {"(" + k + "(sort (qelta a (tag (%d (x))))))",
       "(80): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(sort (qelta a (blocks-per-buffer))))",
       "(40): syntax error in tuple 2: expected a value\n"},
      {"(" + k + "(sort (qelta a (buffer-count (1)))))",
       "(45): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(sort (qelta a (blocks-per-buffer 65536))))",
       "(54): syntax error in tuple 2: expected ushort value\n"},
      {"(" + k + "(sort (qelta a (blocks-per-buffer 12x))))",
       "(54): syntax error in tuple 2: expected ushort value\n"},
      {"(" + k + "(sort (qelta a (blocks-per-buffer -1))))",
       "(54): syntax error in tuple 2: expected ushort value\n"},
      {"(" + k + "(sort (qelta a (blocks-per-buffer \"\"))))",
       "(54): syntax error in tuple 2: expected ushort value\n"},
      {"(" + k + "(sort (algorithm (x))))",
       "(80): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(sort (algorithm bubble-sort)))",
       "(78): syntax error in tuple 2: unknown algorithm\n"},
      {"(" + k + "(sort (algorithm quick-sort x)))",
       "(63): syntax error in tuple 2: extra argument found for "
       "algorithm\n"},
      // Nothing that the grammar does not read passes.
      {"(" + k + "(sort (qelta in) (where (= $a 1))))",
       "(165): syntax error in tuple 2: unexpected element [(where (= $a "
       "1))] on line 1; expected (qelta NAME ...) or (algorithm NAME), in "
       "lower case\n"},
      {"(" + k + "(sort (qelta in) (wehre x)))",
       "(165): syntax error in tuple 2: unexpected element [(wehre x)] on "
       "line 1; expected (qelta NAME ...) or (algorithm NAME), in lower "
       "case\n"},
      {"(" + k + "(sort (QELTA in)))",
       "(165): syntax error in tuple 2: unexpected element [(QELTA in)] on "
       "line 1; expected (qelta NAME ...) or (algorithm NAME), in lower "
       "case\n"},
      {"(" + k + "(merge (algorithm heap-sort) (qelta old)))",
       "(166): syntax error in tuple 2: unexpected element [(algorithm "
       "heap-sort)] on line 1; expected (qelta NAME ...), in lower case\n"},
      {"(" + k + "(sort (qelta a (where (= $a 1) (= $b \"x y\")))))",
       "(168): syntax error in tuple 2: unexpected element [(= $b \"x "
       "y\")] on line 1; expected one condition\n"},
      {"(" + k + "(sort (qelta a (blocks-per-buffer 4 5))))",
       "(169): syntax error in tuple 2: unexpected element [5] on line 1; "
       "expected one value\n"},
      {"(" + k + "(output x))",
       "(45): syntax error in tuple 2: expected a list\n"},
      {"(" + k + "(output ()))", "(48): syntax error in tuple 2: empty item\n"},
      {"(" + k + "(output ((a) b)))",
       "(52): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(output (qelta)))",
       "(67): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(output (file x)))",
       "(76): syntax error in tuple 2: expected qelta literal\n"},
      {"(" + k + "(output (QELTA x y)))",
       "(43): syntax error in tuple 2: expected a list\n"},
      {"(" + k + "(output (qelta x ())))",
       "(39): syntax error in tuple 2: empty attribute\n"},
      {"(" + k + "(output (qelta x ((a)))))",
       "(43): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(output (qelta x (where (= $a 1)))))",
       "(143): syntax error in tuple 2: unknown attribute [where]\n"},
      {"(" + k + "(output (qelta x (open-mode))))",
       "(38): syntax error in tuple 2: expected a value\n"},
      {"(" + k + "(output (qelta x (open-mode (a)))))",
       "(42): syntax error in tuple 2: expected a string\n"},
      {"(" + k + "(output (qelta x (open-mode update))))",
       "(52): syntax error in tuple 2: expected open-mode to be truncate or "
       "append\n"},
      {"(" + k + "(output (qelta x (open-mode append truncate))))",
       "(170): syntax error in tuple 2: unexpected element [truncate] on "
       "line 1; expected one value\n"},
      {"(" + k + "(output (qelta x) (where (= $a 1))))",
       "(167): syntax error in tuple 2: unexpected element [(where (= $a "
       "1))] on line 1; expected one (qelta NAME ...) item\n"},
      // Without an output the run would have nowhere to write.
      {"(" + k + "(sort (qelta a)))",
       "(110): No OUTPUT configuration found in control file [*].\n"},
      {"()", "(110): No OUTPUT configuration found in control file [*].\n"},
  };
  // Every case must fail with -1 and print exactly the expected messages once the path is masked.
  for (const auto &c : cases) {
    const control got = load(c.text);
    EXPECT_EQ(got.rc, -1) << c.text;
    // A tuple's messages are followed by the line it begins on.
    std::string want = c.err;
    if (want.find("file [*]") == std::string::npos)
      want += first_line_note;
    EXPECT_EQ(without_path(got.err), want) << c.text;
  }
}

// Counts are unsigned shorts: the item that would pass 65535 is refused.
TEST(ControlFile, CountLimits) {
  // Builds 65536 keys and 65536 tags, one more than an unsigned short count can hold.
  std::string keys = "((order-by";
  std::string tags = "(sort (qelta a (tag";
  for (int i = 0; i < 65536; i++) {
    keys += " (k)";
    tags += " (%t v)";
  }
  // The 65536th key is refused with message 56 in tuple 1, so the count never wraps to 0.
  control c = load(keys + ")" + out + ")");
  EXPECT_EQ(c.rc, -1);
  EXPECT_EQ(without_path(c.err),
            "(56): syntax error in tuple 1: more than 65535 keys\n" +
                first_line_note);
  // The ")))" closes the tag, qelta and sort lists, so the tag overflow is reported in tuple 2.
  c = load("((order-by (k)) " + tags + ")))" + out + ")");
  EXPECT_EQ(c.rc, -1);
  EXPECT_EQ(without_path(c.err),
            "(58): syntax error in tuple 2: more than 65535 tags\n" +
                first_line_note);

  std::string entries = "((order-by (k)) (merge";
  for (int i = 0; i < 65535; i++)
    entries += " (qelta m)";
  c = load(entries + ")" + out + ")");
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.merge_cnt, 65535);
  // The 65536th entry is refused with message 132.
  c = load(entries + " (qelta m))" + out + ")");
  EXPECT_EQ(c.rc, -1);
  EXPECT_EQ(without_path(c.err),
            "(132): syntax error in tuple 2: more than 65535 qelta entries\n" +
                first_line_note);
}

// A -m qelta name and a MERGE section cannot both be used. Either one alone, a name with a count
// of 0 or no name with a count of 2, returns 0.
TEST(ControlFile, MergeFromTwoSourcesIsRefused) {
  EXPECT_EQ(check_merge_sources("old", 0), 0);
  EXPECT_EQ(check_merge_sources(nullptr, 2), 0);
  int rc = 0;
  const std::string err =
      stderr_of([&] { rc = check_merge_sources("old", 1); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(146): Cannot merge -m qelta [old] with a control file "
                 "that has a MERGE configuration.\n");
}

// A file whose sort and merge sections hold no (qelta ...) item reads
// nothing, unless -m names a file to merge.
TEST(ControlFile, AFileWithoutAnInputIsRefused) {
  // Any one source of input is enough: a sort entry, a merge entry, or a -m name.
  EXPECT_EQ(check_control_inputs("c.ctl", 1, 0, nullptr), 0);
  EXPECT_EQ(check_control_inputs("c.ctl", 0, 1, nullptr), 0);
  EXPECT_EQ(check_control_inputs("c.ctl", 0, 0, "old"), 0);
  // A sort section holding only an algorithm item parses with rc 0 but leaves sort_cnt at 0, which
  // check_control_inputs then refuses.
  const control c = load(std::string("((order-by (a)) (sort (algorithm "
                                     "heap-sort)) ") +
                         out + ")");
  ASSERT_EQ(c.rc, 0) << c.err;
  int rc = 0;
  const std::string err = stderr_of([&] {
    rc = check_control_inputs("c.ctl", c.sort_cnt, c.merge_cnt, nullptr);
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(150): No input found in control file [c.ctl]: neither its "
                 "SORT nor its MERGE section holds a (qelta NAME ...) item, "
                 "written in lower case.\n");
}

TEST(ControlFile, DebugTrace) {
  // debug_flag is global and is cleared right after this one load, so the other tests compare
  // stderr without trace lines.
  debug_flag = 1;
  const control c = load(std::string("((order-by (a numeric)) (sort (qelta "
                                     "in (blocks-per-buffer 4))) ") +
                         out + ")");
  debug_flag = 0;
  EXPECT_EQ(c.rc, 0);
  // Each line is searched as a substring, because other trace lines come between them. The last
  // check stops at "at ", so the text after it is not compared.
  for (const char *line :
       {"found field [a]\n", "value_type = [N]\n", "section [qelta]\n",
        "attribute [in]\n", "found qelta [in]\n", "ushort value [4]\n",
        "End assign_control_information() returning 0 at "})
    EXPECT_NE(c.err.find(line), std::string::npos) << line;
}

} // namespace
