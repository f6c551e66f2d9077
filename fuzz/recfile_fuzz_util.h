// Shared part of the record reader and writer fuzz targets: a directory
// of record files configured once (every record type, delimited files with
// a blank field or record separator too, one to four fields, plain and
// gzip, an input and an output of each), handles whose private slots are
// freed with them, and the check that every record read survives being
// written and read back.
//
// The targets take the field count and the read buffer's length (1 to 63
// bytes, or the open's buffer) from the first input byte, so that small
// inputs meet every cut at a buffer's end; the rest is the data file.
#pragma once

#include "recfile/qelta.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace recfile_fuzz {

enum Kind {
  Delimited = 0, // "," and newline
  Escaped = 1,   // the same with the escape backslash
  VarLength = 2,
  BlankField = 3, // blank and newline
  BlankFieldEscaped = 4,
  BlankRecord = 5, // "," and blank
  BlankRecordEscaped = 6,
};
constexpr int kKinds = 7;

using Row = std::vector<std::string>;

inline std::string &dir() {
  static std::string d;
  return d;
}

inline void remove_dir() {
  for (const char *name : {"qelta.cfg", "l1.lay", "l2.lay", "l3.lay", "l4.lay",
                           "in", "in.gz", "out", "out.gz"})
    std::remove((dir() + "/" + name).c_str());
  rmdir(dir().c_str());
}

inline void write_file(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size ||
      std::fclose(f) != 0)
    std::abort();
}

inline std::string name(Kind kind, int fields, bool gz, bool out) {
  return "k" + std::to_string(kind) + "f" + std::to_string(fields) +
         (gz ? "z" : "p") + (out ? "o" : "i");
}

// The configuration of one record file, read once.
inline const qelta_cfg_t &cfg(Kind kind, int fields, bool gz, bool out) {
  static qelta_cfg_t table[kKinds][4][2][2];
  static bool loaded = false;
  if (!loaded) {
    char tmpl[] = "/tmp/qelta-rec-fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      std::abort();
    dir() = tmpl;
    std::atexit(remove_dir);
    setenv("CFGPATH", tmpl, 1);
    std::string layout, cfg_text;
    for (int n = 1; n <= 4; n++) {
      layout += "f" + std::to_string(n) + "\n";
      write_file(dir() + "/l" + std::to_string(n) + ".lay", layout.data(),
                 layout.size());
    }
    static const char *const seps[kKinds] = {
        ",:10:", ",:10:92", "::", "32:10:", "32:10:92", ",:32:", ",:32:92"};
    for (int k = 0; k < kKinds; k++)
      for (int n = 1; n <= 4; n++)
        for (int z = 0; z < 2; z++)
          for (int o = 0; o < 2; o++)
            cfg_text += name(static_cast<Kind>(k), n, z, o) + ":" + seps[k] +
                        ":l" + std::to_string(n) + ".lay:" + dir() + "/" +
                        (o ? "out" : "in") + (z ? ".gz" : "") + "\n";
    write_file(dir() + "/qelta.cfg", cfg_text.data(), cfg_text.size());
    for (int k = 0; k < kKinds; k++)
      for (int n = 1; n <= 4; n++)
        for (int z = 0; z < 2; z++)
          for (int o = 0; o < 2; o++)
            if (qelta_cfg(&table[k][n - 1][z][o],
                          name(static_cast<Kind>(k), n, z, o).c_str()) != 0)
              std::abort();
    loaded = true;
  }
  return table[kind][fields - 1][gz][out];
}

// A handle's private value and length slots: the library never frees
// them (another handle's binds may point at them). A target opens handle
// after handle, so it frees them itself after each close: an input then
// leaves nothing allocated, and libFuzzer's leak check, which takes its
// slow path after every input that does, reports only real leaks.
struct Slots {
  char **values;
  size_t *lengths;
};

// The slots of a handle opened without program binds: its first bind
// points at the start of each (take them before a bind is changed).
inline Slots slots_of(const qelta_t *q) {
  return {q->bind[0].field_buffer, q->bind[0].field_length};
}

inline int close_read(qelta_t *q) {
  const Slots s = slots_of(q);
  const int rc = qelta_read_close(q);
  std::free(s.values);
  std::free(s.lengths);
  return rc;
}

inline int close_write(qelta_t *q, Slots s) {
  const int rc = qelta_write_close(q);
  std::free(s.values);
  std::free(s.lengths);
  return rc;
}

inline int close_write(qelta_t *q) { return close_write(q, slots_of(q)); }

// Reads every record, going on after rejected records (a -1 that leaves
// Qelta_ok on a delimited file) a bounded number of times.
inline std::vector<Row> read_all(qelta_t *q) {
  std::vector<Row> rows;
  int rejected = 0;
  for (;;) {
    if (qelta_read(q) == 0) {
      Row row;
      for (unsigned short i = 0; i < q->bind_cnt; i++)
        row.emplace_back(*q->bind[i].field_buffer, *q->bind[i].field_length);
      rows.push_back(std::move(row));
      continue;
    }
    if (q->error != Qelta_ok || q->record_type != Qelta_delimited ||
        ++rejected > 1000)
      break;
  }
  return rows;
}

inline void write_all(qelta_t *q, const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    for (unsigned short i = 0; i < q->bind_cnt; i++) {
      *q->bind[i].field_buffer = const_cast<char *>(row[i].data());
      *q->bind[i].field_length = row[i].size();
    }
    if (qelta_write(q) != 0)
      std::abort();
  }
}

// Reads data as a record file of the kind with fields fields through a
// buffer of buffer_len bytes (0: the open's), then writes what was read to
// the output of the same kind and checks that it reads back unchanged.
inline void run(Kind kind, bool gz, int fields, size_t buffer_len,
                const uint8_t *data, size_t size) {
  const qelta_cfg_t &in = cfg(kind, fields, gz, false);
  write_file(in.data_file_path, data, size);
  qelta_t *q = qelta_read_open(&in, nullptr, 0, nullptr, 0, 1, 1);
  if (q == nullptr)
    return;
  if (buffer_len > 0) {
    qelta_buffer_t *b = q->app_buffer;
    q->buffer_length = buffer_len;
    b->buffer_area_end = b->buffer_area + buffer_len;
    b->buf_ptr = b->buf_ptr_end = b->buffer_area_end;
  }
  std::vector<Row> rows = read_all(q);
  close_read(q);

  const qelta_cfg_t &out = cfg(kind, fields, gz, true);
  q = qelta_write_open(&out, nullptr, 0, nullptr, 0, 1, 1, Qelta_trunc);
  if (q == nullptr)
    std::abort();
  write_all(q, rows);
  if (close_write(q) != 0)
    std::abort();
  q = qelta_read_open(&out, nullptr, 0, nullptr, 0, 1, 1);
  if (q == nullptr)
    std::abort();
  std::vector<Row> again = read_all(q);
  const bool clean_end = q->error == Qelta_all_data_processed;
  close_read(q);
  if (!clean_end || again != rows)
    std::abort();
}

// The library's messages go to /dev/null; descriptor 2, where the
// sanitizers and the fuzzer report, stays as it is.
inline void quiet_messages() {
  if (FILE *null = std::fopen("/dev/null", "w"))
    stderr = null;
}

} // namespace recfile_fuzz
