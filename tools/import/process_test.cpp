// Covers the import tool's output and record loop: the trims (spaces only,
// from the untrimmed field every record), values cut from overlapping
// entries into an output layout with fields no entry names, a filter on
// the trimmed values, the end of input told from a partial last record
// and from a read failure, and the output's open (every name the layout
// lacks reported, an output on the input's file refused, nothing
// truncated either way).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "recfile/testutil.h"
#include "recimport.h"
#include "rectool/skeleton.h"
#include "util/msg.h"

// The tools keep what qelta_cfg and the filter compiler allocate until they
// end (the library frees neither), and a handle's value slots for good.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:qelta_cfg\nleak:where_compile_file\n"
         "leak:_qelta_alloc_bind_fields\n";
}

namespace {

using recimport::parse_t;

TEST(Trim, OnlySpacesAtTheirEnd) {
  const struct {
    std::string field;
    size_t leading, right;
  } cases[] = {
      {"  ab  ", 2, 4}, {"ab", 0, 2},   {"      ", 6, 0},
      {"\tab\t", 0, 4}, {" a b ", 1, 4}, {std::string("\0 a\0", 4), 0, 4},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(recimport::count_leading_spaces(c.field.data(), c.field.size()),
              c.leading)
        << c.field;
    EXPECT_EQ(recimport::right_trim(c.field.data(), c.field.size()), c.right)
        << c.field;
  }
}

class Process : public testing::Test {
protected:
  void SetUp() override {
    dir.add_record_file("out", {"id", "name", "city", "note"}, "|", "10", "",
                        "out.dat");
  }
  // An entry of the control file.
  static parse_t entry(const char *name, long start, long length, char trim) {
    return {const_cast<char *>(name), start, length, trim, nullptr, 0};
  }
  // Opens the output with the entries, standard input being input_path,
  // and empties it as the program does once its filter has compiled.
  int open(qelta_t **out, std::vector<parse_t> &entries,
           const std::string &input_path) {
    if (recimport::open_input(input_path.c_str()) != 0)
      return -1;
    rectool::run_files files;
    err = masked(stderr_of([&] {
      rc = files.add_read_stream("input file", input_path.c_str(),
                                 recimport::output_is_input_line);
      if (rc == 0)
        rc = recimport::open_qelta(
            &files, out, "out", nullptr, 0, entries.data(),
            static_cast<unsigned short>(entries.size()));
    }));
    if (rc == 0)
      rc = files.truncate_outputs(73);
    // The records are converted after the opener has gone: what it would
    // undo after a failed run is not under test here.
    files.finish();
    return rc;
  }
  // Converts data with the entries (record length length) into out.dat
  // through the filter file, if any. The result of process_file.
  int convert(std::vector<parse_t> entries, const std::string &data,
              size_t length, const char *filter_text = nullptr) {
    const std::string input = dir.write("in.txt", "");
    qelta_t *out = nullptr;
    if (open(&out, entries, input) != 0)
      return -9;
    void *filter = nullptr;
    if (filter_text != nullptr &&
        rectool::compile_filter(&filter,
                                dir.write("f.where", filter_text).c_str(), out,
                                83) != 0)
      return -8;
    FILE *in = fmemopen(const_cast<char *>(data.data()), data.size(), "r");
    err = masked(stderr_of([&] {
      std::vector<char> record(length);
      rc = recimport::process_file(entries.data(),
                                   static_cast<unsigned short>(entries.size()),
                                   out, filter, length, record.data(),
                                   "in.txt", in);
    }));
    std::fclose(in);
    qelta_write_close(out); // the tool would not close it after a failure
    return rc;
  }
  qelta_test::RecDir dir;
  std::string err;
  int rc = 0;
};

TEST_F(Process, CutsAndTrimsEveryRecordFromItsUntrimmedField) {
  // Records of 10 bytes without line ends: id 0-2 (L), name 3-8 (R), city
  // the same bytes untrimmed, note 3-5 overlapping name. The separator in
  // a value is written as a blank.
  const std::string data = "  1ab    |"
                           " 22  cd  x"
                           "333      \t";
  ASSERT_EQ(convert({entry("id", 0, 3, 'L'), entry("name", 3, 6, 'R'),
                     entry("city", 3, 6, '\0'), entry("NOTE", 3, 3, 'L')},
                    data, 10),
            0)
      << err;
  EXPECT_EQ(dir.read("out.dat"), "1|ab|ab    |ab \n"
                                 "22|  cd|  cd  |c\n"
                                 "333||      |\n");
}

TEST_F(Process, TwoEntriesOfOneNameBindOneFieldTheLaterWinning) {
  ASSERT_EQ(convert({entry("id", 0, 2, '\0'), entry("ID", 2, 2, '\0')},
                    "abcd", 4),
            0);
  EXPECT_EQ(dir.read("out.dat"), "cd|||\n");
}

TEST_F(Process, AFilterSeesTheTrimmedValues) {
  // LIKE and IN read each value by its length: "ab" is not followed by
  // its NUL in the record buffer.
  const std::string data = "  ab  x"
                           "  abc y"
                           "ab    z";
  ASSERT_EQ(convert({entry("name", 0, 6, 'L'), entry("city", 6, 1, '\0')},
                    data, 7,
                    "(where (and (like $name \"^ab *$\") (in $city (x z))))"),
            0)
      << err;
  EXPECT_EQ(dir.read("out.dat"), "|ab  |x|\n|ab    |z|\n");
  ASSERT_EQ(convert({entry("name", 0, 6, 'R')}, data, 7,
                    "(where (in $name (ab)))"),
            0);
  EXPECT_EQ(dir.read("out.dat"), "|ab||\n");
}

TEST_F(Process, EndOfInputPartialRecordAndReadFailure) {
  EXPECT_EQ(convert({entry("id", 0, 2, '\0')}, "", 4), 0);
  EXPECT_EQ(dir.read("out.dat"), "");
  EXPECT_EQ(convert({entry("id", 0, 2, '\0')}, "aaaabbbbcc", 4), -1);
  EXPECT_EQ(err, "(102): Found partial record at end of input file.\n"
                 "(103): Input file [in.txt] holds 2 whole records of 4 bytes "
                 "and 2 bytes more.\n");
  EXPECT_EQ(dir.read("out.dat"), "aa|||\nbb|||\n");

  FILE *in = std::fopen(dir.dir().c_str(), "rb"); // a directory
  ASSERT_NE(in, nullptr);
  std::vector<parse_t> entries = {entry("id", 0, 2, '\0')};
  qelta_t *out = nullptr;
  ASSERT_EQ(open(&out, entries, dir.write("in.txt", "")), 0);
  err = masked(stderr_of([&] {
    char record[4];
    rc = recimport::process_file(entries.data(), 1, out, nullptr, 4, record,
                                 "d", in);
  }));
  std::fclose(in);
  qelta_write_close(out);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, unix_report(96, "fread() failed", EISDIR));
}

TEST_F(Process, OutputOpenRefusalsTruncateNothing) {
  dir.write("out.dat", "kept\n");
  const std::string input = dir.write("in.txt", "abcd");
  std::vector<parse_t> entries = {entry("zip", 0, 1, '\0'),
                                  entry("ID", 0, 1, '\0'),
                                  entry("street", 1, 1, '\0')};
  qelta_t *out = reinterpret_cast<qelta_t *>(1);
  EXPECT_EQ(open(&out, entries, input), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(err, "(62): Failed to match program bind variable [zip] with "
                 "record layout.\n"
                 "(62): Failed to match program bind variable [street] with "
                 "record layout.\n(63): The layout file of Qelta [out] is [" +
                     dir.path("out.lay") + "].\n");
  EXPECT_EQ(dir.read("out.dat"), "kept\n");

  // The input is the output's data file, by its path or through a link.
  entries = {entry("id", 0, 1, '\0')};
  ASSERT_EQ(symlink("out.dat", dir.path("link.txt").c_str()), 0);
  for (const char *name : {"out.dat", "link.txt"}) {
    EXPECT_EQ(open(&out, entries, dir.path(name)), -1);
    EXPECT_EQ(err, "(71): Output qelta [out] data file [" +
                       dir.path("out.dat") + "] is the input file [" +
                       dir.path(name) + "]: it would be lost.\n");
    EXPECT_EQ(dir.read("out.dat"), "kept\n");
  }
}

} // namespace
