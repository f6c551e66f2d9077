// Tests of the range file: loading, sorting, its refusals, and the search
// for a key's partition.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "recpart.h"

using namespace recpart;

namespace {

// A range file holding text, removed when the test ends.
class RangeFile {
public:
  explicit RangeFile(const std::string &text) {
    char tmpl[] = "/tmp/recpart_range_XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    path_ = tmpl;
    EXPECT_EQ(write(fd, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    close(fd);
  }
  ~RangeFile() { unlink(path_.c_str()); }
  const char *path() const { return path_.c_str(); }

private:
  std::string path_;
};

struct loaded {
  int rc;
  std::string err;
  std::vector<std::string> values;
};

// Loads text from a file; the file's path reads PATH in l.err.
loaded load(const std::string &text) {
  RangeFile f(text);
  char **tbl = reinterpret_cast<char **>(1);
  unsigned short cnt = 99;
  testing::internal::CaptureStderr();
  int rc = load_range_partition_file(&tbl, &cnt, f.path());
  loaded l{rc, testing::internal::GetCapturedStderr(), {}};
  for (size_t at; (at = l.err.find(f.path())) != std::string::npos;)
    l.err.replace(at, std::strlen(f.path()), "PATH");
  if (rc == 0) {
    l.values.assign(tbl, tbl + cnt);
    for (unsigned short i = 0; i < cnt; ++i)
      free(tbl[i]);
    free(tbl);
  } else
    EXPECT_TRUE(tbl == nullptr && cnt == 0) << "outputs not cleared";
  return l;
}

TEST(LoadRangePartitionFile, TakesALastLineWithoutItsNewline) {
  EXPECT_EQ(load("C02\nC00\nC01").values,
            (std::vector<std::string>{"C00", "C01", "C02"}));
}

TEST(LoadRangePartitionFile, SortsTheBoundsInByteOrder) {
  EXPECT_EQ(load("m\na\nz\n").values,
            (std::vector<std::string>{"a", "m", "z"}));
  // Bytes compare unsigned and as text: 10 before 9, upper case first,
  // the empty line lowest, a high byte last.
  EXPECT_EQ(load("9\n\xe9\n10\nb\n\nB\n").values,
            (std::vector<std::string>{"", "10", "9", "B", "b", "\xe9"}));
}

TEST(LoadRangePartitionFile, ShellSortsLongFiles) {
  std::string text;
  std::vector<std::string> want;
  for (int i = 999; i >= 900; --i) {
    text += std::to_string(i) + "\n";
    want.insert(want.begin(), std::to_string(i));
  }
  EXPECT_EQ(load(text).values, want);
}

TEST(LoadRangePartitionFile, RefusesBadFiles) {
  std::string too_many;
  for (int i = 0; i < 65536; ++i)
    too_many += std::to_string(100000 + i) + "\n";
  const struct {
    std::string text;
    const char *err;
  } cases[] = {
      {"", "(65): Partition definition file was empty.\n(66): That file is "
           "[PATH].\n"},
      {too_many, "(52): number of partitions (65536) exceeded maximum "
                 "(65535).\n"},
      // A line end of "\r\n" would leave a carriage return in the bound.
      {"A\r\nH\r\n",
       "(67): line 1 of file [PATH] ends with a carriage return; lines must "
       "end with a newline alone.\n"},
      {"A\nH\nP\r", "(67): line 3 of file [PATH] ends with a carriage "
                    "return; lines must end with a newline alone.\n"},
  };
  for (const auto &c : cases) {
    loaded l = load(c.text);
    EXPECT_EQ(l.rc, -1) << c.text.substr(0, 20);
    EXPECT_EQ(l.err, c.err);
  }
  // A line too long for the reader names the file and the line.
  loaded l = load("a\n" + std::string(1100, 'b') + "\n");
  EXPECT_EQ(l.rc, -1);
  const std::string want = "(96): text record was greater than 1024 "
                           "characters.\n(98): That is line 2 of text file [";
  EXPECT_EQ(l.err.substr(0, want.size()), want);
  // A repeated bound would send two partitions to one file.
  loaded dup = load("m\na\nm\n");
  EXPECT_NE(dup.err.find("(79): Partition value [m] appears more than once"),
            std::string::npos)
      << dup.err;
}

TEST(LoadRangePartitionFile, AcceptsTheMostPartitions) {
  std::string text;
  for (int i = 0; i < 65535; ++i)
    text += std::to_string(100000 + i) + "\n";
  loaded l = load(text);
  ASSERT_EQ(l.rc, 0) << l.err;
  EXPECT_EQ(l.values.size(), 65535u);
  EXPECT_EQ(l.values.front(), "100000");
  EXPECT_EQ(l.values.back(), "165534");
}

TEST(FindPartition, KeyGoesToTheGreatestBoundNotAboveIt) {
  const char *bounds[] = {"a", "m", "z"};
  char *tbl[3];
  for (int i = 0; i < 3; ++i)
    tbl[i] = const_cast<char *>(bounds[i]);
  const struct {
    const char *key;
    unsigned short want;
  } cases[] = {{"a", 0}, {"b", 0}, {"lzzz", 0}, {"m", 1},   {"m\x01", 1},
               {"y", 1}, {"z", 2}, {"zz", 2},   {"\xff", 2}};
  for (const auto &c : cases) {
    unsigned short ndx = 99;
    EXPECT_EQ(find_partition(&ndx, c.key, tbl, 3), 0) << c.key;
    EXPECT_EQ(ndx, c.want) << c.key;
  }
}

TEST(FindPartition, KeyBelowTheLowestBoundFails) {
  char *tbl[] = {const_cast<char *>("a"), const_cast<char *>("m")};
  unsigned short ndx = 99;
  testing::internal::CaptureStderr();
  EXPECT_EQ(find_partition(&ndx, "A", tbl, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "(44): Partition key value [A] is less than lowest defined "
            "partition partition [a].\n");
  // The empty bound takes every key, the empty one included.
  char *open_tbl[] = {const_cast<char *>(""), const_cast<char *>("m")};
  EXPECT_EQ(find_partition(&ndx, "", open_tbl, 2), 0);
  EXPECT_EQ(ndx, 0);
}

} // namespace
