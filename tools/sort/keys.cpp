// The -k key list: keys separated by ',', each written field[.D[.T]] with
// the direction A or D and the value type A, N or H in either case.
#include "recsort.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/alloc.h"
#include "util/msg.h"

namespace recsort {

namespace {

char upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// A malloc'ed copy of [beg, end); NULL after the report.
char *copy_field_name(const char *beg, const char *end) {
  const size_t len = static_cast<size_t>(end - beg);
  char *name = new_table<char>(len + 1, 72);
  if (name == nullptr)
    return nullptr;
  std::memcpy(name, beg, len);
  name[len] = '\0';
  return name;
}

} // namespace

// Makes room for key number key_tbl_cnt.
int grow_key_tbl(order_by_t **key_tbl, unsigned short key_tbl_cnt) {
  return table_reserve(key_tbl, key_tbl_cnt, key_tbl_cnt + 1UL, 121) ? 0 : -1;
}

// Parses the key written from field_beg up to field_end into *key.
// -1 after a message naming what was wrong.
int parse_one_key(order_by_t *key, const char *field_beg,
                  const char *field_end) {
  PRECONDITION(key != nullptr);
  PRECONDITION(field_beg != nullptr);
  PRECONDITION(field_end != nullptr);
  PRECONDITION(field_end >= field_beg);
  trace_start("parse_one_key");
  key->field_name = nullptr;
  key->ascend_descend = 'A';
  key->value_type = 'A';

  const char *dot = static_cast<const char *>(
      std::memchr(field_beg, '.', static_cast<size_t>(field_end - field_beg)));
  if (dot == nullptr) {
    key->field_name = copy_field_name(field_beg, field_end);
    return trace_end_d("parse_one_key", key->field_name != nullptr ? 0 : -1);
  }
  if (dot == field_beg) {
    // The direction and type would apply to no field at all.
    const std::string text(field_beg, field_end);
    put_msg(100, {"Key [", text.c_str(), "] has no field name before '.'.\n"});
    return trace_end_d("parse_one_key", -1);
  }
  key->field_name = copy_field_name(field_beg, dot);
  if (key->field_name == nullptr)
    return trace_end_d("parse_one_key", -1);

  // R: from the '.' to the end of the key.
  const size_t r_len = static_cast<size_t>(field_end - dot);
  if (r_len == 1)
    return trace_end_d("parse_one_key", 0);
  const char direction[2] = {upper(dot[1]), '\0'};
  if (direction[0] != 'A' && direction[0] != 'D') {
    put_msg(94, {"Encountered [", direction,
                 "] when parsing (A)scend/(D)escend.\n"});
    return trace_end_d("parse_one_key", -1);
  }
  key->ascend_descend = direction[0];
  if (r_len == 2)
    return trace_end_d("parse_one_key", 0);
  if (dot[2] != '.') {
    const char found[2] = {dot[2], '\0'};
    put_msg(108,
            {"Expected delimiter character (,) but found [", found, "].\n"});
    return trace_end_d("parse_one_key", -1);
  }
  if (r_len == 3)
    return trace_end_d("parse_one_key", 0);
  if (r_len > 4) {
    const std::string type_text(dot + 3, field_end);
    put_msg(126, {"Expected value type field [", type_text.c_str(),
                  "] to be a single character."});
    return trace_end_d("parse_one_key", -1);
  }
  const char type[2] = {upper(dot[3]), '\0'};
  if (type[0] != 'A' && type[0] != 'N' && type[0] != 'H') {
    put_msg(136, {"Encountered [", type,
                  "] when parsing (A)SCII/(N)umeric/(H)igh value null.\n"});
    return trace_end_d("parse_one_key", -1);
  }
  key->value_type = type[0];
  return trace_end_d("parse_one_key", 0);
}

// Builds the key table from the -k text. No text leaves the table alone;
// a trailing ',' adds no key. -1 after a message at the first bad key.
int parse_key_argument(order_by_t **ret_key_tbl,
                       unsigned short *ret_key_tbl_cnt, const char *key_list) {
  PRECONDITION(ret_key_tbl != nullptr);
  PRECONDITION(ret_key_tbl_cnt != nullptr);
  trace_start("parse_key_argument");
  if (key_list == nullptr)
    return trace_end_d("parse_key_argument", 0);
  if (*key_list == '\0') {
    put_msg(61, {"Command line argument was zero length.\n"});
    return trace_end_d("parse_key_argument", -1);
  }

  order_by_t *key_tbl = nullptr;
  unsigned short key_cnt = 0;
  const char *pos = key_list;
  for (;;) {
    const char *comma = std::strchr(pos, ',');
    if (comma == nullptr && *pos == '\0')
      break;
    const char *end = comma != nullptr ? comma : pos + std::strlen(pos);
    if (key_cnt == max_item_cnt) {
      put_msg(115, {"Too many sort keys: at most 65535.\n"});
      return trace_end_d("parse_key_argument", -1);
    }
    if (grow_key_tbl(&key_tbl, key_cnt) != 0 ||
        parse_one_key(&key_tbl[key_cnt], pos, end) != 0)
      return trace_end_d("parse_key_argument", -1);
    const order_by_t &key = key_tbl[key_cnt];
    debugf("key: field_name [%s], ascend_descend %c, value_type %c\n",
           key.field_name, key.ascend_descend, key.value_type);
    key_cnt++;
    if (comma == nullptr)
      break;
    pos = comma + 1;
  }
  *ret_key_tbl = key_tbl;
  *ret_key_tbl_cnt = key_cnt;
  return trace_end_d("parse_key_argument", 0);
}

int choose_sort_keys(order_by_t **key_tbl, unsigned short *key_tbl_cnt,
                     const char *sort_key) {
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(key_tbl_cnt != nullptr);
  if (*key_tbl_cnt > 0)
    return 0;
  if (parse_key_argument(key_tbl, key_tbl_cnt, sort_key) != 0)
    return -1;
  if (*key_tbl_cnt == 0) {
    // Only a control file run can get here: -k is required without one.
    put_msg(160, {"No sort keys: the control file has no ORDER-BY "
                  "configuration.\n"});
    return -1;
  }
  return 0;
}

} // namespace recsort
