// Test helpers of the record-file library: a temporary directory that is
// CFGPATH while it lives, with qelta.cfg records, field layouts and data
// files written into it; standard error captured around a call; release of
// what qelta_cfg allocated (the library never frees it); and reading or
// writing every record of a handle as rows of strings.
#pragma once

#include "recfile/qelta_int.h"
#include "util/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qelta_test {

// A fresh temporary directory that is CFGPATH while the object lives, with
// helpers that write record-file descriptions into it.
class RecDir : public CfgPathDir {
public:

  bool exists(std::string_view name) const {
    return std::filesystem::exists(path(name));
  }

  // Appends one record line (the newline is added) to qelta.cfg.
  void add_cfg_line(std::string_view line) const {
    std::ofstream out(path("qelta.cfg"), std::ios::binary | std::ios::app);
    out << line << '\n';
  }

  // Writes the layout "<name>.lay" (one field name a line) and adds the
  // record name:fs:rs:esc:<name>.lay:data to qelta.cfg. The separator
  // entries are written as given (so "10" is a newline and "\\:" a colon).
  // A data path that does not begin with "/" or "$" and is not "-" is put
  // inside the directory.
  void add_record_file(std::string_view name,
                       const std::vector<std::string> &fields,
                       std::string_view fs, std::string_view rs,
                       std::string_view esc, std::string_view data) const {
    std::string layout;
    for (const auto &f : fields)
      layout += f + "\n";
    write(std::string(name) + ".lay", layout);
    std::string data_path(data);
    if (data != "-" && !data.starts_with("/") && !data.starts_with("$"))
      data_path = path(data);
    std::ostringstream rec;
    rec << name << ':' << fs << ':' << rs << ':' << esc << ':' << name
        << ".lay:" << data_path;
    add_cfg_line(rec.str());
  }

};

// Releases the strings that qelta_cfg allocated in *cfg and clears it; a
// partly filled record (after a failed qelta_cfg) is released too.
inline void free_cfg(qelta_cfg_t *cfg) {
  std::free(cfg->qelta_name);
  std::free(cfg->record_layout_path);
  if (cfg->field != nullptr) {
    for (unsigned short i = 0; i < cfg->field_cnt; i++)
      std::free(cfg->field[i]);
    std::free(cfg->field);
  }
  std::free(cfg->data_file_path);
  *cfg = qelta_cfg_t{};
}

// A qelta_cfg_t that is released when it goes out of scope.
struct Cfg {
  qelta_cfg_t cfg{};
  Cfg() = default;
  Cfg(const Cfg &) = delete;
  Cfg &operator=(const Cfg &) = delete;
  ~Cfg() { free_cfg(&cfg); }
};

// A handle's bind tables (layout binds with their private slots and the
// name-sorted pointers) built from field names alone, with no file; rc is
// the result of building them, program binds included.
struct Layout {
  std::vector<std::string> names;
  std::vector<char *> name_ptrs;
  qelta_cfg_t cfg{};
  qelta_t q{};
  int rc = -1;
  explicit Layout(std::vector<std::string> field_names,
                  const qelta_bind_t *bind = nullptr,
                  unsigned short bind_cnt = 0)
      : names(std::move(field_names)) {
    for (auto &n : names)
      name_ptrs.push_back(n.data());
    cfg.field = name_ptrs.data();
    cfg.field_cnt = static_cast<unsigned short>(names.size());
    cfg.qelta_name = const_cast<char *>("t");
    cfg.record_layout_path = const_cast<char *>("lay/t.lay");
    rc = _qelta_build_binds(&q, &cfg, bind, bind_cnt);
  }
  Layout(const Layout &) = delete;
  Layout &operator=(const Layout &) = delete;
  ~Layout() {
    std::free(q.bind);
    std::free(q.sorted_bind);
  }
  // Sets field i's value and length slots.
  void set(unsigned short i, const std::string &value) {
    *q.bind[i].field_buffer = const_cast<char *>(value.data());
    *q.bind[i].field_length = value.size();
  }
};

using Row = std::vector<std::string>;

// Reads every record of an open read handle through its layout binds until
// qelta_read returns -1; the handle's error then tells why reading stopped.
inline std::vector<Row> read_rows(qelta_t *q) {
  std::vector<Row> rows;
  while (qelta_read(q) == 0) {
    Row row;
    for (unsigned short i = 0; i < q->bind_cnt; i++) {
      const qelta_bind_t &b = q->bind[i];
      size_t len =
          b.field_length ? *b.field_length : std::strlen(*b.field_buffer);
      row.emplace_back(*b.field_buffer, len);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Writes each row through the layout binds (values with their lengths);
// 0, or -1 at the first failed qelta_write.
inline int write_rows(qelta_t *q, const std::vector<Row> &rows) {
  static const std::string empty;
  for (const Row &row : rows) {
    for (unsigned short i = 0; i < q->bind_cnt; i++) {
      const std::string &v = i < row.size() ? row[i] : empty;
      *q->bind[i].field_buffer = const_cast<char *>(v.data());
      if (q->bind[i].field_length)
        *q->bind[i].field_length = v.size();
    }
    if (qelta_write(q) != 0)
      return -1;
  }
  return 0;
}

} // namespace qelta_test
