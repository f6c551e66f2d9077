// The key list, holding a record's key across a read, and the
// out-of-order message.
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

int hold_key(held_key_t *held, const qelta_bind_t *const *key,
             unsigned short cnt, unsigned long record, int line) {
  PRECONDITION(held != nullptr);
  PRECONDITION(key != nullptr || cnt == 0);
  if (held->length == nullptr) {
    held->length = new_table<size_t>(cnt, line);
    if (held->length == nullptr)
      return -1;
    held->cnt = cnt;
  }
  PRECONDITION(held->cnt == cnt);
  size_t size = 0;
  for (unsigned short k = 0; k < cnt; k++)
    size += *key[k]->field_length;
  if (held->bytes == nullptr || size > held->bytes_size) {
    auto *grown = static_cast<char *>(checked_realloc(held->bytes, size, line));
    if (grown == nullptr)
      return -1;
    held->bytes = grown;
    held->bytes_size = size;
  }
  char *p = held->bytes;
  for (unsigned short k = 0; k < cnt; k++) {
    const size_t n = *key[k]->field_length;
    if (n > 0)
      std::memcpy(p, *key[k]->field_buffer, n);
    held->length[k] = n;
    p += n;
  }
  held->record = record;
  return 0;
}

int compare_held_key(const held_key_t *held, const qelta_bind_t *const *key) {
  PRECONDITION(held != nullptr && held->length != nullptr);
  PRECONDITION(key != nullptr || held->cnt == 0);
  // strnncmp's order, without its debug lines: a debug run shows the
  // merge's comparisons, not this check's.
  const char *p = held->bytes;
  for (unsigned short k = 0; k < held->cnt; k++) {
    const size_t lhs_len = held->length[k];
    const size_t rhs_len = *key[k]->field_length;
    const size_t common = lhs_len < rhs_len ? lhs_len : rhs_len;
    int c = common == 0 ? 0 : std::memcmp(p, *key[k]->field_buffer, common);
    if (c == 0)
      c = lhs_len < rhs_len ? -1 : (lhs_len > rhs_len ? 1 : 0);
    if (c != 0)
      return c;
    p += lhs_len;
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
