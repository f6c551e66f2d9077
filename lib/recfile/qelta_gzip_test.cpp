// Tests of gzip members: the header as written, members that the gzip
// command makes and checks, several members read as one stream, appends,
// records longer than the buffer, and damaged or foreign data.
#include "recfile/qelta_int.h"
#include "recfile/rw_testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace qelta_test;

namespace {

// Runs a shell command in dir; its exit status.
int sh(const RecDir &dir, const std::string &cmd) {
  return std::system(("cd '" + dir.dir() + "' && " + cmd).c_str());
}

// The gzip command's member of text.
std::string gzip_of(const RecDir &dir, const std::string &text) {
  dir.write("plain.tmp", text);
  EXPECT_EQ(sh(dir, "gzip -c plain.tmp > plain.tmp.gz"), 0);
  return dir.read("plain.tmp.gz");
}

std::string le32(uLong v) {
  std::string s;
  for (int i = 0; i < 4; i++)
    s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// A member built here: flags and optional fields as given, raw deflate of
// text, then the trailer (whose CRC and size may be spoiled).
std::string member(const std::string &text, unsigned char flags,
                   const std::string &optional, uLong crc_xor = 0,
                   uLong size_add = 0) {
  std::string out = std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) +
                    std::string(4, '\0') + std::string("\0\3", 2) + optional;
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string deflated(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef *>(deflated.data());
  zs.avail_out = static_cast<uInt>(deflated.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  deflated.resize(zs.total_out);
  deflateEnd(&zs);
  uLong crc = crc32(0, reinterpret_cast<const Bytef *>(text.data()),
                    static_cast<uInt>(text.size()));
  return out + deflated + le32(crc ^ crc_xor) + le32(text.size() + size_add);
}

TEST(GzipWrite, MemberHeaderTrailerAndGzipCommand) {
  RecFile f("|", "10", "", 2, "part_3.gz");
  const std::time_t before = std::time(nullptr);
  f.write_rows_closed({{"a", "b"}, {"c", "d"}});
  const std::time_t after = std::time(nullptr);
  const std::string bytes = f.data();
  ASSERT_GT(bytes.size(), 38u);
  EXPECT_EQ(bytes.substr(0, 4), "\x1f\x8b\x08\x19");
  uLong mtime = _qelta_unpack_le32(
      reinterpret_cast<const unsigned char *>(bytes.data() + 4));
  EXPECT_GE(mtime, static_cast<uLong>(before));
  EXPECT_LE(mtime, static_cast<uLong>(after));
  EXPECT_EQ(bytes.substr(8, 2), std::string("\0\3", 2));
  EXPECT_EQ(bytes.substr(10, 27),
            std::string("part_3\0CREATED USING QELTA\0", 27));
  EXPECT_EQ(sh(f.dir(), "gzip -t part_3.gz"), 0);
  EXPECT_EQ(sh(f.dir(), "zcat part_3.gz > unzipped"), 0);
  EXPECT_EQ(f.dir().read("unzipped"), "a|b\nc|d\n");
}

TEST(GzipWrite, NoRecordsIsStillAWholeMember) {
  RecFile f("|", "10", "", 2, "empty.gz");
  f.write_rows_closed({});
  EXPECT_EQ(sh(f.dir(), "gzip -t empty.gz"), 0);
  const std::string bytes = f.data();
  EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string(8, '\0'));
  qelta_t *q = f.open_read();
  ASSERT_NE(q, nullptr);
  ReadResult r = read_all(q);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.error, Qelta_all_data_processed);
}

// Members of the gzip command, concatenated with a record split between
// them, read as one stream; so do the members of two appends.
TEST(GzipRead, ConcatenatedMembersReadAsOneStream) {
  RecFile f("|", "10", "", 2, "data.gz");
  f.write_data(gzip_of(f.dir(), "a|b\nc|") + gzip_of(f.dir(), "d\ne|f\n"));
  qelta_t *q = f.open_read();
  ASSERT_NE(q, nullptr);
  ReadResult r = read_all(q);
  EXPECT_EQ(r.rows, (std::vector<Row>{{"a", "b"}, {"c", "d"}, {"e", "f"}}));
  EXPECT_EQ(r.error, Qelta_all_data_processed);
  EXPECT_EQ(r.err, "");

  f.write_rows_closed({{"1", "2"}});
  f.write_rows_closed({{"3", "4"}}, Qelta_append);
  EXPECT_EQ(sh(f.dir(), "gzip -t data.gz && test \"$(zcat data.gz)\" = "
                        "\"$(printf '1|2\\n3|4')\""),
            0);
  q = f.open_read();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(read_all(q).rows, (std::vector<Row>{{"1", "2"}, {"3", "4"}}));
}

TEST(GzipRead, OptionalHeaderFieldsAreSkipped) {
  RecFile f("|", "10", "", 2, "data.gz");
  f.write_data(
      member("a|b\n", 0x1e,
             std::string("\3\0xyz", 5) + "name" + '\0' + "note" + '\0' + "hc") +
      member("c|d\n", 0x00, ""));
  qelta_t *q = f.open_read();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(read_all(q).rows, (std::vector<Row>{{"a", "b"}, {"c", "d"}}));
}

// Records far longer than the buffer, delimited and variable-length, read
// back from gzip members the library wrote; the gzip command agrees.
TEST(GzipRead, RecordsLongerThanTheBufferReadBack) {
  std::vector<Row> rows;
  for (int i = 0; i < 40; i++)
    rows.push_back({std::string(i * 37 % 256, static_cast<char>('a' + i % 26)),
                    std::to_string(i)});
  for (const char *fs : {"|", ""}) {
    RecFile f(fs, *fs ? "10" : "", "", 2, "data.gz");
    f.write_rows_closed(rows);
    EXPECT_EQ(sh(f.dir(), "gzip -t data.gz"), 0);
    expect_reads_back(f, rows, {1, 7, 64, 4096},
                      std::string("separator [") + fs + "] ");
  }
}

struct BadGzipCase {
  const char *name;
  std::string bytes;
  std::vector<Row> rows;
  qelta_error_t error;
  const char *err;    // before the read failure message
  std::string damage; // after it
};

// Damaged data read after a good open: the records before the damage, then
// the failure's messages and code.
TEST(GzipRead, DamagedDataFailsTheRead) {
  const auto cut = [](int member, size_t offset) {
    return "(70): The data ends inside gzip member " + std::to_string(member) +
           ", which starts at offset " + std::to_string(offset) +
           " of the file.\n";
  };
  const auto after = [](int bytes, int member, size_t offset) {
    return "(71): " + std::to_string(bytes) +
           " bytes that are no gzip member follow gzip member " +
           std::to_string(member) + ", which ends at offset " +
           std::to_string(offset) + " of the file.\n";
  };
  const std::string good = member("a|b\n", 0, "");
  const std::string big = member(std::string(30000, 'x') + "|y\n", 0, "");
  const BadGzipCase cases[] = {
      {"WrongCrc",
       member("a|b\n", 0, "", 1),
       {},
       Qelta_ok,
       "(68): CRC comparison failed for zipped file.\n",
       ""},
      {"WrongSize",
       member("a|b\n", 0, "", 0, 1),
       {},
       Qelta_ok,
       "(62): Character count comparison failed for zipped file.\n",
       ""},
      {"CutInDeflateData",
       big.substr(0, big.size() / 2),
       {},
       Qelta_compression_failure,
       "",
       cut(1, 0)},
      {"CutInTrailer",
       good.substr(0, good.size() - 3),
       {},
       Qelta_compression_failure,
       "",
       cut(1, 0)},
      {"CutInSecondMember",
       good + big.substr(0, big.size() / 2),
       {{"a", "b"}},
       Qelta_compression_failure,
       "",
       cut(2, good.size())},
      {"GarbageAfterLastMember",
       good + "not a gzip member",
       {},
       Qelta_compression_failure,
       "_(82): GZIP file has invalid magic value.\n",
       after(17, 1, good.size())},
      // Too short for a header: no header message of its own.
      {"ShortTailAfterLastMember",
       good + good + "abc",
       {},
       Qelta_compression_failure,
       "",
       after(3, 2, 2 * good.size())},
      {"LastRecordWithoutSeparator",
       member("a|b\nc|d", 0, ""),
       {{"a", "b"}},
       Qelta_partial_record,
       "(75): Partial record found at end of file.\n",
       ""},
  };
  for (const BadGzipCase &c : cases) {
    SCOPED_TRACE(c.name);
    RecFile f("|", "10", "", 2, "data.gz");
    f.write_data(c.bytes);
    qelta_t *q = f.open_read();
    ASSERT_NE(q, nullptr);
    ReadResult r = read_all(q);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.err, std::string(c.err) + "(69): Read failure on data file [" +
                         f.path() + "].\n" + c.damage);
  }
}

// Data that is no file (here a FIFO) is not read on past bytes after the
// last member that are no member, since its writer need not stop: the
// line counts the bytes read so far.
TEST(GzipRead, BytesAfterTheLastMemberOfAPipeAreCountedAsRead) {
  RecFile f("|", "10", "", 2, "data.gz");
  ASSERT_EQ(mkfifo(f.path().c_str(), 0600), 0);
  const std::string good = member("a|b\n", 0, "");
  std::thread writer([&] {
    int fd = open(f.path().c_str(), O_WRONLY);
    const std::string bytes = good + "xyz";
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    close(fd);
  });
  qelta_t *q = f.open_read();
  ASSERT_NE(q, nullptr);
  ReadResult r = read_all(q);
  writer.join();
  EXPECT_TRUE(r.rows.empty()); // the failed refill held the only record
  EXPECT_EQ(r.err, "(69): Read failure on data file [" + f.path() +
                       "].\n(73): At least 3 bytes that are no gzip member "
                       "follow gzip member 1, which ends at offset " +
                       std::to_string(good.size()) + " of the data.\n");
}

// A read after a failure that leaves Qelta_ok (here a CRC mismatch) is not
// something callers do, but it must find an empty buffer rather than
// parse what the failed refill overwrote.
TEST(GzipRead, ReadingOnAfterAFailedRefillStaysInBounds) {
  RecFile f("|", "10", "", 2, "data.gz");
  f.write_data(member("a|b\n", 0, "", 1) + member("c|d\n", 0, ""));
  for (size_t len : {3, 5, 8}) {
    qelta_t *q = f.open_read();
    ASSERT_NE(q, nullptr);
    shrink_read_buffer(q, len);
    stderr_of([&] {
      for (int i = 0; i < 20 && q->error == Qelta_ok; i++)
        qelta_read(q);
    });
    EXPECT_NE(q->error, Qelta_ok);
    qelta_read_close(q);
  }
}

// A bad first header fails the open; so does an empty file, or one that
// ends inside its first header, by name.
TEST(GzipRead, BadFirstHeaderFailsTheOpen) {
  const char *cut = "(117): Zipped file [PATH] ends inside the header of its "
                    "first gzip member.\n";
  const struct {
    std::string bytes;
    const char *err;
  } cases[] = {
      {"", "(115): Zipped file [PATH] is empty.\n"},
      {"a|b\n", cut},
      {std::string("\x1f\x8b\x08\0\0\0\0\0\0", 9), cut},
      {std::string("\x1f\x8b\x08\x08\0\0\0\0\0\3data", 14), cut},
      {"plain text, not gzip", "_(82): GZIP file has invalid magic value.\n"},
      {std::string("\x1f\x8b\x07\0\0\0\0\0\0\3", 10),
       "_(90): File was not zipped using deflate compression (gzip's default "
       "compression).\n"},
      {std::string("\x1f\x8b\x08\x20\0\0\0\0\0\3", 10),
       "_(99): Header contains invalid flags.\n"},
  };
  for (const auto &c : cases) {
    RecFile f("|", "10", "", 2, "data.gz");
    f.write_data(c.bytes);
    qelta_t *q = nullptr;
    std::string err = stderr_of([&] { q = f.open_read(); });
    EXPECT_EQ(q, nullptr);
    std::string want = c.err;
    if (auto at = want.find("PATH"); at != std::string::npos)
      want.replace(at, 4, f.path());
    EXPECT_EQ(err, want);
  }
}

} // namespace
