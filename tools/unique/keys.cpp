// The -k key list: field names separated by commas.
#include "rectool/keys.h"
#include "recuniq.h"
#include "util/msg.h"

namespace recuniq {

// The key text is split at every comma, and empty names are kept. An empty list gives message 53,
// and more names than an unsigned short count can hold gives 59. Both return -1, while a
// successful split returns 0.
int parse_unique_key(char ***key_tbl, unsigned short *key_tbl_cnt,
                     char *unique_key) {
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(key_tbl_cnt != nullptr);
  PRECONDITION(unique_key != nullptr);
  trace_start("parse_unique_key");
  unsigned long given;
  switch (rectool::split_field_list(key_tbl, key_tbl_cnt, &given, unique_key)) {
  case rectool::Field_list_ok:
    return trace_end_d("parse_unique_key", 0);
  case rectool::Field_list_empty:
    put_msg(53, {"must specify fields for unique key.\n"});
    break;
  case rectool::Field_list_too_long:
    put_msg(59, {"exceeded maximum number of fields for unique key.\n"});
    break;
  }
  return trace_end_d("parse_unique_key", -1);
}

} // namespace recuniq
