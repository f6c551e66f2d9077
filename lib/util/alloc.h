// Allocation that reports its own failure: each function calls unix_error
// with the caller's line number and the name of the call that failed
// ("malloc() failed", "calloc() failed", "realloc() failed", "strdup()
// failed") and gives NULL (false for table_reserve), so that a site reads
//   auto *map = new_table<unsigned short>(count, 59);
//   if (map == nullptr)
//     return -1;
// A request for 0 bytes allocates one, so that NULL always means failure.
// A failed operator new reports the same way (report_failed_new).
#pragma once

#include <cstddef>
#include <cstdint>

void *checked_malloc(std::size_t bytes, int line);
void *checked_calloc(std::size_t count, std::size_t size, int line);
void *checked_realloc(void *block, std::size_t bytes, int line);
char *checked_strdup(const char *text, int line);

// An uninitialised table of count elements (malloc), or NULL after the
// report; a count whose size overflows fails as malloc would.
template <typename T> T *new_table(std::size_t count, int line) {
  if (count > SIZE_MAX / sizeof(T))
    return static_cast<T *>(checked_malloc(SIZE_MAX, line));
  return static_cast<T *>(checked_malloc(count * sizeof(T), line));
}
// A table of count zero-filled elements (calloc), or NULL after the report.
template <typename T> T *new_zeroed_table(std::size_t count, int line) {
  return static_cast<T *>(checked_calloc(count, sizeof(T), line));
}

// The one way a table grows. A table of count elements that only this
// function has allocated (NULL while count is 0) has room for count
// rounded up to a power of two; table_reserve makes room for need
// elements, reallocating to need rounded up to a power of two when that
// room is too small, so that a table grown one element at a time is copied
// only O(log n) times whatever the allocator. The room is implied by the
// count, never stored or asked of the allocator: a table must be grown
// only through here, from NULL. On failure: unix_error (line) "realloc()
// failed", false, and the table is unchanged.
bool grow_table_bytes(void **table, std::size_t count, std::size_t need,
                      std::size_t elem_size, int line);
template <typename T>
bool table_reserve(T **table, std::size_t count, std::size_t need, int line) {
  void *block = *table;
  if (!grow_table_bytes(&block, count, need, sizeof(T), line))
    return false;
  *table = static_cast<T *>(block);
  return true;
}

// Makes a failed operator new (a container's or a string's allocation,
// which has no failure path of its own) report as checked_malloc does,
// unix_error (line) "malloc() failed", and then throw std::bad_alloc for
// main to catch: the run ends with the exit code of the phase it was in,
// once the destructors on the way have undone what that phase began (a
// nothrow operator new reports too, then gives NULL). Called as main
// starts, before anything is opened. It sets a block aside that it frees
// before it throws, so that the exception can be allocated when memory
// has run out: the C++ runtime's own store for that is empty when the
// program was loaded short of memory. 0, or -1 after the report when even
// that block cannot be had: the program can do nothing and ends at once.
int report_failed_new(int line);
