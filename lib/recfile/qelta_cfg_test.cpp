// Tests of record-file configuration: separator entries, field layout
// files and their refusals, and qelta_cfg's lookup along CFGPATH with its
// failures, coinciding separators and debug dump.
#include "recfile/qelta_int.h"
#include "recfile/testutil.h"
#include "util/msg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qelta_test::Cfg;
using qelta_test::RecDir;

// Digits are read as a decimal code and a single non-digit is taken as itself. So "09" gives 9, a
// tab, and " 9" or "+5" are two characters that do not start with a digit. The 23-digit entry
// stops growing once its value passes 1000, so it is refused as out of range rather than
// overflowing.
TEST(SeparatorEntry, ParsesCharactersCodesAndRefusesTheRest) {
  struct Case {
    const char *entry;
    int rc;
    char sep;
    const char *err;
  } cases[] = {
      {"", 0, 0, ""},
      {",", 0, ',', ""},
      {"|", 0, '|', ""},
      {"9", 0, '\t', ""},
      {"09", 0, '\t', ""},
      {"59", 0, ';', ""},
      {"127", 0, 127, ""},
      {"0", -1, 0, "(177): decimal value [0] is not in range 1 to 127.\n"},
      {"128", -1, 0, "(177): decimal value [128] is not in range 1 to 127.\n"},
      {"99999999999999999999999", -1, 0,
       "(177): decimal value [99999999999999999999999] is not in range 1 to "
       "127.\n"},
      {"9x", -1, 0, "(169): failed to convert [9x] to an integer.\n"},
      {"1 ", -1, 0, "(169): failed to convert [1 ] to an integer.\n"},
      {"ab", -1, 0,
       "(189): ASCII character or decimal value expected, found [ab].\n"},
      {"+5", -1, 0,
       "(189): ASCII character or decimal value expected, found [+5].\n"},
      {" 9", -1, 0,
       "(189): ASCII character or decimal value expected, found [ 9].\n"},
  };
  for (const Case &c : cases) {
    // sep starts as 'z' so that an accepted entry that never wrote it would show. Refused entries
    // leave sep unchecked.
    char sep = 'z';
    int rc = 0;
    // Accepted entries must print nothing, and refused ones exactly their one message.
    EXPECT_EQ(stderr_of([&] { rc = _qelta_parse_separator(&sep, c.entry); }),
              c.err)
        << c.entry;
    EXPECT_EQ(rc, c.rc) << c.entry;
    if (c.rc == 0) {
      EXPECT_EQ(sep, c.sep) << c.entry;
    }
  }
}

// Reads a layout given as bytes; names receives what was read.
int read_layout(const std::string &bytes, std::vector<std::string> *names,
                std::string *err) {
  // The explicit size lets embedded NUL bytes reach the reader, which the NUL cases below rely on.
  FILE *f = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
  EXPECT_NE(f, nullptr);
  char **field = nullptr;
  unsigned short cnt = 0;
  int rc = 0;
  *err = stderr_of([&] {
    // No line table is asked for, so the reader keeps only names.
    rc = _qelta_read_registry_field_file(&field, &cnt, f, "lay/f.lay");
  });
  std::fclose(f);
  names->clear();
  // On failure the reader has already freed its partial table, so only a success hands over names
  // to free.
  if (rc == 0) {
    for (unsigned short i = 0; i < cnt; i++) {
      names->push_back(field[i]);
      std::free(field[i]);
    }
    std::free(field);
  }
  return rc;
}

// A '#' starts a comment only where a name would start: "id   # the key" keeps id, while "a#b" and
// "c#" are names. "id extra" keeps id and only warns, with rc still 0. A 254-character name plus
// its newline is the longest line that fits.
TEST(LayoutFile, TakesOneNamePerLineSkippingBlanksAndComments) {
  struct Case {
    std::string bytes;
    std::vector<std::string> names;
    std::string err;
  } cases[] = {
      {"id\nname\n", {"id", "name"}, ""},
      {"  \tid   # the key\n", {"id"}, ""},
      {"#id\n\n   \nname\n", {"name"}, ""},
      {"a#b\nc#\n", {"a#b", "c#"}, ""},
      {"x\nid extra\n",
       {"x", "id"},
       "(77): Record 2 associated with [id] in Qelta field definition file had "
       "unexpected format.\n"
       "(78): That record is line 2 of layout file [lay/f.lay].\n"},
      {std::string(254, 'n') + "\n", {std::string(254, 'n')}, ""},
      // The last line may lack its newline.
      {"a\nb", {"a", "b"}, ""},
      {"a\n" + std::string(254, 'n'), {"a", std::string(254, 'n')}, ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> names;
    std::string err;
    // Every case here must succeed, even the one that prints a warning.
    EXPECT_EQ(read_layout(c.bytes, &names, &err), 0) << c.bytes;
    EXPECT_EQ(names, c.names) << c.bytes;
    EXPECT_EQ(err, c.err) << c.bytes;
  }
}

// Refusals that name the layout do so by the path as given, "lay/f.lay", because the reader finds
// no such file along CFGPATH.
TEST(LayoutFile, RefusesEmptyOverlongNulAndCarriageReturnFiles) {
  const std::string empty =
      "(120): No records were found in Qelta field definition file.\n"
      "(121): Layout file [lay/f.lay] names no field.\n";
  const auto line83 = [](int n) {
    return "(83): fgets() encountered line of text with length greater than "
           "256 for record " +
           std::to_string(n) + ".\n";
  };
  const auto too_long = [&](int n) {
    return line83(n) + "(85): Line " + std::to_string(n) +
           " of layout file [lay/f.lay] is longer than 254 characters, the "
           "most a layout line may hold.\n";
  };
  const auto nul_in = [&](int n) {
    return line83(n) + "(86): Line " + std::to_string(n) +
           " of layout file [lay/f.lay] holds a NUL byte.\n";
  };
  const auto carriage_return = [](int n) {
    return "(87): line " + std::to_string(n) +
           " of file [lay/f.lay] ends with a carriage return; lines must end "
           "with a newline alone.\n";
  };
  struct Case {
    std::string bytes;
    std::string err;
  } cases[] = {
      {"", empty},
      {"# only a comment\n\n", empty},
      {"a\n" + std::string(255, 'n'), too_long(2)},
      // A NUL byte does not pass for the end of a last line.
      {std::string("a\nb\0c", 6), nul_in(2)},
      {std::string(255, 'n') + "\n", too_long(1)},
      {std::string("a\n\0b\n", 5),
       "(73): fgets() failed to return string of text for record 2.\n"
       "(86): Line 2 of layout file [lay/f.lay] holds a NUL byte.\n"},
      {std::string("a\0b\n", 4), nul_in(1)},
      // A line end of "\r\n", on any line, the last one without its "\n".
      {"id\r\n", carriage_return(1)},
      {"id\nname\r", carriage_return(2)},
      {"# header\r\nid\n", carriage_return(1)},
  };
  // Each refused file must print exactly its messages. On failure the names vector stays cleared.
  for (const Case &c : cases) {
    std::vector<std::string> names;
    std::string err;
    EXPECT_EQ(read_layout(c.bytes, &names, &err), -1) << c.bytes;
    EXPECT_EQ(err, c.err) << c.bytes;
  }
}

// 65535 names is exactly the most an unsigned short count holds. The comment line before them is
// not counted.
TEST(LayoutFile, RefusesMoreNamesThanAFieldCountHolds) {
  std::string bytes;
  for (int i = 0; i < 65535; i++)
    bytes += "f" + std::to_string(i) + "\n";
  std::vector<std::string> names;
  std::string err;
  ASSERT_EQ(read_layout("# header\n" + bytes, &names, &err), 0);
  EXPECT_EQ(names.size(), 65535u);
  EXPECT_EQ(names.back(), "f65534");

  // The 65536th name hits the limit when it is read, so the failure comes after all earlier names
  // were stored.
  EXPECT_EQ(read_layout(bytes + "one_more\n", &names, &err), -1);
  EXPECT_EQ(
      err,
      "(116): Qelta field definition file names more than 65535 fields.\n");
}

TEST(LayoutFile, ReadFailureIsReported) {
  RecDir d;
  // The open succeeds, but the first read fails. That gives message 63 through unix_error, whose
  // text may carry more after "failed", hence find rather than equality, and then 64 for record 1.
  FILE *f = std::fopen(d.dir().c_str(), "r"); // reading a directory fails
  ASSERT_NE(f, nullptr);
  char **field = nullptr;
  unsigned short cnt = 0;
  int rc = 0;
  std::string err = stderr_of([&] {
    rc = _qelta_read_registry_field_file(&field, &cnt, f, "lay/f.lay");
  });
  std::fclose(f);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("(63): fgets() failed\n"), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with("(64): fgets() failed to read record 1.\n")) << err;
}

// Lookup of "SALES" reaches the record written "Sales", and the record named "other" is passed
// over. In the separator entry, "\:" is read as a literal ':'. 59 gives ';' and 92 gives a
// backslash.
TEST(QeltaCfg, FindsTheRecordInAnyCaseAndExpandsPaths) {
  RecDir d;
  d.write("sales.lay", "# sales\nid\nName\n");
  setenv("QELTA_TEST_DATA", "/data", 1);
  d.add_cfg_line("other:,:10::sales.lay:/x");
  d.add_cfg_line("Sales:\\::59:92:sales.lay:${QELTA_TEST_DATA}/part_%p.gz");
  Cfg c;
  ASSERT_EQ(qelta_cfg(&c.cfg, "SALES"), 0);
  EXPECT_STREQ(c.cfg.qelta_name, "Sales");
  EXPECT_EQ(c.cfg.field_separator, ':');
  EXPECT_EQ(c.cfg.record_separator, ';');
  EXPECT_EQ(c.cfg.separator_escape, '\\');
  // The layout path is stored as written, not as the path it was found at along CFGPATH.
  EXPECT_STREQ(c.cfg.record_layout_path, "sales.lay");
  ASSERT_EQ(c.cfg.field_cnt, 2);
  EXPECT_STREQ(c.cfg.field[0], "id");
  EXPECT_STREQ(c.cfg.field[1], "Name");
  // strenv expands ${QELTA_TEST_DATA}, and "%p" passes through unchanged.
  EXPECT_STREQ(c.cfg.data_file_path, "/data/part_%p.gz");
  unsetenv("QELTA_TEST_DATA");
}

// A layout path holding '/' is opened from that path, not searched for along CFGPATH.
TEST(QeltaCfg, LayoutPathWithSlashIsOpenedAsWritten) {
  RecDir d;
  RecDir elsewhere; // now CFGPATH; the layout lies in d
  // CFGPATH names only d, which holds the qelta.cfg line. The layout in elsewhere is reached only
  // through the full path written in the record.
  setenv("CFGPATH", d.dir().c_str(), 1);
  elsewhere.write("x.lay", "a\n");
  d.add_cfg_line("x:,:10::" + elsewhere.path("x.lay") + ":-");
  Cfg c;
  ASSERT_EQ(qelta_cfg(&c.cfg, "x"), 0);
  EXPECT_EQ(c.cfg.field_cnt, 1);
  EXPECT_STREQ(c.cfg.data_file_path, "-");
}

// Each name fails at a later stage of qelta_cfg: the lookup, the separator parse, opening the
// layout, reading it, and expanding the data path, which comes last, after the layout has been
// read.
TEST(QeltaCfg, FailuresReportAndReturnMinusOne) {
  RecDir d;
  d.write("ok.lay", "a\n");
  d.write("empty.lay", "");
  d.add_cfg_line("badsep:ab:10::ok.lay:x");
  d.add_cfg_line("nolayout:,:10::missing.lay:x");
  d.add_cfg_line("emptylayout:,:10::empty.lay:x");
  d.add_cfg_line("unsetvar:,:10::ok.lay:${QELTA_TEST_UNSET}/x");
  unsetenv("QELTA_TEST_UNSET");
  struct Case {
    const char *name;
    std::string err_part;
  } cases[] = {
      {"absent",
       "(58): Failed to get information related to Qelta [absent].\n"},
      {"badsep",
       "(189): ASCII character or decimal value expected, found [ab].\n"},
      {"nolayout", "[missing.lay]"}, // cfg_open's message
      // The layout found along CFGPATH is named by the path it was found at.
      {"emptylayout",
       "(120): No records were found in Qelta field definition file.\n"
       "(121): Layout file [" +
           d.path("empty.lay") + "] names no field.\n"},
      {"unsetvar", "(137): Environment variable [QELTA_TEST_UNSET] was not "
                   "defined.\n"},
  };
  // Only a part of each error text is matched, since earlier stages add their own messages.
  for (const Case &c : cases) {
    Cfg cfg;
    int rc = 0;
    std::string err = stderr_of([&] { rc = qelta_cfg(&cfg.cfg, c.name); });
    EXPECT_EQ(rc, -1) << c.name;
    EXPECT_NE(err.find(c.err_part), std::string::npos) << c.name << ": " << err;
  }
}

// Names are matched without regard to case, so a layout may hold each
// only once; the message names the first name repeated and its first
// repeat by their lines (comments and blank lines counted).
TEST(QeltaCfg, RefusesALayoutThatRepeatsAName) {
  RecDir d;
  d.write("rep.lay", "id\n# amounts\nregion\n\nb\nB\nREGION\nregion\n");
  d.write("distinct.lay", "region\nregion_code\nRegions\n");
  d.add_cfg_line("rep:,:10::rep.lay:x");
  d.add_cfg_line("distinct:,:10::distinct.lay:x");
  Cfg c;
  int rc = 0;
  std::string err = stderr_of([&] { rc = qelta_cfg(&c.cfg, "rep"); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(160): Layout file [rep.lay] names field [b] on line 5 and "
                 "[B] on line 6: field names are matched without regard to "
                 "case.\n");
  Cfg ok;
  // Names that only share a prefix or differ by a letter are distinct.
  EXPECT_EQ(qelta_cfg(&ok.cfg, "distinct"), 0);
  EXPECT_EQ(ok.cfg.field_cnt, 3);
}

// A name that no file holds is followed by the files that were searched,
// so that a user sees which CFGPATH the run had.
TEST(QeltaCfg, UnknownNameNamesTheFilesSearched) {
  RecDir d;
  RecDir other;
  d.add_cfg_line("x:,:10::x.lay:x.dat");
  other.add_cfg_line("y:,:10::x.lay:y.dat");
  // A CFGPATH directory that does not exist is skipped in the list of files searched.
  const std::string none = d.path("none");
  const std::string failed =
      "(58): Failed to get information related to Qelta [nosuch].\n";
  struct Case {
    const char *cfgpath; // NULL: unset
    std::string last_line;
  } cases[] = {
      {nullptr, "(59): CFGPATH is not set: no qelta.cfg file was searched.\n"},
      {"", "(61): No qelta.cfg file was found along CFGPATH [].\n"},
      {nullptr, ""}, // set below
  };
  // The third case is filled in here so that path outlives the loop that reads its c_str().
  const std::string path = d.dir() + ":" + none + ":" + other.dir();
  cases[2] = {path.c_str(), "(65): The qelta.cfg files along CFGPATH [" + path +
                                "] are [" + d.path("qelta.cfg") + "] [" +
                                other.path("qelta.cfg") + "].\n"};
  for (const Case &c : cases) {
    if (c.cfgpath == nullptr)
      unsetenv("CFGPATH");
    else
      setenv("CFGPATH", c.cfgpath, 1);
    Cfg cfg;
    int rc = 0;
    std::string err = stderr_of([&] { rc = qelta_cfg(&cfg.cfg, "nosuch"); });
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(err.ends_with(failed + c.last_line)) << err;
  }
}

// A delimited file whose separators coincide cannot be parsed: the record
// end would be taken for a field end, or an escape would hide every end.
TEST(QeltaCfg, RefusesSeparatorsThatCoincide) {
  // In the last bad case, fs and rs are both 0, but the escape makes the file delimited, so fs ==
  // rs clashes.
  RecDir d;
  d.write("f.lay", "a\n");
  struct Case {
    const char *fs, *rs, *esc;
    const char *codes; // as the message prints them
  } bad[] = {
      {",", ",", "",
       "field separator 44, record separator 44 and separator "
       "escape 0"},
      {"10", "10", "",
       "field separator 10, record separator 10 and "
       "separator escape 0"},
      {",", "10", "10",
       "field separator 44, record separator 10 and "
       "separator escape 10"},
      {",", "10", ",",
       "field separator 44, record separator 10 and "
       "separator escape 44"},
      {"", "", "92",
       "field separator 0, record separator 0 and separator "
       "escape 92"},
  };
  // Each case appends a line with its own name, so each lookup reaches only its own record.
  int n = 0;
  for (const Case &c : bad) {
    std::string name = "bad" + std::to_string(n++);
    d.add_cfg_line(name + ":" + c.fs + ":" + c.rs + ":" + c.esc + ":f.lay:x");
    Cfg cfg;
    int rc = 0;
    std::string err =
        stderr_of([&] { rc = qelta_cfg(&cfg.cfg, name.c_str()); });
    EXPECT_EQ(rc, -1) << name;
    EXPECT_EQ(err, "(151): Qelta [" + name + "] " + c.codes +
                       " must differ from one another.\n");
  }
  // A blank escape, written as the character or as its code; a blank
  // that is also a separator is the clash above.
  for (const char *esc : {" ", "32"}) {
    // " " and "32" give the same blank escape and the same refusal 155.
    std::string name = "blank" + std::to_string(n++);
    d.add_cfg_line(name + ":,:10:" + esc + ":f.lay:x");
    Cfg cfg;
    int rc = 0;
    std::string err =
        stderr_of([&] { rc = qelta_cfg(&cfg.cfg, name.c_str()); });
    EXPECT_EQ(rc, -1) << name;
    EXPECT_EQ(err, "(155): Qelta [" + name +
                       "] separator escape cannot be a blank (32).\n");
  }
  {
    // The clash check runs before the blank check, so a blank escape equal to a blank field
    // separator reports 151, not 155.
    d.add_cfg_line("blankclash: :10:32:f.lay:x");
    Cfg cfg;
    std::string err = stderr_of([&] { qelta_cfg(&cfg.cfg, "blankclash"); });
    EXPECT_EQ(err, "(151): Qelta [blankclash] field separator 32, record "
                   "separator 10 and separator escape 32 must differ from "
                   "one another.\n");
  }
  // Variable-length files have neither field separator nor escape; an
  // escape needs no field separator; blank separators are read.
  struct Good {
    // {"", "10", "92"} passes: with no field separator, 0 differs from both 10 and 92. Blank field
    // and record separators are accepted.
    const char *fs, *rs, *esc;
  } good[] = {{"", "", ""},   {"", "10", ""},   {"", "10", "92"},
              {",", "", ""},   {" ", "10", "92"}, {",", "32", ""}};
  for (const Good &c : good) {
    std::string name = "good" + std::to_string(n++);
    d.add_cfg_line(name + ":" + c.fs + ":" + c.rs + ":" + c.esc + ":f.lay:x");
    Cfg cfg;
    EXPECT_EQ(qelta_cfg(&cfg.cfg, name.c_str()), 0) << name;
  }
}

TEST(QeltaCfg, RejectedRecordOfTheNameFailsTheLookup) {
  RecDir d;
  d.write("f.lay", "a\n");
  // A three-field record of the name makes the lookup fail with the reader's message 240. It does
  // not fall through to the good line that follows.
  d.add_cfg_line("sales:,:10"); // three fields: rejected by the reader
  d.add_cfg_line("sales:,:10::f.lay:x");
  Cfg c;
  int rc = 0;
  std::string err = stderr_of([&] { rc = qelta_cfg(&c.cfg, "sales"); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("(240): "), std::string::npos) << err;
  // After a failed lookup, the searched files are still listed.
  EXPECT_TRUE(err.ends_with(
      "(58): Failed to get information related to Qelta [sales].\n"
      "(65): The qelta.cfg files along CFGPATH [" +
      d.dir() + "] are [" + d.path("qelta.cfg") + "].\n"))
      << err;
}

TEST(QeltaCfg, DebugDumpsTheRecord) {
  RecDir d;
  d.write("f.lay", "id\nname\n");
  d.add_cfg_line("x:,:10::f.lay:/d/x");
  Cfg c;
  // debug_flag is set only around the call and cleared after, so later tests print no debug lines.
  debug_flag = 1;
  std::string err = stderr_of([&] { qelta_cfg(&c.cfg, "x"); });
  debug_flag = 0;
  // Each field name is traced by the record parser as it is read, before the dump.
  EXPECT_NE(err.find("field name [id]\n"), std::string::npos);
  // The dump prints separators as codes, so an absent escape shows 0. Fields are numbered from 1,
  // right-aligned in eight columns, and the trace line ending qelta_cfg follows the dump.
  std::string dump = "qelta name [x]\n"
                     "field_separator 44, record_separator 10, "
                     "separator_escape 0\n"
                     "record_layout_path [f.lay]\n"
                     "data_file_path [/d/x]\n"
                     "Fields:\n"
                     "       1. [id]\n"
                     "       2. [name]\n"
                     "End qelta_cfg() returning 0 at ";
  EXPECT_NE(err.find(dump), std::string::npos) << err;
}

} // namespace
