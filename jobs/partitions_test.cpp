// Tests of a step's partition texts: numbers of a count, and the lines of
// a partition file.
#include "partitions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using jobs_test::TempDir;
using jobs_test::write_file;

std::vector<std::string> divvy(const std::string &value, int *rc,
                               std::string *err = nullptr) {
  char **text = nullptr;
  unsigned short cnt = 0;
  const std::string out =
      stderr_of([&] { *rc = get_divvy_text(&text, &cnt, value.c_str()); });
  if (err != nullptr)
    *err = out;
  std::vector<std::string> texts;
  if (*rc == 0)
    texts.assign(text, text + cnt);
  free_divvy_text(text, cnt);
  return texts;
}

TEST(GetDivvyText, NumbersArePaddedToTheWidthOfTheCount) {
  int rc = 0;
  EXPECT_EQ(divvy("3", &rc), (std::vector<std::string>{"0", "1", "2"}));
  const std::vector<std::string> twelve = divvy("12", &rc);
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_EQ(twelve.front(), "00");
  EXPECT_EQ(twelve.back(), "11");
  const std::vector<std::string> most = divvy("065534", &rc);
  ASSERT_EQ(most.size(), 65534u);
  EXPECT_EQ(most.back(), "65533");
  setenv("JOBS_TEST_PARTS", "10", 1);
  EXPECT_EQ(divvy("${JOBS_TEST_PARTS}", &rc).back(), "9");
}

TEST(GetDivvyText, OtherTextsNamePartitionFiles) {
  TempDir dir;
  write_file(dir / "parts", "b\na\n\nc\n");
  int rc = 0;
  EXPECT_EQ(divvy(dir / "parts", &rc),
            (std::vector<std::string>{"b", "a", "", "c"}));

  // Not counts of 1 to 65534: each is taken as a file name.
  for (const char *value : {"65535", "70000", "0", "1e3", "0x10", " 5", "5 "}) {
    std::string err;
    divvy(value, &rc, &err);
    EXPECT_EQ(rc, -1) << value;
    EXPECT_NE(err.find(std::string("Could not open text file [") + value + "]"),
              std::string::npos)
        << err;
  }
}

TEST(GetDivvyText, RefusesEmptyAndOversizePartitionFiles) {
  TempDir dir;
  write_file(dir / "empty", "");
  int rc = 0;
  std::string err;
  divvy(dir / "empty", &rc, &err);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(90): Divvy file was empty.\n(91): That is the partition "
                 "file [" + (dir / "empty") + "].\n");

  // A line end written as "\r\n" would put a carriage return into the
  // partition text and every file name made from it; a carriage return
  // elsewhere is part of the text.
  write_file(dir / "crlf", "a\rb\nc\r\n");
  divvy(dir / "crlf", &rc, &err);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(93): line 2 of partition file [" + (dir / "crlf") +
                     "] ends with a carriage return; lines must end with a "
                     "newline alone.\n");
  write_file(dir / "crlf", "a\rb\nc\r");
  divvy(dir / "crlf", &rc, &err);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("(93): line 2 of partition file ["), std::string::npos);

  // A restart tells partitions apart by their texts: one text twice, the
  // empty one included, is refused with the two lines.
  write_file(dir / "twice", "x\ny\nx\nx\n");
  divvy(dir / "twice", &rc, &err);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(97): Partition file [" + (dir / "twice") +
                     "] holds the text [x] on lines 1 and 3.\n");
  write_file(dir / "twice", "a\n\nb\n\n");
  divvy(dir / "twice", &rc, &err);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(97): Partition file [" + (dir / "twice") +
                     "] holds the text [] on lines 2 and 4.\n");

  // One line more than the 16-bit count holds must not wrap to nothing.
  std::string lines;
  for (int i = 0; i < 65536; ++i)
    lines += "p\n";
  write_file(dir / "big", lines);
  divvy(dir / "big", &rc, &err);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(95): number of partitions (65536) exceeded maximum "
                 "(65535).\n(91): That is the partition file [" +
                     (dir / "big") + "].\n");
}

} // namespace
