// Allocation wrappers that report their own failures, and table growth.
#include "util/alloc.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/msg.h"

namespace {

// Room enough for the exception and for the reports and destructors that
// run as it unwinds.
constexpr std::size_t spare_bytes = 64 * 1024;
void *spare_block = nullptr;
int failed_new_line = 0;

void on_failed_new() {
  const int malloc_errno = errno;
  std::free(spare_block);
  spare_block = nullptr;
  errno = malloc_errno;
  unix_error("malloc() failed", "", failed_new_line);
  throw std::bad_alloc();
}

} // namespace

void *checked_malloc(std::size_t bytes, int line) {
  void *block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr)
    unix_error("malloc() failed", "", line);
  return block;
}

void *checked_calloc(std::size_t count, std::size_t size, int line) {
  void *block = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (block == nullptr)
    unix_error("calloc() failed", "", line);
  return block;
}

void *checked_realloc(void *block, std::size_t bytes, int line) {
  void *grown = std::realloc(block, bytes == 0 ? 1 : bytes);
  if (grown == nullptr)
    unix_error("realloc() failed", "", line);
  return grown;
}

char *checked_strdup(const char *text, int line) {
  PRECONDITION(text != nullptr);
  char *copy = strdup(text);
  if (copy == nullptr)
    unix_error("strdup() failed", "", line);
  return copy;
}

bool grow_table_bytes(void **table, std::size_t count, std::size_t need,
                      std::size_t elem_size, int line) {
  PRECONDITION(table != nullptr);
  PRECONDITION(elem_size > 0);
  // A NULL table has no room, whatever count says.
  const std::size_t room =
      count == 0 || *table == nullptr ? 0 : std::bit_ceil(count);
  if (need <= room)
    return true;
  // Past this the rounded size could overflow: no system has that memory.
  if (need > (std::size_t{1} << 62) / elem_size) {
    errno = ENOMEM;
    unix_error("realloc() failed", "", line);
    return false;
  }
  void *grown = std::realloc(*table, std::bit_ceil(need) * elem_size);
  if (grown == nullptr) {
    unix_error("realloc() failed", "", line);
    return false;
  }
  *table = grown;
  return true;
}

int report_failed_new(int line) {
  PRECONDITION(line > 0);
  failed_new_line = line;
  if (spare_block == nullptr &&
      (spare_block = checked_malloc(spare_bytes, line)) == nullptr)
    return -1;
  std::set_new_handler(on_failed_new);
  return 0;
}
