// Helpers of the transform tool's unit tests: a control file written and
// loaded, and a record of fixed fields whose input and output binds the
// entries are bound to, as the tool binds them to its two record files.
#pragma once

#include "rectrans.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "util/test_support.h"

namespace trans_test {

// A loaded table, released with the object.
struct loaded {
  int rc = 0;
  std::string err; // standard error of the load, time texts masked
  rectrans::trnsfrm_t *tbl = nullptr;
  unsigned short cnt = 0;

  loaded() = default;
  loaded(loaded &&other) noexcept
      : rc(other.rc), err(std::move(other.err)),
        tbl(std::exchange(other.tbl, nullptr)), cnt(other.cnt) {}
  loaded &operator=(loaded &&) = delete;
  ~loaded() {
    if (tbl != nullptr)
      rectrans::free_trnsfrm_tbl(tbl, cnt);
  }
};

// Writes text as "trans.ctl" in dir and loads it.
inline loaded load(const qelta_test::TempDir &dir, const std::string &text) {
  const std::string path = dir.write("trans.ctl", text);
  loaded l;
  l.err = masked(stderr_of([&] {
    l.rc = rectrans::load_control_file(&l.tbl, &l.cnt, path.c_str());
  }));
  return l;
}

// One record: input fields a, b, c and output fields a, b, c, x. Each side
// has its own value and length slots, as a record file's handle has; an
// input value is held NUL-terminated, as the record library reads it.
class record {
public:
  static constexpr size_t in_cnt = 3, out_cnt = 4;

  record() {
    static const char *const names[] = {"a", "b", "c", "x"};
    for (size_t i = 0; i < out_cnt; i++) {
      if (i < in_cnt) {
        in_bind_[i] = {names[i], &in_value_[i], &in_len_[i]};
        in_sorted_[i] = &in_bind_[i];
      }
      out_bind_[i] = {names[i], &out_value_[i], &out_len_[i]};
      out_sorted_[i] = &out_bind_[i];
    }
  }
  record(const record &) = delete;
  record &operator=(const record &) = delete;

  int bind(rectrans::trnsfrm_t *tbl, unsigned short cnt) {
    return rectrans::assign_bind(tbl, cnt, in_sorted_.data(), in_cnt,
                                 out_sorted_.data(), out_cnt);
  }
  // Sets the input values (bytes, NULs included) and points each output
  // field at the same-named input value, x at the empty value.
  void read(const std::vector<std::string> &values) {
    for (size_t i = 0; i < in_cnt; i++) {
      held_[i] = i < values.size() ? values[i] : "";
      in_value_[i] = held_[i].data();
      in_len_[i] = held_[i].size();
      out_value_[i] = in_value_[i];
      out_len_[i] = in_len_[i];
    }
    out_value_[3] = const_cast<char *>("");
    out_len_[3] = 0;
  }
  // The output values, each by its length.
  std::vector<std::string> written() const {
    std::vector<std::string> v;
    for (size_t i = 0; i < out_cnt; i++)
      v.emplace_back(out_value_[i], out_len_[i]);
    return v;
  }
  qelta_bind_t *out_bind(size_t i) { return &out_bind_[i]; }

private:
  std::array<std::string, in_cnt> held_;
  std::array<char *, in_cnt> in_value_{};
  std::array<size_t, in_cnt> in_len_{};
  std::array<char *, out_cnt> out_value_{};
  std::array<size_t, out_cnt> out_len_{};
  std::array<qelta_bind_t, in_cnt> in_bind_{};
  std::array<qelta_bind_t, out_cnt> out_bind_{};
  std::array<qelta_bind_t *, in_cnt> in_sorted_{};
  std::array<qelta_bind_t *, out_cnt> out_sorted_{};
};

} // namespace trans_test
