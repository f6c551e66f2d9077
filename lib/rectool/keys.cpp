// The key list, the held key's buffers, and the out-of-order message.
#include "rectool/keys.h"

#include <cstdlib>
#include <cstring>

#include "util/alloc.h"
#include "util/msg.h"
#include "util/strutil.h"

namespace rectool {

int split_key_list(char ***key_field_tbl, unsigned short *key_cnt,
                   const char *key_fields, int empty_line, int too_many_line) {
  PRECONDITION(key_field_tbl != nullptr);
  PRECONDITION(key_cnt != nullptr);
  PRECONDITION(key_fields != nullptr);
  *key_field_tbl = nullptr;
  *key_cnt = 0;
  char **tbl;
  unsigned long cnt;
  if (parse_list(&tbl, &cnt, key_fields, ',') != 0)
    return -1;
  // Keys are compared as a list of at least one; their count is 16 bits.
  if (cnt == 0) {
    put_msg(empty_line, {"No key fields: the -k value is empty.\n"});
    return -1;
  }
  if (cnt > 0xFFFF) {
    put_msg(too_many_line,
            {"Too many key fields: ", cnt, " given, at most 65535.\n"});
    for (unsigned long i = 0; i < cnt; i++)
      std::free(tbl[i]);
    std::free(tbl);
    return -1;
  }
  *key_field_tbl = tbl;
  *key_cnt = static_cast<unsigned short>(cnt);
  return 0;
}

void release_held_key(held_key_t *held) {
  PRECONDITION(held != nullptr);
  std::free(held->bytes);
  std::free(held->length);
  *held = held_key_t{};
}

int reserve_held_key(held_key_t *held, unsigned short cnt, size_t size,
                     int line) {
  PRECONDITION(held != nullptr);
  if (held->length == nullptr) {
    held->length = new_table<size_t>(cnt, line);
    if (held->length == nullptr)
      return -1;
    held->cnt = cnt;
  }
  PRECONDITION(held->cnt == cnt);
  if (held->bytes == nullptr || size > held->bytes_size) {
    auto *grown = static_cast<char *>(checked_realloc(held->bytes, size, line));
    if (grown == nullptr)
      return -1;
    held->bytes = grown;
    held->bytes_size = size;
  }
  return 0;
}

void put_out_of_order(int line, const char *role, const qelta_t *qelta,
                      unsigned long record, unsigned long previous) {
  PRECONDITION(role != nullptr);
  PRECONDITION(qelta != nullptr);
  put_msg(line, {role, " qelta [", qelta->qelta_name, "] data file [",
                 qelta->file_name,
                 "] is not sorted on the key fields: record ", record,
                 " has a key lower than record ", previous, ".\n"});
}

} // namespace rectool
