// Tests of variable-length records: the bytes written, reading back across
// every cut a buffer's end can make, data that ends inside a record, short
// reads from a pipe, and a value too long to write.
#include "recfile/qelta_int.h"
#include "recfile/rw_testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <numeric>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qelta_test;

namespace {

std::string encode(const std::vector<Row> &rows) {
  std::string out;
  for (const Row &row : rows)
    for (const std::string &v : row)
      out += static_cast<char>(v.size()) + v;
  return out;
}

// Values of every length class, with bytes that are separators elsewhere.
std::vector<Row> sample_rows() {
  std::string all;
  for (int i = 0; i < 255; i++)
    all += static_cast<char>(i);
  return {{"abc", "", "x"},
          {all, std::string(1, '\0'), "\n,|"},
          {"", "", ""},
          {std::string(200, 'q'), all, all},
          {"end", "of", "data"}};
}

TEST(VarRecord, IsWrittenAsLengthBytesAndValues) {
  RecFile f("", "", "", 2);
  f.write_rows_closed({{"abc", ""}, {"", "z"}});
  EXPECT_EQ(f.data(), std::string("\3abc\0\0\1z", 8));
}

// Every cut (inside a value, at a value's end, after a length byte) and
// records spanning many refills read back as written.
TEST(VarRecord, ReadsBackAtEveryBufferSize) {
  RecFile f("", "", "", 3);
  std::vector<Row> rows = sample_rows();
  f.write_rows_closed(rows);
  ASSERT_EQ(f.data(), encode(rows));
  std::vector<size_t> lengths(48);
  std::iota(lengths.begin(), lengths.end(), 1);
  expect_reads_back(f, rows, lengths);
}

// A record of one empty value is the single byte 0; the last one of the
// file is a record too, not the end.
TEST(VarRecord, SingleEmptyValueRecordsAreAllRead) {
  RecFile f("", "", "", 1);
  f.write_data(std::string("\0\1a\0", 4));
  for (size_t len : {1, 2, 3, 4096}) {
    qelta_t *q = f.open_read();
    ASSERT_NE(q, nullptr);
    shrink_read_buffer(q, len);
    ReadResult r = read_all(q);
    EXPECT_EQ(r.rows, (std::vector<Row>{{""}, {"a"}, {""}}));
    EXPECT_EQ(r.error, Qelta_all_data_processed);
  }
}

// Data cut at any byte gives the whole records before the cut, then
// Qelta_partial_record unless the cut falls between records.
TEST(VarRecord, DataEndingInsideARecordIsPartial) {
  RecFile f("", "", "", 3);
  const std::vector<Row> rows = {{"ab", "", "c"}, {"", "de", "f"}};
  const std::string bytes = encode(rows);
  const size_t first_end = encode({rows[0]}).size();
  for (size_t cut = 0; cut <= bytes.size(); cut++) {
    f.write_data(bytes.substr(0, cut));
    for (size_t len : {1, 4, 4096}) {
      SCOPED_TRACE("cut " + std::to_string(cut) + " buffer " +
                   std::to_string(len));
      qelta_t *q = f.open_read();
      ASSERT_NE(q, nullptr);
      shrink_read_buffer(q, len);
      ReadResult r = read_all(q);
      size_t whole = cut == bytes.size() ? 2 : cut >= first_end ? 1 : 0;
      EXPECT_EQ(r.rows, std::vector<Row>(rows.begin(), rows.begin() + whole));
      bool boundary = cut == 0 || cut == first_end || cut == bytes.size();
      EXPECT_EQ(r.error,
                boundary ? Qelta_all_data_processed : Qelta_partial_record);
      // The cut record's whole values, walked from its first length byte.
      const size_t start = whole == 1 ? first_end : 0;
      size_t values = 0;
      for (size_t at = start; at < cut; values++) {
        at += 1 + static_cast<unsigned char>(bytes[at]);
        if (at > cut)
          break;
      }
      EXPECT_EQ(r.err,
                boundary ? ""
                         : "(69): Read failure on data file [" + f.path() +
                               "].\n(72): Record " + std::to_string(whole + 1) +
                               " is cut short: the data ends inside "
                               "it, after " +
                               std::to_string(values) + " of its 3 values.\n");
    }
  }
}

// A pipe delivering a few bytes at a time reads like a file.
TEST(VarRecord, ShortReadsFromAPipe) {
  RecFile f("", "", "", 3);
  ASSERT_EQ(mkfifo(f.path().c_str(), 0600), 0);
  const std::vector<Row> rows = sample_rows();
  const std::string bytes = encode(rows);
  std::thread writer([&] {
    int fd = open(f.path().c_str(), O_WRONLY);
    for (size_t pos = 0; pos < bytes.size(); pos += 7) {
      size_t n = std::min<size_t>(7, bytes.size() - pos);
      EXPECT_EQ(write(fd, bytes.data() + pos, n), static_cast<ssize_t>(n));
      usleep(50);
    }
    close(fd);
  });
  qelta_t *q = f.open_read();
  ASSERT_NE(q, nullptr);
  ReadResult r = read_all(q);
  writer.join();
  EXPECT_EQ(r.rows, rows);
  EXPECT_EQ(r.error, Qelta_all_data_processed);
}

// A value of 256 bytes is refused whole: no part of its record reaches the
// file, neither through a later record nor through the close.
TEST(VarRecord, TooLongValueLeavesNoPartialRecord) {
  RecFile f("", "", "", 3);
  qelta_t *q = f.open_write();
  ASSERT_NE(q, nullptr);
  const std::string long_value(256, 'L');
  ASSERT_EQ(write_rows(q, {{"a", "b", "c"}}), 0);
  std::string err = stderr_of([&] {
    EXPECT_EQ(write_rows(q, {{"x", "y", long_value}}), -1);
  });
  EXPECT_EQ(err, "(44): Field [f3] value [" + long_value.substr(0, 100) +
                     "... (256 bytes)] exceeds maximum length 255.\n"
                     "(45): That value is in record 2 to be written to data "
                     "file [" +
                     f.path() + "] of [rec].\n");
  EXPECT_EQ(q->error, Qelta_ok);
  EXPECT_EQ(q->record_cnt, 1u);
  ASSERT_EQ(write_rows(q, {{"d", "e", std::string(255, 'M')}}), 0);
  ASSERT_EQ(qelta_write_close(q), 0);
  qelta_t *r = f.open_read();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(
      read_all(r).rows,
      (std::vector<Row>{{"a", "b", "c"}, {"d", "e", std::string(255, 'M')}}));
}

} // namespace
