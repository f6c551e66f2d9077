// Tests of writing delimited records: the four formatters (blanking,
// escaping, running out of space), records as written through a handle,
// and a failing write().
#include "recfile/qelta_int.h"
#include "recfile/rw_testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace qelta_test;

namespace {

const qelta_rec_t kPlain{',', '\n', 0};
const qelta_rec_t kEscaped{',', '\n', '\\'};

struct FormatCase {
  std::string value;
  qelta_rec_t seps;
  size_t space;
  std::string written;
  int rc;
};

// Both formatters of a kind (by length and up to the NUL) give the same
// bytes and result for a value without NUL bytes.
TEST(Formatters, WriteBlankOrEscapeSeparatorsWithinTheSpace) {
  const FormatCase cases[] = {
      {"a,b\nc", kPlain, 10, "a b c", 0},
      {"a\\,", kPlain, 10, "a\\ ", 0},
      {"abcdef", kPlain, 4, "abcd", -1},
      {"", kPlain, 0, "", 0},
      {"a,b", kEscaped, 10, "a\\,b", 0},
      {"a\\b", kEscaped, 10, "a\\b", 0},
      {"ab\\", kEscaped, 10, "ab ", 0},
      {"a\\,b", kEscaped, 10, "a\\\\,b", 0},
      {"\n", kEscaped, 10, "\\\n", 0},
      // An escaped separator never straddles the end of the space.
      {"a,b", kEscaped, 2, "a", -1},
      {",", kEscaped, 1, "", -1},
      {"ab", kEscaped, 2, "ab", 0},
  };
  for (const FormatCase &c : cases) {
    for (bool counted : {true, false}) {
      SCOPED_TRACE("[" + c.value + "] space " + std::to_string(c.space) +
                   (counted ? " by length" : " up to NUL"));
      std::string out(c.space + 1, '#');
      char *dst = out.data();
      const char *value = c.value.c_str();
      int rc;
      size_t left = c.value.size();
      if (c.seps.separator_escape == 0)
        rc = counted ? _qelta_format_field(&dst, out.data() + c.space, &value,
                                           &left, c.seps)
                     : _qelta_format_str_field(&dst, out.data() + c.space,
                                               &value, c.seps);
      else
        rc = counted ? _qelta_format_escaped_field(&dst, out.data() + c.space,
                                                   &value, &left, c.seps)
                     : _qelta_format_escaped_str_field(
                           &dst, out.data() + c.space, &value, c.seps);
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(std::string(out.data(), dst), c.written);
      // The value pointer and the remaining length move past what was used.
      size_t consumed = static_cast<size_t>(value - c.value.c_str());
      if (counted) {
        EXPECT_EQ(consumed + left, c.value.size());
      }
      if (c.rc == 0) {
        EXPECT_EQ(consumed, c.value.size());
      }
      EXPECT_EQ(out[c.space], '#');
    }
  }
}

TEST(Formatters, CountedValueKeepsNulBytes) {
  const std::string v("a\0b", 3);
  std::string out(8, '#');
  char *dst = out.data();
  const char *value = v.data();
  size_t left = v.size();
  EXPECT_EQ(_qelta_format_field(&dst, out.data() + 8, &value, &left, kPlain),
            0);
  EXPECT_EQ(std::string(out.data(), dst), v);
}

TEST(DelimitedWrite, RecordsAsWritten) {
  struct Case {
    const char *esc;
    std::vector<Row> rows;
    std::string file;
  } cases[] = {
      {"", {{"", "", ""}, {"a,b", "c\nd", "e"}}, ",,\na b,c d,e\n"},
      {"92", {{"a,b", "x\\", "\\,"}}, "a\\,b,x ,\\\\,\n"},
  };
  for (const Case &c : cases) {
    RecFile f(",", "10", c.esc, 3);
    f.write_rows_closed(c.rows);
    EXPECT_EQ(f.data(), c.file);
  }
}

// A bind without a length slot writes its value up to the NUL; with one,
// exactly its length.
TEST(DelimitedWrite, BindWithoutLengthWritesUpToTheNul) {
  RecFile f("|", "10", "", 2);
  qelta_t *q = f.open_write();
  ASSERT_NE(q, nullptr);
  char text[] = "ab\0cd";
  *q->bind[0].field_buffer = text;
  q->bind[0].field_length = nullptr;
  *q->bind[1].field_buffer = text;
  *q->bind[1].field_length = 5;
  ASSERT_EQ(qelta_write(q), 0);
  ASSERT_EQ(qelta_write_close(q), 0);
  EXPECT_EQ(f.data(), std::string("ab|ab\0cd\n", 9));
}

// After write() fails, every later record is refused without a write or a
// report, and the close reports the failure again.
TEST(DelimitedWrite, FailedWriteRefusesLaterRecords) {
  RecFile f("|", "10", "", 1);
  ASSERT_EQ(symlink("/dev/full", f.path().c_str()), 0);
  qelta_t *q = f.open_write();
  ASSERT_NE(q, nullptr);
  const std::string value(q->buffer_length, 'v');
  std::string err = stderr_of([&] {
    EXPECT_EQ(write_rows(q, {{value}}), -1);
    EXPECT_EQ(write_rows(q, {{"x"}}), -1);
  });
  EXPECT_EQ(q->error, Qelta_io_failure);
  EXPECT_EQ(q->record_cnt, 0u);
  EXPECT_EQ(untimed(err),
            "(55): write() failed\n"
            "   + ** UNIX ERROR 28 **, No space left on device\n");
  err = stderr_of([&] { EXPECT_EQ(qelta_write_close(q), -1); });
  EXPECT_NE(err.find("(55): write() failed"), std::string::npos);
}

} // namespace
