// Covers the import control file: entries in any order and overlapping,
// number and trim forms, each refusal with its message (a line with the
// wrong field count stops the load, numbers out of range are refused, and
// start + length is checked without wrapping and printed whole), the
// entry limit, a file without entries, and a control file that cannot be
// opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "recimport.h"
#include "util/test_support.h"

namespace {

using recimport::parse_t;

struct loaded {
  int rc = 0;
  std::string err;
  parse_t *tbl = reinterpret_cast<parse_t *>(1);
  unsigned short cnt = 1;
  loaded() = default;
  loaded(const loaded &) = delete;
  loaded &operator=(const loaded &) = delete;
  ~loaded() {
    if (rc == 0)
      recimport::free_parse_tbl(tbl, cnt);
  }
};

class Control : public testing::Test {
protected:
  void load(loaded &l, const std::string &text, size_t record_length = 20) {
    const std::string path = dir.write("imp.ctl", text);
    l.err = masked(stderr_of([&] {
      l.rc = recimport::load_control_file(&l.tbl, &l.cnt, path.c_str(),
                                          record_length);
    }));
  }
  qelta_test::TempDir dir{"recimport"};
};

TEST_F(Control, LoadsEntriesInFileOrder) {
  loaded l;
  load(l, "# name:start:length:trim\n"
          "\n"
          "name:4:6:r\n"
          "id:0:4:L\n"
          "all:0:20:\n"
          "a\\:b: 5:1:\n"
          "id:+5:15:R\n");
  ASSERT_EQ(l.rc, 0) << l.err;
  EXPECT_EQ(l.err, "");
  ASSERT_EQ(l.cnt, 5);
  const struct {
    const char *name;
    long start, length;
    char trim;
  } want[] = {{"name", 4, 6, 'R'}, {"id", 0, 4, 'L'}, {"all", 0, 20, '\0'},
              {"a:b", 5, 1, '\0'}, {"id", 5, 15, 'R'}};
  for (unsigned short i = 0; i < l.cnt; i++) {
    EXPECT_STREQ(l.tbl[i].field_name, want[i].name);
    EXPECT_EQ(l.tbl[i].start_offset, want[i].start) << i;
    EXPECT_EQ(l.tbl[i].length, want[i].length) << i;
    EXPECT_EQ(l.tbl[i].trim, want[i].trim) << i;
  }
}

TEST_F(Control, NoEntriesIsNotAnErrorHere) {
  for (const char *text : {"", "# only a comment\n\n"}) {
    loaded l;
    load(l, text);
    EXPECT_EQ(l.rc, 0);
    EXPECT_EQ(l.cnt, 0);
    EXPECT_EQ(l.tbl, nullptr);
  }
}

TEST_F(Control, RefusesTheFirstBadEntry) {
  const struct {
    const char *line;
    const char *message;
  } cases[] = {
      // The field count: a lost ':' and a line of blanks fail the load.
      {"id:0:4\n",
       "(240): line 2 of file [IMP] had 3 fields; expected 4 fields.\n"},
      {"   \n", "(240): line 2 of file [IMP] had 1 fields; expected 4 fields.\n"},
      {"id:0:4::\n",
       "(240): line 2 of file [IMP] had 5 fields; expected 4 fields.\n"},
      // The start offset.
      {"id:5 :4:\n", "(138): Start field position offset [5 ] must be "
                     "integer greater than or equal to zero.\n"},
      {"id::4:\n", "(138): Start field position offset [] must be integer "
                   "greater than or equal to zero.\n"},
      {"id:-1:4:\n", "(138): Start field position offset [-1] must be "
                     "integer greater than or equal to zero.\n"},
      {"id:99999999999999999999:4:\n",
       "(138): Start field position offset [99999999999999999999] must be "
       "integer greater than or equal to zero.\n"},
      // The length.
      {"id:0:0:\n",
       "(152): Field length [0] must be integer greater than zero.\n"},
      {"id:0:4x:\n",
       "(152): Field length [4x] must be integer greater than zero.\n"},
      {"id:0:99999999999999999999:\n", "(152): Field length "
                                       "[99999999999999999999] must be "
                                       "integer greater than zero.\n"},
      // The trim indicator.
      {"id:0:4:LR\n", "(164): Trim indicator must be one character (L,R).\n"},
      {"id:0:4:x\n", "(178): Trim indicator must be (L)eft or (R)ight.\n"},
      {"id:0:4:\xe9\n", "(178): Trim indicator must be (L)eft or (R)ight.\n"},
      // Inside the record: one byte too many, a start beyond 32 bits, and
      // a sum that a signed addition would wrap.
      {"id:0:21:\n", "(185): Field position (0) + field length (21) exceeds "
                     "input record length (20).\n"},
      {"id:5000000000:1:\n", "(185): Field position (5000000000) + field "
                             "length (1) exceeds input record length (20).\n"},
      {"id:9223372036854775807:9223372036854775807:\n",
       "(185): Field position (9223372036854775807) + field length "
       "(9223372036854775807) exceeds input record length (20).\n"},
  };
  for (const auto &c : cases) {
    loaded l;
    load(l, std::string("ok:0:1:\n") + c.line + "later:0:1:\n");
    EXPECT_EQ(l.rc, -1) << c.line;
    std::string want = c.message;
    // A refused entry is named by its file and line.
    if (want.rfind("(240)", 0) != 0)
      want += "(190): That entry is line 2 of control file [IMP].\n";
    for (auto at = want.find("IMP"); at != std::string::npos;
         at = want.find("IMP"))
      want.replace(at, 3, dir.path("imp.ctl"));
    EXPECT_EQ(l.err, want) << c.line;
    EXPECT_EQ(l.tbl, nullptr);
    EXPECT_EQ(l.cnt, 0);
  }
}

TEST_F(Control, HoldsAtMost65535Entries) {
  std::string text;
  for (int i = 0; i < 65535; i++)
    text += "f:0:1:\n";
  {
    loaded l;
    load(l, text);
    ASSERT_EQ(l.rc, 0);
    EXPECT_EQ(l.cnt, 65535);
  }
  loaded l;
  load(l, text + "f:0:1:\n");
  EXPECT_EQ(l.rc, -1);
  EXPECT_EQ(l.err, "(105): Number of entries in control file exceeded "
                   "maximum 65535.\n");
}

TEST_F(Control, AFileThatCannotBeOpened) {
  loaded l;
  const std::string path = dir.path("none.ctl");
  l.err = masked(stderr_of([&] {
    l.rc = recimport::load_control_file(&l.tbl, &l.cnt, path.c_str(), 20);
  }));
  EXPECT_EQ(l.rc, -1);
  EXPECT_EQ(l.err, unix_report(63, "fopen() failed", ENOENT) +
                       "(64): Could not open control file [" + path + "].\n");
}

} // namespace
