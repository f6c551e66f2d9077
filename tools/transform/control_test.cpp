// The control file: what an entry loads into, every refused entry with
// its message (a line of the wrong shape included), the limits on entries
// and subexpressions, and binding the entries by field name.
#include "testutil.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "util/msg.h"

using namespace rectrans;

namespace {

using trans_test::load;
using trans_test::loaded;

// Loads six lines: a comment and a blank line give no entry, so four entries come back in file
// order, each checked by what load_entry copied or derived from its five fields.
TEST(LoadControlFile, LoadsEntriesInFileOrder) {
  qelta_test::TempDir dir;
  const loaded l = load(dir, "# name changes\n"
                             "\n"
                             "name:e:(a)(b):[\\2\\1]:\n"
                             "id:B:x\\:y:z:key\n"
                             " code :r:A:B: Out \n"
                             "c:S:::\n");
  ASSERT_EQ(l.rc, 0) << l.err;
  EXPECT_EQ(l.err, "");
  ASSERT_EQ(l.cnt, 4);
  const trnsfrm_t &e = l.tbl[0];
  EXPECT_STREQ(e.input_field_name, "name");
  EXPECT_EQ(e.output_field_name, e.input_field_name); // empty field 5
  // The file wrote a lowercase e; load_entry upper-cases the flag before the switch, so it is
  // accepted as an extended expression.
  EXPECT_EQ(e.search_flag, 'E');
  EXPECT_STREQ(e.search, "(a)(b)");
  // The replacement is copied byte for byte: the six bytes are '[', '\', '2', '\', '1' and ']', so
  // replacement_len is 6.
  EXPECT_STREQ(e.replacement, "[\\2\\1]"); // backslashes kept
  EXPECT_EQ(e.replacement_len, 6u);
  ASSERT_NE(e.regex, nullptr);
  // Two groups give re_nsub 2, so compile_search allocated a match array of 2 + 1 = 3 elements.
  EXPECT_EQ(e.regex->re_nsub, 2u);
  EXPECT_NE(e.regmatch, nullptr);
  // Loading never binds: the entry was zero-filled, and only assign_bind sets the binds.
  EXPECT_EQ(e.input_field_bind, nullptr);

  const trnsfrm_t &b = l.tbl[1];
  EXPECT_EQ(b.search_flag, 'B');
  EXPECT_STREQ(b.search, "x:y"); // the escape before ':' removed
  EXPECT_STREQ(b.output_field_name, "key");
  regmatch_t m;
  // The compiled pattern matches the text "x:y", so the colon reached the expression as a literal
  // character.
  EXPECT_EQ(regexec(b.regex, "x:y", 1, &m, 0), 0);

  const trnsfrm_t &r = l.tbl[2];
  // R is accepted without compiling, so regex and regmatch keep the nulls from the zero fill.
  EXPECT_EQ(r.search_flag, 'R');
  EXPECT_STREQ(r.input_field_name, " code "); // blanks are data
  EXPECT_STREQ(r.output_field_name, " Out ");
  EXPECT_EQ(r.regex, nullptr);
  EXPECT_EQ(r.regmatch, nullptr);

  const trnsfrm_t &s = l.tbl[3];
  // All three middle fields are empty and field 5 is empty, so the output name is the input name
  // "c", and search and replacement are empty strings.
  EXPECT_EQ(s.search_flag, 'S');
  EXPECT_STREQ(s.search, "");
  EXPECT_EQ(s.replacement_len, 0u);
}

// A file of only comments and blank lines loads with rc 0 and count 0; main, not the loader,
// reports an empty table.
TEST(LoadControlFile, CommentsOnlyGiveNoEntries) {
  qelta_test::TempDir dir;
  const loaded l = load(dir, "# nothing\n\n#a:S:b:c:\n");
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.err, "");
  EXPECT_EQ(l.cnt, 0);
}

// Each refused file fails the whole load with its message (a refused
// entry's followed by one naming the file and line); the outputs stay
// cleared.
TEST(LoadControlFile, RefusesFaultyEntries) {
  // Each case pairs a control-file text with the exact stderr expected. FILE stands for the
  // control file's path.
  const struct {
    const char *text;
    std::string err;
  } cases[] = {
      {"a:S:b:c:\na:EE:x:y:\n",
       "(135): Search flag must be one character (B,E,S).\n"
       "(137): That entry is line 2 of control file [FILE].\n"},
      {"a::x:y:\n", "(135): Search flag must be one character (B,E,S).\n"
                    "(137): That entry is line 1 of control file [FILE].\n"},
      {"a:X:x:y:\n", "(200): Search flag must be (S)tring compare, (B)asic "
                     "regular expression, or (E)xtended regular expression.\n"
                     "(202): That entry is line 1 of control file [FILE].\n"},
      // A flag fault is found before an expression is compiled.
      {"#\n\na:Q:(:y:\n",
       "(200): Search flag must be (S)tring compare, (B)asic regular "
       "expression, or (E)xtended regular expression.\n"
       "(202): That entry is line 3 of control file [FILE].\n"},
      // A line of the wrong shape fails rather than being skipped.
      {"a:S:b:c:\na:S:b:c\nd:S:e:f:\n",
       "(240): line 2 of file [FILE] had 4 fields; expected 5 fields.\n"},
      {"a:S:b:c::\n",
       "(240): line 1 of file [FILE] had 6 fields; expected 5 fields.\n"},
      {"   \n",
       "(240): line 1 of file [FILE] had 1 fields; expected 5 fields.\n"},
      {"a:S:b:c:\r\n", "(246): line 1 of file [FILE] ends with a carriage "
                       "return; lines must end with a newline alone.\n"},
  };
  // Every case gets a fresh directory. The first case shows that an entry already loaded is
  // released when a later line fails.
  for (const auto &c : cases) {
    qelta_test::TempDir dir;
    const loaded l = load(dir, c.text);
    std::string want = c.err;
    // Every "FILE" in the expected text is replaced with the path of trans.ctl in this directory.
    for (auto at = want.find("FILE"); at != std::string::npos;
         at = want.find("FILE"))
      want.replace(at, 4, dir.path("trans.ctl"));
    EXPECT_EQ(l.rc, -1) << c.text;
    EXPECT_EQ(l.err, want) << c.text;
    // The outputs were cleared at the start of load_control_file, and a failed load never writes
    // them.
    EXPECT_EQ(l.tbl, nullptr);
    EXPECT_EQ(l.cnt, 0);
  }
}

// The expected message carries regerror's text for the same expression and flags. The test
// therefore holds whatever wording the C library uses.
TEST(LoadControlFile, ReportsTheCompilersTextForABadExpression) {
  for (const char *flag : {"B", "E"}) {
    qelta_test::TempDir dir;
    // Both expressions leave a group unclosed: "a(b" in extended syntax and "a\(b" in basic
    // syntax.
    const std::string expr = flag[0] == 'E' ? "a(b" : "a\\(b";
    const loaded l = load(dir, std::string("f:") + flag + ":" + expr + ":x:\n");
    regex_t re;
    const int rc = regcomp(&re, expr.c_str(), flag[0] == 'E' ? REG_EXTENDED : 0);
    ASSERT_NE(rc, 0);
    char text[128];
    regerror(rc, &re, text, sizeof text);
    EXPECT_EQ(l.rc, -1);
    EXPECT_EQ(l.err, "(212): Failed to compile regular expression [" + expr +
                         "]: " + text +
                         "\n(214): That entry is line 1 of "
                         "control file [" +
                         dir.path("trans.ctl") + "].\n");
  }
}

// compile_search refuses only when re_nsub > 64, so 64 groups load and a 65th gives messages 223
// and 225.
TEST(LoadControlFile, AllowsSixtyFourSubexpressionsNotSixtyFive) {
  std::string groups;
  for (int i = 0; i < 64; i++)
    groups += "(a)";
  qelta_test::TempDir dir;
  const loaded ok = load(dir, "f:E:" + groups + ":x:\n");
  ASSERT_EQ(ok.rc, 0) << ok.err;
  EXPECT_EQ(ok.tbl[0].regex->re_nsub, 64u);
  const loaded over = load(dir, "f:E:" + groups + "(a):x:\n");
  EXPECT_EQ(over.rc, -1);
  EXPECT_EQ(over.err,
            "(223): Regular expression contain more than 64 sub-expressions.\n"
            "(225): That entry is line 1 of control file [" +
                dir.path("trans.ctl") + "].\n");
}

// 65535 entries fill the table to max_trnsfrm_cnt. One more line fails the count check before the
// table grows, with message 104 and no entry-line message.
TEST(LoadControlFile, AllowsAtMost65535Entries) {
  qelta_test::TempDir dir;
  std::string text;
  for (unsigned i = 0; i < 65535; i++)
    text += "a:R:x:y:\n";
  const loaded full = load(dir, text);
  ASSERT_EQ(full.rc, 0) << full.err;
  EXPECT_EQ(full.cnt, 65535);
  const loaded over = load(dir, text + "a:R:x:y:\n");
  EXPECT_EQ(over.rc, -1);
  EXPECT_EQ(over.err,
            "(104): Number of entries in control file exceeded maximum 65535.\n");
}

TEST(LoadControlFile, ReportsAFileThatCannotBeOpened) {
  qelta_test::TempDir dir;
  const std::string path = dir.path("none.ctl");
  trnsfrm_t *tbl = nullptr;
  // cnt starts at 9 so that the test shows the loader clearing it to 0 even when the open fails.
  unsigned short cnt = 9;
  const std::string err = masked(
      stderr_of([&] { EXPECT_EQ(load_control_file(&tbl, &cnt, path.c_str()), -1); }));
  // The fopen failure comes first, reported with ENOENT, and is followed by message 63 naming the
  // path.
  EXPECT_EQ(err, unix_report(62, "fopen() failed", ENOENT) +
                     "(63): Could not open control file [" + path + "].\n");
  EXPECT_EQ(tbl, nullptr);
  EXPECT_EQ(cnt, 0);
}

// "A" is found among the input binds named "a", since the lookup ignores case. Entry 0's empty
// field 5 makes "A" its output name too.
TEST(AssignBind, FindsFieldsWithoutRegardToCaseAndNamesTheFirstMissing) {
  qelta_test::TempDir dir;
  {
    const loaded l = load(dir, "A:R:1:2:\nb:S:1:2:X\n");
    ASSERT_EQ(l.rc, 0);
    trans_test::record rec;
    ASSERT_EQ(rec.bind(l.tbl, l.cnt), 0);
    EXPECT_STREQ(l.tbl[0].input_field_bind->field_name, "a");
    EXPECT_EQ(l.tbl[0].output_field_bind, rec.out_bind(0));
    EXPECT_EQ(l.tbl[1].output_field_bind, rec.out_bind(3));
  }
  // Each case loads cleanly but fails in assign_bind. Only the first missing name is reported, so
  // "yy" never appears. The line number counts comment lines.
  const struct {
    const char *text;
    const char *missing;
    int line;
  } cases[] = {
      {"a:R:1:2:\nzz:R:1:2:\nyy:R:1:2:\n", "zz", 2}, // input field unknown
      {"a:R:1:2:nope\n", "nope", 1},                 // output field unknown
      {"#\nx:R:1:2:a\n", "x", 2}, // x is an output field only
  };
  for (const auto &c : cases) {
    const loaded l = load(dir, c.text);
    ASSERT_EQ(l.rc, 0);
    trans_test::record rec;
    int rc = 0;
    // stderr_of captures the messages that assign_bind writes, so the test can compare them
    // exactly.
    const std::string err = stderr_of([&] { rc = rec.bind(l.tbl, l.cnt); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, std::string("(66): Field [") + c.missing +
                       "] in control file was not found in record "
                       "definition.\n(67): That entry is line " +
                       std::to_string(c.line) + " of control file [" +
                       dir.path("trans.ctl") + "].\n");
  }
}

} // namespace
