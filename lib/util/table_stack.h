// A stack kept in a table that grows through table_reserve: what a walk of
// a tree read from a user's file keeps in place of recursion, so that the
// file's nesting costs heap, not the process's stack, and a failed growth
// is reported as every table's is.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "util/alloc.h"
#include "util/msg.h"

template <typename T> class table_stack {
  static_assert(std::is_trivially_copyable_v<T>, "moved by realloc");

public:
  table_stack() = default;
  table_stack(const table_stack &) = delete;
  table_stack &operator=(const table_stack &) = delete;
  ~table_stack() { std::free(items_); }

  // false after table_reserve's report (line), the stack unchanged.
  bool push(const T &item, int line) {
    if (size_ == reached_) {
      // The table's count is the most it has held: its room never shrinks.
      if (!table_reserve(&items_, reached_, reached_ + 1, line))
        return false;
      ++reached_;
    }
    items_[size_++] = item;
    return true;
  }
  void pop() {
    PRECONDITION(size_ > 0);
    --size_;
  }
  T &top() {
    PRECONDITION(size_ > 0);
    return items_[size_ - 1];
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

private:
  T *items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t reached_ = 0;
};
