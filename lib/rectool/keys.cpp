// Field and key lists, the held key's buffers, and the out-of-order
// message.
#include "rectool/keys.h"

#include <cstdlib>
#include <cstring>

#include "util/alloc.h"
#include "util/msg.h"
#include "util/strutil.h"

namespace rectool {

// The outputs are cleared first, so every failing return leaves *tbl NULL and *cnt 0. *given is
// set only after parse_list succeeds, which is why the too-long message can print the count.
int split_field_list(char ***tbl, unsigned short *cnt, unsigned long *given,
                     const char *list) {
  PRECONDITION(tbl != nullptr);
  PRECONDITION(cnt != nullptr);
  PRECONDITION(given != nullptr);
  PRECONDITION(list != nullptr);
  *tbl = nullptr;
  *cnt = 0;
  *given = 0;
  char **names;
  unsigned long n;
  if (parse_list(&names, &n, list, ',') != 0)
    return Field_list_failed;
  *given = n;
  // For example, 65536 names give Field_list_too_long with *given 65536, and an empty list gives
  // Field_list_empty. In both cases every name and the table are freed before returning.
  if (n == 0 || n > max_field_list_cnt) {
    for (unsigned long i = 0; i < n; i++)
      std::free(names[i]);
    std::free(names);
    return n == 0 ? Field_list_empty : Field_list_too_long;
  }
  *tbl = names;
  *cnt = static_cast<unsigned short>(n);
  return Field_list_ok;
}

int split_key_list(char ***key_field_tbl, unsigned short *key_cnt,
                   const char *key_fields, int empty_line, int too_many_line) {
  // Keys are compared as a list of at least one; their count is 16 bits.
  unsigned long given;
  // Field_list_failed has no case here: parse_list has already printed its message, so the result
  // falls through to -1.
  switch (split_field_list(key_field_tbl, key_cnt, &given, key_fields)) {
  case Field_list_ok:
    return 0;
  case Field_list_empty:
    put_msg(empty_line, {"No key fields: the -k value is empty.\n"});
    break;
  case Field_list_too_long:
    put_msg(too_many_line,
            {"Too many key fields: ", given, " given, at most 65535.\n"});
    break;
  }
  return -1;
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
  // The length table is allocated only on the first reservation and sized for cnt. Every later
  // call must pass the same cnt.
  if (held->length == nullptr) {
    held->length = new_table<size_t>(cnt, line);
    if (held->length == nullptr)
      return -1;
    held->cnt = cnt;
  }
  PRECONDITION(held->cnt == cnt);
  // The byte buffer grows only when a key needs more than it holds and is never shrunk. If the
  // realloc fails, the old buffer and its size stay as they were.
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
