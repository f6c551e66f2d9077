// Tests of the end check made before appending: delimited files by their
// last bytes (the record separator, an escape before it), variable-length
// files by their records walked from the start (as the reader reads them,
// cut at every byte), and gzip files by their members from the last this
// library began, cut at every byte.
#include "recfile/rw_testutil.h"
#include "recfile/tail.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace qelta_test;

namespace {

// The check of f's data file as it is now; -1 when it fails. *cut_record
// gets the record the check names.
int tail_of(const RecFile &f, unsigned long *cut_record = nullptr) {
  const int fd = open(f.path().c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  struct stat st;
  EXPECT_EQ(fstat(fd, &st), 0);
  qelta_tail_t tail;
  unsigned long record = 99;
  const int rc = qelta_check_tail(&tail, &record, fd, st.st_size, &f.cfg(),
                                  f.path().c_str());
  close(fd);
  if (cut_record != nullptr)
    *cut_record = record;
  return rc == 0 ? tail : -1;
}

// A member as zlib's own gzip wrapper writes it (no name, no comment).
std::string foreign_member(const std::string &text) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(AppendTail, DelimitedFilesEndWithAnUnescapedRecordSeparator) {
  struct Case {
    const char *esc;
    const char *data;
    int tail;
  } cases[] = {
      {"", "", Qelta_tail_whole},
      {"", "a|b\n", Qelta_tail_whole},
      {"", "\n", Qelta_tail_whole},
      {"", "a|b", Qelta_tail_cut_record},
      {"", "a", Qelta_tail_cut_record},
      {"", "a|b\n|", Qelta_tail_cut_record},
      // Without an escape character a backslash is data.
      {"", "a|b\\\n", Qelta_tail_whole},
      {"92", "a|b\\\n", Qelta_tail_cut_record},
      {"92", "a|b\\|c\n", Qelta_tail_whole},
  };
  for (const Case &c : cases) {
    RecFile f("|", "10", c.esc, 2);
    f.write_data(c.data);
    EXPECT_EQ(tail_of(f), c.tail) << "[" << c.data << "] escape " << c.esc;
  }
}

TEST(AppendTail, VariableLengthFilesEndWhereARecordEnds) {
  // Records of three values: the bytes 2 a b, 0, 1 c, then 1 d, 0, 0.
  const std::string rec1("\2ab\0\1c", 6), rec2("\1d\0\0", 4);
  struct Case {
    std::string data;
    unsigned long cut; // the record named, 0 for a whole file
  } cases[] = {
      {"", 0},
      {rec1, 0},
      {rec1 + rec2, 0},
      {rec1 + rec2.substr(0, 3), 2}, // its last length byte missing
      {rec1 + rec2.substr(0, 1), 2}, // inside a value
      {rec1.substr(0, 1), 1},
      {rec1.substr(0, 5), 1},
      // A record of empty values only, and a value of 255 bytes.
      {std::string(3, '\0') + rec1, 0},
      {std::string("\xff") + std::string(255, 'x') + std::string(2, '\0'),
       0},
      {std::string("\xff") + std::string(254, 'x'), 1},
  };
  for (const Case &c : cases) {
    RecFile f("", "", "", 3);
    f.write_data(c.data);
    unsigned long record;
    EXPECT_EQ(tail_of(f, &record),
              c.cut == 0 ? Qelta_tail_whole : Qelta_tail_cut_var_record)
        << c.data.size() << " bytes";
    EXPECT_EQ(record, c.cut) << c.data.size() << " bytes";
  }
  // Records across the chunks the walk reads, cut in the last one.
  std::string many;
  for (int i = 0; i < 40000; i++)
    many += rec1;
  RecFile f("", "", "", 3);
  f.write_data(many);
  EXPECT_EQ(tail_of(f), Qelta_tail_whole);
  f.write_data(many + rec2.substr(0, 2));
  unsigned long record;
  EXPECT_EQ(tail_of(f, &record), Qelta_tail_cut_var_record);
  EXPECT_EQ(record, 40001u);
}

TEST(AppendTail, TheWalkAgreesWithTheReaderAtEveryCut) {
  // The end check walks length bytes on its own, for speed: at every byte
  // offset of a small file, it must find whole what the reader reads to
  // its end, and cut where the reader stops inside a record, naming the
  // record the reader could not finish.
  const std::string data = std::string("\2ab\0\1c", 6) + std::string(3, '\0') +
                           std::string("\1d\0\3efg", 6) +
                           std::string("\0\0\1h", 4);
  RecFile f("", "", "", 3);
  for (size_t n = 0; n <= data.size(); n++) {
    f.write_data(data.substr(0, n));
    unsigned long record;
    const int tail = tail_of(f, &record);
    for (size_t buffer : {size_t{3}, size_t{1024}}) {
      SCOPED_TRACE(std::to_string(n) + " bytes, buffer " +
                   std::to_string(buffer));
      qelta_t *q = f.open_read();
      ASSERT_NE(q, nullptr);
      shrink_read_buffer(q, buffer);
      const ReadResult r = read_all(q);
      if (r.error == Qelta_all_data_processed) {
        EXPECT_EQ(tail, Qelta_tail_whole);
      } else {
        EXPECT_EQ(r.error, Qelta_partial_record);
        EXPECT_EQ(tail, Qelta_tail_cut_var_record);
        EXPECT_EQ(record, r.rows.size() + 1);
      }
    }
  }
}

TEST(AppendTail, GzipFilesEndWithWholeMembers) {
  RecFile f("|", "10", "", 2, "data.gz");
  // Two members of this library's, after one of another writer's.
  const std::string foreign = foreign_member("x|y\n");
  f.write_data(foreign);
  f.write_rows_closed({{"a", "1"}, {"b", "2"}}, Qelta_append);
  f.write_rows_closed({{"c", "3"}}, Qelta_append);
  const std::string whole = f.data();
  EXPECT_EQ(tail_of(f), Qelta_tail_whole);
  // Cut anywhere in the last member (header, data or trailer), or
  // anywhere in the foreign member when it is the only one.
  const size_t last = whole.rfind("\x1f\x8b\x08\x19");
  ASSERT_NE(last, std::string::npos);
  for (size_t n = last + 1; n < whole.size(); n++) {
    f.write_data(whole.substr(0, n));
    EXPECT_EQ(tail_of(f), Qelta_tail_cut_member) << n << " bytes";
  }
  for (size_t n = 1; n < foreign.size(); n++) {
    f.write_data(foreign.substr(0, n));
    EXPECT_EQ(tail_of(f), Qelta_tail_cut_member) << n << " bytes";
  }
  // A spoiled trailer, bytes after the last member, and data that is no
  // gzip at all.
  std::string spoiled = whole;
  spoiled[spoiled.size() - 5] ^= 1;
  const std::string damaged[] = {spoiled, whole + "\n", whole + foreign + "x",
                                 "a|b\n"};
  for (const std::string &data : damaged) {
    f.write_data(data);
    EXPECT_EQ(tail_of(f), Qelta_tail_cut_member) << data.size() << " bytes";
  }
  // Whole members of any writer after the last of this library's.
  for (const std::string &data : {foreign, whole + foreign, std::string()}) {
    f.write_data(data);
    EXPECT_EQ(tail_of(f), Qelta_tail_whole) << data.size() << " bytes";
  }
}

} // namespace
