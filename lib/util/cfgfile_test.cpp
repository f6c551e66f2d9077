// Tests of configuration-record reading, lookup along a directory list and
// opening a file along one.
#include "util/cfgfile.h"
#include "util/test_support.h"

#include "util/msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh directory per test, removed afterwards, and the variable
// CFGPATH restored.
class CfgTest : public testing::Test {
protected:
  // Returns the path that tmp.write gives back; the tests pass it straight to fopen and cfg_read
  // as the written file.
  std::string write(const std::string &rel, const std::string &text) {
    return tmp.write(rel, text);
  }
  std::string path(const std::string &rel) { return tmp.path(rel); }
  // Overwrites CFGPATH with the whole ':'-separated list. Tests build the list from path()
  // results, so each entry is absolute.
  void set_cfgpath(const std::string &entries) {
    setenv("CFGPATH", entries.c_str(), 1);
  }

  qelta_test::ScopedEnv saved_cfgpath{"CFGPATH"};
  qelta_test::TempDir tmp{"cfgfile_test"};
  // Members are initialised in declaration order, so tmp has to stay declared above dir, which
  // reads tmp.dir().
  const std::string dir = tmp.dir();
};

// Reads every record of text with n fields: each record as its fields
// joined by "|", and the line number after each read.
struct ReadAll {
  // One entry per Read_ok record (its fields joined by "|"), or per Read_err record ("REJECTED "
  // and its first field only).
  std::vector<std::string> records;
  std::vector<unsigned long> line_nos;
  // The status that ended the loop: Read_eof, or -1 after a reported failure.
  readstat_t last;
};
// The name passed as file_path is always "f.cfg", whatever the real path is, so expected messages
// can name "f.cfg" literally.
ReadAll read_all(const std::string &file, unsigned short n, char delim,
                 bool strict = false) {
  ReadAll out{};
  FILE *fp = std::fopen(file.c_str(), "r");
  EXPECT_NE(fp, nullptr);
  // n must stay at 8 or below.
  const char *field[8];
  unsigned long line_no = 0;
  for (;;) {
    readstat_t rc =
        strict ? cfg_read_strict(field, n, &line_no, delim, fp, "f.cfg")
               : cfg_read(field, n, &line_no, delim, fp, "f.cfg");
    out.last = rc;
    // Only cfg_read_strict hands back Read_err. The loop keeps reading after it, as that call
    // allows.
    if (rc != Read_ok && rc != Read_err)
      break;
    std::string rec = rc == Read_err ? "REJECTED " : "";
    for (unsigned short i = 0; i < (rc == Read_err ? 1 : n); ++i)
      rec += (i ? "|" : "") + std::string(field[i]);
    out.records.push_back(rec);
    // read_record increments line_no before each line and undoes it only on end of file or
    // failure, so this is the number of the line just returned.
    out.line_nos.push_back(line_no);
  }
  std::fclose(fp);
  return out;
}

TEST_F(CfgTest, ReadSkipsCommentsAndEmptyLinesAndCountsEveryLine) {
  std::string f = write("f.cfg", "# comment\n"
                                 "\n"
                                 "a:b:c\n"
                                 " #x:y :z\r\n"
                                 "   \n"
                                 "#last\n");
  ReadAll r;
  std::string err = stderr_of([&] { r = read_all(f, 3, ':'); });
  // A line of blanks is a record with the wrong field count.
  EXPECT_EQ(err, "(240): line 5 of file [f.cfg] had 1 fields; expected 3 "
                 "fields.\n");
  EXPECT_EQ(r.records, (std::vector<std::string>{"a|b|c", " #x|y |z\r"}));
  EXPECT_EQ(r.line_nos, (std::vector<unsigned long>{3, 4}));
  EXPECT_EQ(r.last, Read_eof);
}

TEST_F(CfgTest, LineNumberAtEndOfFileIsTheLineCount) {
  // Reading "b" takes line_no to 4. At end of file the increment for the missing fifth line is
  // undone, so 4 stays, the file's line count.
  std::string f = write("f.cfg", "a\n#\n\nb\n");
  FILE *fp = std::fopen(f.c_str(), "r");
  const char *field[1];
  unsigned long line_no = 0;
  EXPECT_EQ(cfg_read(field, 1, &line_no, ':', fp, "f"), Read_ok);
  EXPECT_EQ(cfg_read(field, 1, &line_no, ':', fp, "f"), Read_ok);
  EXPECT_EQ(line_no, 4u);
  EXPECT_EQ(cfg_read(field, 1, &line_no, ':', fp, "f"), Read_eof);
  EXPECT_EQ(line_no, 4u);
  std::fclose(fp);
}

TEST_F(CfgTest, EscapedDelimitersAreDataAndLoseOneBackslash) {
  // Splitting only checks the character before a delimiter. So "a\\\\:b:c:d" splits after "a\\\\"
  // with one more character, making four fields, and removal then drops just the backslash next to
  // the ':', giving "a\\:b".
  struct Case {
    const char *line;
    const char *want;
  } cases[] = {
      {"a\\:b::c", "a:b||c"},
      {"a\\b:x:y", "a\\b|x|y"},     // not before a delimiter: stays
      {"a\\\\:b:c:d", "a\\:b|c|d"}, // only the backslash before it goes
      {"\\:\\::\\:", "::|:"},       // escaped at both ends of fields
      {"x\\", "x\\"},               // trailing escape, one field
  };
  for (const Case &c : cases) {
    // Expects as many fields as want has "|" separators plus one.
    const unsigned short n = static_cast<unsigned short>(
        1 + std::count(c.want, c.want + std::strlen(c.want), '|'));
    std::string f = write("f.cfg", std::string(c.line) + "\n");
    ReadAll r = read_all(f, n, ':');
    ASSERT_EQ(r.records.size(), 1u) << c.line;
    EXPECT_EQ(r.records[0], c.want) << c.line;
  }
}

TEST_F(CfgTest, NulDelimiterMakesTheWholeLineOneField) {
  std::string f = write("f.cfg", "a:b\\:c\n");
  // With a NUL delimiter the whole line becomes field[0], and strip_escape returns early, so the
  // backslash is kept.
  ReadAll r = read_all(f, 1, '\0');
  EXPECT_EQ(r.records, std::vector<std::string>{"a:b\\:c"});
}

TEST_F(CfgTest, WrongFieldCountIsReportedAndSkipped) {
  std::string f = write("f.cfg", "a:b\nx:y:z\n1:2:3:4\n");
  ReadAll r;
  std::string err = stderr_of([&] { r = read_all(f, 3, ':'); });
  EXPECT_EQ(err,
            "(240): line 1 of file [f.cfg] had 2 fields; expected 3 fields.\n"
            "(240): line 3 of file [f.cfg] had 4 fields; expected 3 fields.\n");
  EXPECT_EQ(r.records, std::vector<std::string>{"x|y|z"});
  EXPECT_EQ(r.line_nos, std::vector<unsigned long>{2});
}

TEST_F(CfgTest, StrictReadHandsBackEachRejectedLine) {
  // "A\\:1:b" splits into two fields, so it is rejected. Its first field comes back with its
  // escape removed, as "A:1".
  std::string f = write("f.cfg", "A\\:1:b\nx:y:z\n");
  ReadAll r;
  std::string err = stderr_of([&] { r = read_all(f, 3, ':', true); });
  EXPECT_EQ(err,
            "(240): line 1 of file [f.cfg] had 2 fields; expected 3 fields.\n");
  EXPECT_EQ(r.records, (std::vector<std::string>{"REJECTED A:1", "x|y|z"}));
  EXPECT_EQ(r.line_nos, (std::vector<unsigned long>{1, 2}));
  EXPECT_EQ(r.last, Read_eof);
}

TEST_F(CfgTest, OverlongLinesAndNulBytesFailALastLineNeedsNoNewline) {
  // The line buffer holds 4096 bytes. A line of 4094 characters is read whether or not it has a
  // newline; 4095 characters fail either way.
  const std::string too_long = "(135): line 1 of data was longer than "
                               "expected maximum 4095 characters.\n"
                               "(136): That line is in file [f.cfg].\n";
  const std::string nul = "(137): line 1 of file [f.cfg] holds a NUL byte.\n";
  struct Case {
    std::string text;
    size_t records; // read before the end
    readstat_t want;
    std::string err;
  } cases[] = {
      {std::string(4094, 'x') + "\n", 1, Read_eof, ""},
      {std::string(4095, 'x') + "\n", 0, static_cast<readstat_t>(-1), too_long},
      {"a\nb", 2, Read_eof, ""},
      {"a\n#b", 1, Read_eof, ""},
      {std::string(4094, 'x'), 1, Read_eof, ""},
      {std::string(4095, 'x'), 0, static_cast<readstat_t>(-1), too_long},
      {std::string("a\0b\n", 4), 0, static_cast<readstat_t>(-1), nul},
      {std::string("\0b\n", 3), 0, static_cast<readstat_t>(-1), nul},
      {std::string("ab\0", 3), 0, static_cast<readstat_t>(-1), nul},
      {std::string("#a\0b\n", 5), 0, static_cast<readstat_t>(-1), nul},
  };
  for (const Case &c : cases) {
    std::string f = write("f.cfg", c.text);
    ReadAll r;
    std::string err = stderr_of([&] { r = read_all(f, 1, ':'); });
    EXPECT_EQ(r.records.size(), c.records) << c.err;
    EXPECT_EQ(r.last, c.want) << c.err;
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(CfgTest, StrictReadRefusesALineEndingWithACarriageReturn) {
  const std::string cr = "(246): line 3 of file [f.cfg] ends with a carriage "
                         "return; lines must end with a newline alone.\n";
  for (const std::string text :
       {"a:b\n#c\r\nx:y\r\n", "a:b\n\n\r\n", "a:b\n\nx:y\r"}) {
    std::string f = write("f.cfg", text);
    ReadAll r;
    std::string err = stderr_of([&] { r = read_all(f, 2, ':', true); });
    EXPECT_EQ(err, cr) << text;
    EXPECT_EQ(r.records, std::vector<std::string>{"a|b"});
    EXPECT_EQ(r.last, -1);
  }
  // Elsewhere a carriage return is data.
  std::string f = write("f.cfg", "a:b\r\n");
  // cfg_read does no carriage-return check, so "\r" stays at the end of the last field.
  EXPECT_EQ(read_all(f, 2, ':').records, std::vector<std::string>{"a|b\r"});
}

TEST_F(CfgTest, ReadErrorIsReported) {
  // Opening a directory for reading succeeds here; the first read fails with EISDIR.
  FILE *fp = std::fopen(dir.c_str(), "r"); // reading a directory fails
  ASSERT_NE(fp, nullptr);
  const char *field[1];
  unsigned long line_no = 0;
  readstat_t rc = Read_ok;
  std::string err =
      stderr_of([&] { rc = cfg_read(field, 1, &line_no, ':', fp, "d"); });
  std::fclose(fp);
  EXPECT_EQ(rc, -1);
  // The failed read undoes its increment, so line_no is back to 0.
  EXPECT_EQ(line_no, 0u);
  EXPECT_EQ(masked(err), unix_report(111, "fgets() failed", EISDIR) +
                             "(112): fgets() failed on line 1 of data for "
                             "file [d].\n");
}

TEST_F(CfgTest, ReadTracesWithDebugFlag) {
  std::string f = write("f.cfg", "a:b\n");
  debug_flag = 1;
  // Two reads: the first gives the record (status 0), the second reaches end of file (status 100).
  // Split traces come before "Columns processed", which comes from the escape-stripping step.
  std::string err = stderr_of([&] { read_all(f, 2, ':'); });
  debug_flag = 0;
  EXPECT_EQ(masked(err), "cfg_read( num_of_fields = 2 )\n"
                         "cfg_read() started at MM/DD/YY hh:mm:ss\n"
                         "Line 1 of configuration [f.cfg].\n"
                         "Parsed field 1 value [a].\n"
                         "Parsed field 2 value [b].\n"
                         "Columns processed:\n"
                         "1. [a]\n"
                         "2. [b]\n"
                         "End cfg_read() returning 0 at MM/DD/YY hh:mm:ss\n"
                         "cfg_read( num_of_fields = 2 )\n"
                         "cfg_read() started at MM/DD/YY hh:mm:ss\n"
                         "End cfg_read() returning 100 at MM/DD/YY hh:mm:ss\n");
}

// Lookup of a six-field record, as the record-file library does it.
struct Lookup {
  readstat_t rc;
  std::string name, data; // fields 1 and 6 when found
  std::string err;
};
// name and data are copied at once because field points into the shared line buffer, which the
// next read overwrites.
Lookup lookup(const char *key) {
  Lookup out{};
  const char *field[6];
  out.err = masked(stderr_of([&] {
    out.rc = cfg_lookup(field, 6, ':', "qelta.cfg", "CFGPATH", key);
  }));
  if (out.rc == Read_ok) {
    out.name = field[0];
    out.data = field[5];
  }
  return out;
}

TEST_F(CfgTest, LookupFollowsTheDirectoryList) {
  // Keys match without regard to case, so "SALES", "sales" and "Sales" all match "sAlEs".
  write("a/qelta.cfg", "# first\nSALES:,:\\n::x.lay:/a/one\n"
                       "sales:,:\\n::x.lay:/a/two\n");
  write("b/qelta.cfg", "other:,:\\n::x.lay:/b/other\n"
                       "Sales:,:\\n::x.lay:/b/sales\n");
  write("c/qelta.cfg", "other:,:\\n::x.lay:/c/other\n");
  fs::create_directories(path("none"));
  struct Case {
    std::vector<std::string> dirs;
    readstat_t rc;
    const char *data;
  } cases[] = {
      {{"a"}, Read_ok, "/a/one"},        // first record of the file wins
      {{"b", "a"}, Read_ok, "/b/sales"}, // first directory that has it wins
      {{"c", "none", "a"}, Read_ok, "/a/one"},
      {{"c", "none"}, Read_err, ""}, // the last directory has no file
      {{"none", "c"}, Read_eof, ""}, // the last file lacks the key
      {{""}, Read_err, ""},          // only /qelta.cfg is tried
  };
  for (const Case &c : cases) {
    std::string entries;
    for (const std::string &d : c.dirs)
      entries += (entries.empty() ? "" : ":") + (d.empty() ? d : path(d));
    set_cfgpath(entries);
    Lookup r = lookup("sAlEs");
    EXPECT_EQ(r.rc, c.rc) << entries;
    EXPECT_EQ(r.data, c.data) << entries;
    EXPECT_EQ(r.err, "") << entries;
  }
  set_cfgpath(dir + "/b");
  // name is the record's own first field, not the key as passed.
  EXPECT_EQ(lookup("sales").name, "Sales"); // the record's own writing
}

TEST_F(CfgTest, LookupTriesAnEmptyEntryAsTheRootDirectory) {
  write("a/qelta.cfg", "k:::::d\n");
  // The empty middle entry gives the path "/" + "qelta.cfg". The debug trace shows it tried
  // between the two directories.
  set_cfgpath(dir + "/none::" + dir + "/a");
  debug_flag = 1;
  Lookup r = lookup("k");
  debug_flag = 0;
  EXPECT_EQ(r.rc, Read_ok);
  EXPECT_NE(r.err.find("file [" + dir +
                       "/none/qelta.cfg] does not exist\n"
                       "file [/qelta.cfg] does not exist\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Found matching configuration record.\n"),
            std::string::npos);
}

TEST_F(CfgTest, LookupWithoutVariableOrWithOverlongEntry) {
  unsetenv("CFGPATH");
  Lookup r = lookup("k");
  EXPECT_EQ(r.rc, Read_err);
  EXPECT_EQ(r.err, "(55): Configuration environment variable [CFGPATH] was not "
                   "found.\n");

  write("a/qelta.cfg", "k:::::d\n");
  // 4086 + 1 + 9 = 4096 bytes needs the terminator as a 4097th byte, so build_path refuses the
  // path. The Read_err it returns lets the search go on.
  std::string longdir(4086, 'd'); // + "/qelta.cfg" makes 4096
  set_cfgpath(longdir + ":" + dir + "/a");
  r = lookup("k");
  EXPECT_EQ(r.rc, Read_ok); // the search goes on past the long entry
  EXPECT_EQ(r.err, "(116): File path [" + longdir +
                       "] / [qelta.cfg] exceeds maximum length 4096.\n");
}

TEST_F(CfgTest, LookupStopsAtARejectedRecordOfTheSameName) {
  write("a/qelta.cfg", "other:,\n"            // rejected, another name
                       "S\\:1:,:\\n::x.lay\n" // rejected, the key
                       "s\\:1:,:\\n::x.lay:/a/late\n");
  write("b/qelta.cfg", "s\\:1:,:\\n::x.lay:/b/s\n"
                       "s\\:2:,:\\n::x.lay:/b/s2\n");
  set_cfgpath(dir + "/a:" + dir + "/b");
  Lookup r = lookup("s:1");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err,
            "(240): line 1 of file [" + dir +
                "/a/qelta.cfg] had 2 fields; expected 6 fields.\n"
                "(240): line 2 of file [" +
                dir +
                "/a/qelta.cfg] had 5 fields; expected 6 fields.\n"
                "(156): Record for [s:1] on line 2 of configuration file [" +
                dir + "/a/qelta.cfg] was rejected; the search stops.\n");

  // Rejected lines of other names are skipped as before.
  r = lookup("s:2");
  EXPECT_EQ(r.rc, Read_ok);
  EXPECT_EQ(r.data, "/b/s2");
}

// A record line written with "\r\n" would end its data path with an
// invisible carriage return: the key's own record is refused and ends the
// search, the records of other names are read as before.
TEST_F(CfgTest, LookupRefusesTheKeysRecordEndingWithACarriageReturn) {
  // The "other" record ends with "\r" but is not the key, so it is read past. The "s" record is
  // the key's and is refused, so b is never opened. The lookup of "t" reads past both.
  write("a/qelta.cfg", "other:,:\\n::x.lay:/a/other\r\n"
                       "s:,:\\n::x.lay:/a/s\r\n"
                       "t:,:\\n::x.lay:/a/t\n");
  write("b/qelta.cfg", "s:,:\\n::x.lay:/b/s\n");
  set_cfgpath(dir + "/a:" + dir + "/b");
  Lookup r = lookup("S");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, "(246): line 2 of file [" + dir +
                       "/a/qelta.cfg] ends with a carriage return; lines must "
                       "end with a newline alone.\n");
  r = lookup("t");
  EXPECT_EQ(r.rc, Read_ok);
  EXPECT_EQ(r.data, "/a/t");
}

// An overlong line ends the search, the file named after the message.
TEST_F(CfgTest, LookupNamesTheFileOfAnOverlongLine) {
  write("a/qelta.cfg", "k:::::d\n" + std::string(5000, 'x') + "\n");
  set_cfgpath(dir + "/a");
  Lookup r = lookup("nosuch");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, "(135): line 2 of data was longer than expected maximum "
                   "4095 characters.\n(136): That line is in file [" +
                       dir + "/a/qelta.cfg].\n");
}

TEST_F(CfgTest, LookupStopsAtAFileThatCannotBeOpened) {
  write("b/qelta.cfg", "k:::::/b/k\n");
  fs::create_directories(path("a/qelta.cfg")); // a directory in its place
  fs::create_directories(path("l"));
  fs::create_symlink("qelta.cfg", path("l/qelta.cfg")); // ELOOP
  fs::create_directories(path("dangling"));
  fs::create_symlink("nowhere", path("dangling/qelta.cfg"));
  struct Case {
    const char *first;
    readstat_t rc;
    int err;
  } cases[] = {
      {"a", static_cast<readstat_t>(-1), EISDIR},
      {"l", static_cast<readstat_t>(-1), ELOOP},
      {"dangling", Read_ok, 0},    // missing: the search goes on
      {"b/qelta.cfg", Read_ok, 0}, // ENOTDIR: missing too
  };
  for (const Case &c : cases) {
    std::string first = path(c.first);
    set_cfgpath(first + ":" + dir + "/b");
    Lookup r = lookup("k");
    EXPECT_EQ(r.rc, c.rc) << c.first;
    const std::string want =
        c.err == 0 ? ""
                   : unix_report(142, "fopen() failed", c.err) +
                         "(143): Could not open configuration file [" + first +
                         "/qelta.cfg].\n";
    EXPECT_EQ(r.err, want);
  }
}

TEST_F(CfgTest, LookupStopsAtAnUnreadableFile) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads a mode-000 file";
  write("a/qelta.cfg", "k:::::/a/k\n");
  write("b/qelta.cfg", "k:::::/b/k\n");
  // Mode 0 makes fopen fail with EACCES. That is no missing file, so b is not tried even though it
  // holds k.
  chmod(path("a/qelta.cfg").c_str(), 0);
  set_cfgpath(dir + "/a:" + dir + "/b");
  Lookup r = lookup("k");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, unix_report(142, "fopen() failed", EACCES) +
                       "(143): Could not open configuration file [" + dir +
                       "/a/qelta.cfg].\n");
}

TEST_F(CfgTest, LookupReadFailureEndsTheSearch) {
  // The second line holds a NUL. get_rec's -1 stops the lookup in a, and b is never opened.
  write("a/qelta.cfg", std::string("x:::::y\nnul\0:::::\n", 19));
  write("b/qelta.cfg", "k:::::/b/k\n");
  set_cfgpath(dir + "/a:" + dir + "/b");
  Lookup r = lookup("k");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.err, "(137): line 2 of file [" + dir +
                       "/a/qelta.cfg] holds a NUL byte.\n");
}

// Opens name with cfg_open and returns the first line of what it opened,
// or "NULL".
std::string open_first_line(const char *name, std::string *err) {
  // Stays "NULL" when cfg_open gives no stream; an empty read leaves "".
  std::string line = "NULL";
  *err = masked(stderr_of([&] {
    if (FILE *fp = cfg_open(name, "CFGPATH")) {
      char buf[100] = "";
      if (std::fgets(buf, sizeof buf, fp) == nullptr)
        buf[0] = '\0';
      line = buf;
      std::fclose(fp);
    }
  }));
  return line;
}

TEST_F(CfgTest, OpenSearchesTheDirectoryList) {
  write("b/x.lay", "from b\n");
  write("c/x.lay", "from c\n");
  // The first entry has no x.lay, so the search goes on to b and stops there.
  set_cfgpath(dir + "/a:" + dir + "/b:" + dir + "/c");
  std::string err;
  EXPECT_EQ(open_first_line("x.lay", &err), "from b\n");
  EXPECT_EQ(err, "");

  EXPECT_EQ(open_first_line("y.lay", &err), "NULL");
  // When no entry has the file, the message names the variable and its full value.
  EXPECT_EQ(err, "(93): Could not find configuration file [y.lay] in "
                 "[CFGPATH] containing [" +
                     dir + "/a:" + dir + "/b:" + dir + "/c].\n");

  unsetenv("CFGPATH");
  EXPECT_EQ(open_first_line("x.lay", &err), "NULL");
  EXPECT_EQ(err, "(69): Environment variable [CFGPATH] not defined.\n");
}

TEST_F(CfgTest, OpenTakesANameWithASlashAsAPath) {
  write("layouts/x", "direct\n");
  write("b/layouts/x", "searched\n");
  set_cfgpath(dir + "/b");
  const fs::path old = fs::current_path();
  // A name with a slash is opened relative to the current directory, so the test moves into dir;
  // b/layouts/x is never looked at. err keeps only the second call's output.
  fs::current_path(dir);
  std::string err;
  std::string got = open_first_line("layouts/x", &err);
  std::string missing = open_first_line("layouts/y", &err);
  fs::current_path(old);
  EXPECT_EQ(got, "direct\n");
  EXPECT_EQ(missing, "NULL");
  EXPECT_EQ(err, unix_report(56, "fopen() failed", ENOENT) +
                     "(57): Could not open Qelta field definitions "
                     "[layouts/y].\n");
}

TEST_F(CfgTest, OpenStopsAtAFileThatCannotBeOpened) {
  fs::create_directories(path("a/x.lay"));
  write("b/x.lay", "from b\n");
  // The first entry is too long (4095 + 1 + 5 bytes) and is reported and passed. The directory at
  // a/x.lay then stops the search before b.
  set_cfgpath(std::string(4095, 'd') + ":" + dir + "/a:" + dir + "/b");
  std::string err;
  EXPECT_EQ(open_first_line("x.lay", &err), "NULL");
  EXPECT_EQ(err, "(118): File path [" + std::string(4095, 'd') +
                     "] / [x.lay] exceeds maximum length 4096.\n" +
                     unix_report(144, "fopen() failed", EISDIR) +
                     "(145): Could not open configuration file [" + dir +
                     "/a/x.lay].\n");
}

TEST_F(CfgTest, FindAllListsTheRegularFilesASearchCanRead) {
  write("b/x.lay", "b\n");
  write("c/x.lay", "c\n");
  // stat with S_ISREG keeps regular files only, so this directory and the missing "none" entry are
  // both left out.
  fs::create_directories(path("a/x.lay")); // a directory is no such file
  set_cfgpath(dir + "/a:" + dir + "/b:" + dir + "/none:" + dir + "/c");
  EXPECT_EQ(cfg_find_all("x.lay", "CFGPATH"),
            (std::vector<std::string>{dir + "/b/x.lay", dir + "/c/x.lay"}));
  EXPECT_TRUE(cfg_find_all("y.lay", "CFGPATH").empty());
  // A name with a slash is its own path, the search left alone.
  EXPECT_EQ(cfg_find_all(path("c/x.lay").c_str(), "CFGPATH"),
            (std::vector<std::string>{path("c/x.lay")}));
  // "./x.lay" holds a slash, so only that path is checked and the list is not searched.
  EXPECT_TRUE(cfg_find_all("./x.lay", "CFGPATH").empty());
  unsetenv("CFGPATH");
  // An unset variable gives an empty result and writes nothing to stderr.
  EXPECT_EQ(
      stderr_of([] { EXPECT_TRUE(cfg_find_all("x.lay", "CFGPATH").empty()); }),
      "");
}

} // namespace
