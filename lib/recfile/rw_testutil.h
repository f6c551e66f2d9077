// Helpers of the reading, writing and gzip tests: a record file set up in
// a temporary CFGPATH directory and opened by name, handles that close
// themselves, and a read buffer shrunk after the open so that small data
// meets every cut a record can suffer at a buffer's end.
#pragma once

#include "recfile/testutil.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qelta_test {

// One configured record file "rec" in its own directory: layout fields
// f1..fn, data file data_name there.
class RecFile {
public:
  RecFile(std::string_view fs, std::string_view rs, std::string_view esc,
          unsigned short fields, std::string data_name = "data")
      : data_(std::move(data_name)) {
    std::vector<std::string> names;
    for (unsigned short i = 1; i <= fields; i++)
      names.push_back("f" + std::to_string(i));
    dir_.add_record_file("rec", names, fs, rs, esc, data_);
    if (qelta_cfg(&cfg_.cfg, "rec") != 0)
      ADD_FAILURE() << "qelta_cfg failed";
  }
  const RecDir &dir() const { return dir_; }
  const qelta_cfg_t &cfg() const { return cfg_.cfg; }
  std::string path() const { return dir_.path(data_); }
  void write_data(std::string_view bytes) const { dir_.write(data_, bytes); }
  std::string data() const { return dir_.read(data_); }
  qelta_t *open_read(unsigned short blocks = 1) const {
    return qelta_read_open(&cfg_.cfg, nullptr, 0, nullptr, 0, blocks, 1);
  }
  qelta_t *open_write(qelta_open_mode_t mode = Qelta_trunc) const {
    return qelta_write_open(&cfg_.cfg, nullptr, 0, nullptr, 0, 1, 1, mode);
  }
  // Writes the rows through a new write handle and closes it.
  void write_rows_closed(const std::vector<Row> &rows,
                         qelta_open_mode_t mode = Qelta_trunc) const {
    qelta_t *q = open_write(mode);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(write_rows(q, rows), 0);
    EXPECT_EQ(qelta_write_close(q), 0);
  }

private:
  RecDir dir_;
  Cfg cfg_;
  std::string data_;
};

// Makes an open read handle's buffer hold only len bytes of data (the
// area stays as allocated), before its first read.
inline void shrink_read_buffer(qelta_t *q, size_t len) {
  qelta_buffer_t *b = q->app_buffer;
  q->buffer_length = len;
  b->buffer_area_end = b->buffer_area + len;
  b->buf_ptr = b->buf_ptr_end = b->buffer_area_end;
}

// Everything a read of a whole file gives: the rows, the end code and
// standard error.
struct ReadResult {
  std::vector<Row> rows;
  qelta_error_t error;
  std::string err;
};

inline ReadResult read_all(qelta_t *q) {
  ReadResult r;
  r.err = stderr_of([&] { r.rows = read_rows(q); });
  r.error = q->error;
  qelta_read_close(q);
  return r;
}

// Expects f to read back rows, ending normally and without a message,
// through a read buffer of each of the lengths.
inline void expect_reads_back(const RecFile &f, const std::vector<Row> &rows,
                              const std::vector<size_t> &lengths,
                              const std::string &label = "") {
  for (size_t len : lengths) {
    SCOPED_TRACE(label + "buffer " + std::to_string(len));
    qelta_t *q = f.open_read();
    ASSERT_NE(q, nullptr);
    shrink_read_buffer(q, len);
    ReadResult r = read_all(q);
    EXPECT_EQ(r.rows, rows);
    EXPECT_EQ(r.error, Qelta_all_data_processed);
    EXPECT_EQ(r.err, "");
  }
}

// Standard error with the time text of unix_error lines removed.
inline std::string untimed(const std::string &err) {
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t nl = err.find('\n', pos);
    std::string line = err.substr(pos, nl == std::string::npos ? nl : nl - pos);
    if (line.size() > 18 && line[2] == '/' && line[5] == '/' && line[17] == ' ')
      line = line.substr(18);
    out += line;
    if (nl == std::string::npos)
      break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

} // namespace qelta_test
