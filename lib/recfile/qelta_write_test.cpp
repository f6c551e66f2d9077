// Tests of writing delimited records: the four formatters (blanking,
// escaping, running out of space), records as written through a handle,
// and a failing write().
#include "recfile/format_reference.h"
#include "recfile/qelta_int.h"
#include "recfile/rw_testutil.h"
#include "util/msg.h"

#include <gtest/gtest.h>

#include <random>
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

// How a test binds a row's values: each in its own string with a length
// slot; all in one string one byte apart (as values parsed in place lie),
// with length slots; or NUL-terminated without length slots.
enum class Binding { Apart, Adjacent, NulTerminated };

// A write handle whose buffer holds only len bytes (the area stays as
// allocated), before its first write; 0 keeps the open's length.
qelta_t *open_write_shrunk(const RecFile &f, size_t len) {
  qelta_t *q = f.open_write();
  if (q != nullptr && len > 0) {
    q->buffer_length = len;
    q->app_buffer->buf_ptr_end = q->app_buffer->buffer_area + len;
  }
  return q;
}

// Records written through any buffer length are the format's bytes, with
// values that hold separators, escape characters (last, too), NUL bytes
// with a length slot, long runs, and bytes between adjacent values that
// are themselves separators.
TEST(DelimitedWrite, AnyBufferLengthWritesTheFormatsBytes) {
  std::mt19937 rng(99);
  const char pool[] = {'a', 'b', ',', '\n', '\\', '\0', 'z'};
  for (bool escaped : {false, true}) {
    for (unsigned short fields : {1, 4}) {
      RecFile f(",", "10", escaped ? "92" : "", fields);
      for (Binding binding :
           {Binding::Apart, Binding::Adjacent, Binding::NulTerminated}) {
        for (int round = 0; round < 8; round++) {
          std::vector<Row> rows(rng() % 30);
          for (Row &row : rows)
            for (unsigned short i = 0; i < fields; i++) {
              std::string v(rng() % 4 == 0 ? rng() % 60 : rng() % 8, 'x');
              for (char &c : v)
                c = pool[rng() % (binding == Binding::NulTerminated ? 5 : 7)];
              row.push_back(v);
            }
          std::string expected;
          for (const Row &row : rows)
            expected += reference_record(row, escaped);
          // An escaped separator needs two bytes of one buffer.
          for (size_t len : {1, 2, 3, 4, 7, 16, 17, 50, 64, 200, 0}) {
            if (escaped && len == 1)
              continue;
            SCOPED_TRACE(std::string(escaped ? "escaped, " : "") + "binding " +
                         std::to_string(static_cast<int>(binding)) +
                         ", buffer " + std::to_string(len));
            qelta_t *q = open_write_shrunk(f, len);
            ASSERT_NE(q, nullptr);
            std::string joined;
            for (const Row &row : rows) {
              joined.clear();
              for (const std::string &v : row)
                joined += v + pool[rng() % 7];
              size_t at = 0;
              for (unsigned short i = 0; i < fields; i++) {
                const qelta_bind_t &b = q->bind[i];
                if (binding == Binding::Adjacent)
                  *b.field_buffer = joined.data() + at;
                else
                  *b.field_buffer = const_cast<char *>(row[i].c_str());
                at += row[i].size() + 1;
                if (binding == Binding::NulTerminated)
                  q->bind[i].field_length = nullptr;
                else
                  *b.field_length = row[i].size();
              }
              ASSERT_EQ(qelta_write(q), 0);
              // Nothing is formatted past the buffer's end.
              ASSERT_LE(q->app_buffer->buf_ptr, q->app_buffer->buf_ptr_end);
            }
            ASSERT_EQ(qelta_write_close(q), 0);
            EXPECT_EQ(f.data(), expected);
          }
        }
      }
    }
  }
}

// Every combination of a blank field separator, a blank record separator
// and an escape character, against values with and without blanks, other
// separators and a last escape character: a record is either refused with
// its message, before any of it is formatted, or it reads back byte for
// byte (where no separator is a blank, a blank is plain data and the
// records below that hold no separator read back too).
TEST(DelimitedWrite, BlankSeparatorsReadBackOrRefuseTheRecord) {
  struct Seps {
    const char *fs, *rs, *esc;
    ReferenceSeps ref;
  } seps[] = {
      {"32", "10", "", {' ', '\n', 0}},  {"32", "10", "92", {' ', '\n', '\\'}},
      {",", "32", "", {',', ' ', 0}},     {",", "32", "92", {',', ' ', '\\'}},
      {",", "10", "", {',', '\n', 0}},   {",", "10", "92", {',', '\n', '\\'}},
  };
  const std::vector<Row> rows = {
      {"ab", ""},   {"a b", " "},  {" x", "y "},   {"p,q", "r"},
      {"s", "t\nu"}, {"v\\", "w"}, {"x\\ y", "\\"}, {"z", "\\,\\ \\\n"},
  };
  for (const Seps &c : seps) {
    RecFile f(c.fs, c.rs, c.esc, 2);
    const bool blank = c.ref.fs == ' ' || c.ref.rs == ' ';
    for (const Row &row : rows) {
      const bool has_sep = row[0].find_first_of({c.ref.fs, c.ref.rs}) !=
                               std::string::npos ||
                           row[1].find_first_of({c.ref.fs, c.ref.rs}) !=
                               std::string::npos;
      const bool has_last_esc = c.ref.esc != 0 && (row[0].ends_with(c.ref.esc) ||
                                                   row[1].ends_with(c.ref.esc));
      // Written where no separator is a blank, but not as it was: the
      // blanks that stand in for separators are checked above.
      if (!blank && (has_sep || has_last_esc))
        continue;
      for (bool counted : {true, false}) {
        SCOPED_TRACE(std::string("fs ") + c.fs + ", rs " + c.rs + ", esc " +
                     c.esc + ", [" + row[0] + "|" + row[1] + "]" +
                     (counted ? "" : " up to NUL"));
        qelta_t *q = f.open_write();
        ASSERT_NE(q, nullptr);
        // The check costs nothing where no separator is a blank.
        EXPECT_EQ(q->record_check_func != nullptr, blank);
        if (!counted)
          for (unsigned short i = 0; i < 2; i++)
            q->bind[i].field_length = nullptr;
        const Row good = {"g", "h"};
        int rc = 0;
        const std::string err = stderr_of([&] {
          EXPECT_EQ(write_rows(q, {good, good}), 0);
          rc = write_rows(q, {row});
        });
        const int refused = reference_refused(row, c.ref);
        ASSERT_EQ(qelta_write_close(q), 0);
        if (refused >= 0) {
          EXPECT_EQ(rc, -1);
          const std::string field = "f" + std::to_string(refused + 1);
          EXPECT_EQ(err,
                    c.ref.esc != 0
                        ? "(67): Field [" + field +
                              "] of record 3 ends with the separator escape: [" +
                              f.path() +
                              "] has a blank separator, so the value cannot "
                              "be written.\n"
                        : "(66): Field [" + field +
                              "] of record 3 holds a separator: [" + f.path() +
                              "] has a blank separator and no separator "
                              "escape, so the value cannot be written.\n");
          EXPECT_EQ(f.data(), reference_record(good, c.ref) +
                                  reference_record(good, c.ref));
          continue;
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(f.data(), reference_record(good, c.ref) +
                                reference_record(good, c.ref) +
                                reference_record(row, c.ref));
        expect_reads_back(f, {good, good, row}, {1, 5, 4096});
      }
    }
  }
}

// Tracing lists the call that copies each value, as the general path
// makes it.
TEST(DelimitedWrite, TracingListsTheCopyOfEveryValue) {
  RecFile f("|", "10", "", 3);
  qelta_t *q = f.open_write();
  ASSERT_NE(q, nullptr);
  debug_flag = 1;
  const std::string err = stderr_of([&] {
    EXPECT_EQ(write_rows(q, {{"a", "b", "c"}}), 0);
  });
  debug_flag = 0;
  ASSERT_EQ(qelta_write_close(q), 0);
  size_t copies = 0;
  for (size_t at = 0; (at = err.find("_qelta_copy_field_to_buffer() started",
                                     at)) != std::string::npos;
       at++)
    copies++;
  EXPECT_EQ(copies, 3u);
  EXPECT_EQ(f.data(), "a|b|c\n");
}

// After write() fails, every later record is refused without a write or a
// report, and the close reports the failure again. Each report is
// followed by one naming the data file and the logical name.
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
  const std::string named =
      "(57): Write failure on data file [" + f.path() + "] of [rec].\n";
  EXPECT_EQ(untimed(err),
            "(55): write() failed\n"
            "   + ** UNIX ERROR 28 **, No space left on device\n" +
                named);
  err = stderr_of([&] { EXPECT_EQ(qelta_write_close(q), -1); });
  EXPECT_NE(err.find("(55): write() failed"), std::string::npos);
  EXPECT_EQ(err.substr(err.size() - named.size()), named);
}

} // namespace
