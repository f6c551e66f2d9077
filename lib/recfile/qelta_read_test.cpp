// Tests of reading delimited records: values and their lengths, escapes,
// rejected records and the end codes, records longer than the buffer, and
// the overflow finders.
#include "recfile/qelta_int.h"
#include "recfile/rw_testutil.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace qelta_test;

namespace {

// Reads to the end, going on after rejected records (a -1 that leaves
// Qelta_ok), which the result counts.
struct Reading {
  std::vector<Row> rows;
  int rejected = 0;
  qelta_error_t error = Qelta_ok;
  std::string err;
};

Reading read_on(qelta_t *q) {
  Reading r;
  r.err = stderr_of([&] {
    for (;;) {
      std::vector<Row> some = read_rows(q);
      r.rows.insert(r.rows.end(), some.begin(), some.end());
      if (q->error != Qelta_ok)
        break;
      r.rejected++;
    }
  });
  r.error = q->error;
  qelta_read_close(q);
  return r;
}

std::string replace_all(std::string s, const std::string &from,
                        const std::string &to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos;
       pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

struct DelimitedCase {
  const char *name;
  const char *esc; // separator escape entry in qelta.cfg
  std::string data;
  std::vector<Row> rows;
  int rejected;
  qelta_error_t error;
  const char *err; // "@" stands for the data file's path
};

class DelimitedRead : public testing::TestWithParam<DelimitedCase> {};

TEST_P(DelimitedRead, GivesValuesEndCodeAndMessages) {
  const DelimitedCase &c = GetParam();
  RecFile f(",", "10", c.esc, 3);
  f.write_data(c.data);
  qelta_t *q = f.open_read();
  ASSERT_NE(q, nullptr);
  Reading r = read_on(q);
  EXPECT_EQ(r.rows, c.rows);
  EXPECT_EQ(r.rejected, c.rejected);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.err, replace_all(c.err, "@", f.path()));
}

const std::string kReadFailure = "(69): Read failure on data file [@].\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DelimitedRead,
    testing::Values(
        DelimitedCase{"EmptyFile", "", "", {}, 0, Qelta_all_data_processed, ""},
        DelimitedCase{"EmptyValuesAndCarriageReturn",
                      "",
                      "a,,c\n,,\nx,y,z\r\n",
                      {{"a", "", "c"}, {"", "", ""}, {"x", "y", "z\r"}},
                      0,
                      Qelta_all_data_processed,
                      ""},
        DelimitedCase{"WrongCountsAreRejectedAndReadingGoesOn",
                      "",
                      "a,b\nx,y,z\na,b,c,d\n",
                      {{"x", "y", "z"}},
                      2,
                      Qelta_all_data_processed,
                      "(42): File [@], record 1, contained 2 fields--expected "
                      "3 fields.\n(69): Read failure on data file [@].\n"
                      "(42): File [@], record 3, contained 4 fields--expected "
                      "3 fields.\n(69): Read failure on data file [@].\n"},
        DelimitedCase{"EveryRecordRejected",
                      "",
                      "a\nb\n",
                      {},
                      2,
                      Qelta_all_records_rejected,
                      "(42): File [@], record 1, contained 1 fields--expected "
                      "3 fields.\n(69): Read failure on data file [@].\n"
                      "(42): File [@], record 2, contained 1 fields--expected "
                      "3 fields.\n(69): Read failure on data file [@].\n"
                      "(69): Read failure on data file [@].\n"},
        DelimitedCase{"LastRecordWithoutSeparator",
                      "",
                      "a,b,c\nd,e,f",
                      {{"a", "b", "c"}},
                      0,
                      Qelta_partial_record,
                      "(75): Partial record found at end of file.\n"
                      "(69): Read failure on data file [@].\n"},
        DelimitedCase{"EscapedSeparatorsAreData",
                      "92",
                      "a\\,b,c,\\\\,\nx\\y,\\\nz,\\,\n",
                      {{"a,b", "c", "\\,"}, {"x\\y", "\nz", ","}},
                      0,
                      Qelta_all_data_processed,
                      ""},
        DelimitedCase{"EscapedLeadingSeparatorEndsAnEmptyValue",
                      "92",
                      ",,\\\n\n",
                      {{"", "", "\n"}},
                      0,
                      Qelta_all_data_processed,
                      ""},
        DelimitedCase{"EscapedRecordSeparatorAtEndIsNotARecordEnd",
                      "92",
                      "a,b,c\nd,e,f\\\n",
                      {{"a", "b", "c"}},
                      0,
                      Qelta_partial_record,
                      "(75): Partial record found at end of file.\n"
                      "(69): Read failure on data file [@].\n"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// Rows whose values hold separators, escapes and long runs, so that with
// the escape they read back exactly as written.
std::vector<Row> long_rows() {
  std::vector<Row> rows;
  for (size_t len : {0, 1, 7, 40, 300, 5000}) {
    std::string v;
    for (size_t i = 0; i < len; i++)
      v += "ab,\n\\cd"[i % 7];
    if (!v.empty() && v.back() == '\\')
      v.back() = 'e';
    rows.push_back({v, "x" + v, std::to_string(len)});
  }
  rows.push_back({"", "", ""});
  return rows;
}

// Records longer than the buffer are gathered across refills, whatever
// the buffer size, so a record the writer spread over several buffers
// reads back unchanged.
TEST(DelimitedRead, RecordsLongerThanTheBufferReadBack) {
  for (const char *esc : {"", "92"}) {
    RecFile f(",", "10", esc, 3);
    std::vector<Row> rows = long_rows();
    if (*esc == '\0') // without an escape, values hold no separators
      for (Row &row : rows)
        for (std::string &v : row)
          for (char &ch : v)
            if (ch == ',' || ch == '\n')
              ch = ' ';
    f.write_rows_closed(rows);
    expect_reads_back(f, rows, {1, 2, 3, 5, 8, 13, 64, 999, 4096},
                      std::string("escape [") + esc + "] ");
  }
}

// What reading data of the given field count gives by the format's rules
// (separators "," and newline, escape backslash when escaped), whatever
// the buffer: the records of the right count, the number of others, and
// the end code.
Reading reference_read(const std::string &data, size_t fields, bool escaped) {
  const auto is_sep = [](char c) { return c == ',' || c == '\n'; };
  Reading r;
  size_t records = 0, pos = 0;
  while (pos < data.size()) {
    Row row;
    size_t start = pos;
    bool ended = false;
    for (size_t j = pos; j < data.size() && !ended; j++) {
      if (!is_sep(data[j]) || (escaped && j > start && data[j - 1] == '\\'))
        continue;
      std::string v;
      for (size_t k = start; k < j; k++)
        if (!escaped || data[k] != '\\' || k + 1 == j || !is_sep(data[k + 1]))
          v += data[k];
      row.push_back(v);
      ended = data[j] == '\n';
      start = j + 1;
    }
    if (!ended) {
      r.error = Qelta_partial_record;
      return r;
    }
    pos = start;
    records++;
    if (row.size() == fields)
      r.rows.push_back(row);
    else
      r.rejected++;
  }
  r.error = records > 0 && static_cast<size_t>(r.rejected) == records
                ? Qelta_all_records_rejected
                : Qelta_all_data_processed;
  return r;
}

// Records of mostly the right field count whose values hold NUL bytes,
// escape characters and (when escaped) escaped separators; now and then a
// record of another count, a stray escape before a separator, or data
// that ends inside a record.
std::string random_records(std::mt19937 &rng, size_t fields, bool escaped) {
  const std::string pieces[] = {
      "a",   "bc",  "defghijklmnopq", std::string(1, '\0'),
      "\\x", "\\,", "\\\n",           "\\"};
  const size_t piece_cnt = escaped ? 8 : 4;
  std::string data;
  for (int rec = 0, recs = static_cast<int>(rng() % 40); rec < recs; rec++) {
    size_t cnt = rng() % 8 == 0 ? fields + rng() % 3 - 1 : fields;
    for (size_t f = 0; f < cnt; f++) {
      if (f > 0)
        data += ',';
      for (size_t n = rng() % 6; n > 0; n--) {
        data += pieces[rng() % piece_cnt];
      }
    }
    data += '\n';
  }
  if (rng() % 4 == 0 && !data.empty())
    data.resize(rng() % data.size());
  return data;
}

// The one-pass record split and the refills give what the format's rules
// give, with records cut at every place by buffer ends: a record ending
// exactly at the end of the data read, or one byte past it, separators and
// escapes on either side of a cut, NUL bytes in values.
TEST(DelimitedRead, AnyBufferLengthReadsAsTheFormatSays) {
  std::mt19937 rng(2024);
  for (bool escaped : {false, true}) {
    for (unsigned short fields : {1, 3}) {
      RecFile f(",", "10", escaped ? "92" : "", fields);
      for (int round = 0; round < 25; round++) {
        const std::string data = random_records(rng, fields, escaped);
        const Reading expected = reference_read(data, fields, escaped);
        f.write_data(data);
        for (size_t len : {1, 2, 3, 5, 8, 13, 16, 31, 64, 65, 100, 129, 0}) {
          SCOPED_TRACE((escaped ? "escaped, " : "") + std::to_string(fields) +
                       " fields, buffer " + std::to_string(len) + ", data [" +
                       data + "]");
          qelta_t *q = f.open_read();
          ASSERT_NE(q, nullptr);
          if (len > 0)
            shrink_read_buffer(q, len);
          const Reading r = read_on(q);
          EXPECT_EQ(r.rows, expected.rows);
          EXPECT_EQ(r.rejected, expected.rejected);
          EXPECT_EQ(r.error, expected.error);
        }
      }
    }
  }
}

TEST(DelimitedRead, LongRecordCutByTheEndOfDataIsPartial) {
  RecFile f("|", "10", "", 2);
  f.write_data("a|b\n" + std::string(3000, 'x') + "|y");
  qelta_t *q = f.open_read();
  ASSERT_NE(q, nullptr);
  shrink_read_buffer(q, 100);
  ReadResult r = read_all(q);
  EXPECT_EQ(r.rows, (std::vector<Row>{{"a", "b"}}));
  EXPECT_EQ(r.error, Qelta_partial_record);
  EXPECT_EQ(r.err, "(75): Partial record found at end of file.\n"
                   "(69): Read failure on data file [" +
                       f.path() + "].\n");
}

// A value count is never wrapped into a field count: 65539 values are not
// taken for a three-field record.
TEST(DelimitedRead, RecordWithMoreThan65535ValuesIsRejected) {
  RecFile f(",", "10", "", 3);
  std::string big = "v";
  for (int i = 1; i < 65539; i++)
    big += ",v";
  f.write_data(big + "\nx,y,z\n");
  qelta_t *q = f.open_read();
  ASSERT_NE(q, nullptr);
  Reading r = read_on(q);
  EXPECT_EQ(r.rows, (std::vector<Row>{{"x", "y", "z"}}));
  EXPECT_EQ(r.rejected, 1);
  EXPECT_EQ(r.err, "(42): File [" + f.path() +
                       "], record 1, contained more than 65535 "
                       "fields--expected 3 fields.\n"
                       "(69): Read failure on data file [" +
                       f.path() + "].\n");
}

TEST(DelimitedRead, LengthsAreStoredAndValuesEndWithNul) {
  RecFile f("|", "10", "", 2);
  f.write_data("abc|\n");
  qelta_t *q = f.open_read();
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(qelta_read(q), 0);
  EXPECT_STREQ(*q->bind[0].field_buffer, "abc");
  EXPECT_EQ(*q->bind[0].field_length, 3u);
  EXPECT_STREQ(*q->bind[1].field_buffer, "");
  EXPECT_EQ(*q->bind[1].field_length, 0u);
  qelta_read_close(q);
}

// A field separator equal to the record separator, or to the escape, is
// refused when the configuration is read; a handle given one anyway still
// parses within its data.
TEST(DelimitedRead, SeparatorsTheConfigurationRefusesStayInBounds) {
  const struct {
    qelta_rec_t seps;
    std::vector<Row> rows;
  } cases[] = {
      {{',', ',', 0}, {{"a"}, {"b"}, {"c"}}},
      {{',', ',', '\\'}, {}},
      {{',', '\n', ','}, {}},
  };
  for (const auto &c : cases) {
    RecFile f(",", "10", c.seps.separator_escape ? "92" : "", 1);
    f.write_data("a,b,c,\n");
    qelta_t *q = f.open_read();
    ASSERT_NE(q, nullptr);
    q->separators = c.seps;
    Reading r = read_on(q);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_NE(r.error, Qelta_ok);
  }
}

TEST(OverflowFinders, FindTheLastRecordSeparatorThatEndsARecord) {
  const qelta_rec_t seps{',', '\n', '\\'};
  struct Case {
    std::string data;
    int rc_plain;
    size_t end_plain;
    int rc_escaped;
    size_t end_escaped;
  } cases[] = {
      {"", -1, 0, -1, 0},        {"abc", -1, 0, -1, 0}, {"a\nb", 0, 2, 0, 2},
      {"a\nb\\\nc", 0, 5, 0, 2}, {"\\\n", 0, 2, -1, 0}, {"\nx\\\n", 0, 4, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data);
    const char *end = nullptr;
    EXPECT_EQ(_qelta_overflow(&end, c.data.data(), c.data.size(), seps),
              c.rc_plain);
    if (c.rc_plain == 0) {
      EXPECT_EQ(static_cast<size_t>(end - c.data.data()), c.end_plain);
    }
    EXPECT_EQ(_qelta_escaped_overflow(&end, c.data.data(), c.data.size(), seps),
              c.rc_escaped);
    if (c.rc_escaped == 0) {
      EXPECT_EQ(static_cast<size_t>(end - c.data.data()), c.end_escaped);
    }
  }
}

} // namespace
