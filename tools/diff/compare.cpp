// Comparing the records of one key: the field pairs found once before the
// merge, the change sequence number, and the walk over the pairs that
// writes one change record per differing field.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "recdiff.h"
#include "util/alloc.h"
#include "util/msg.h"

namespace recdiff {

int assign_non_key_bind(qelta_bind_t ***ret_non_key_bind_tbl,
                        qelta_bind_t *source_bind,
                        unsigned short source_bind_cnt, char **key_tbl,
                        unsigned short key_cnt, qelta_bind_t **sorted_bind,
                        unsigned short sorted_bind_cnt) {
  static const char fn[] = "assign_non_key_bind";
  trace_start(fn);
  PRECONDITION(ret_non_key_bind_tbl != nullptr);
  PRECONDITION(source_bind != nullptr);
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(sorted_bind != nullptr);
  *ret_non_key_bind_tbl = nullptr;
  auto *tbl = new_table<qelta_bind_t *>(source_bind_cnt, 54);
  if (tbl == nullptr)
    return trace_end_d(fn, -1);
  for (unsigned short i = 0; i < source_bind_cnt; i++) {
    const char *name = source_bind[i].field_name;
    tbl[i] = qelta_find_bind(sorted_bind, sorted_bind_cnt, name);
    if (tbl[i] == nullptr) {
      debugf("Field [%s] was not defined in both input Qeltas.\n", name);
      continue;
    }
    for (unsigned short k = 0; k < key_cnt; k++) {
      if (strcasecmp(name, key_tbl[k]) == 0) {
        debugf("Field [%s] is a key field.\n", name);
        tbl[i] = nullptr;
        break;
      }
    }
  }
  *ret_non_key_bind_tbl = tbl;
  return trace_end_d(fn, 0);
}

int next_change_seq_nbr(change_seq_t *seq) {
  PRECONDITION(seq != nullptr);
  const int n = std::snprintf(seq->text, sizeof seq->text, "%0*lu",
                              change_seq_nbr_digits, seq->cnt + 1);
  if (n != change_seq_nbr_digits) {
    put_msg(126, {"Failed to create change sequence number string.\n"});
    return -1;
  }
  seq->cnt++;
  return 0;
}

int compare_non_key_data(int *cmp_result, change_data_t *change_data,
                         qelta_t *change_data_qelta, qelta_bind_t *bind,
                         unsigned short bind_cnt,
                         qelta_bind_t **non_key_bind_tbl, change_seq_t *seq) {
  static const char fn[] = "compare_non_key_data";
  trace_in(fn);
  PRECONDITION(cmp_result != nullptr);
  PRECONDITION(bind != nullptr);
  PRECONDITION(non_key_bind_tbl != nullptr);
  PRECONDITION(bind_cnt > 0);
  PRECONDITION(seq != nullptr);
  *cmp_result = 0;
  for (unsigned short i = 0; i < bind_cnt; i++) {
    const qelta_bind_t *sub = non_key_bind_tbl[i];
    if (sub == nullptr)
      continue;
    const char *orig_value = *bind[i].field_buffer;
    const size_t orig_len = *bind[i].field_length;
    const char *sub_value = *sub->field_buffer;
    const size_t sub_len = *sub->field_length;
    // Equal means the same length and the same bytes.
    if (orig_len == sub_len &&
        std::memcmp(orig_value, sub_value, orig_len) == 0)
      continue;
    if (*cmp_result == 0) {
      // The key is numbered before any of its records is written, so that
      // a number that cannot be made stops the run with nothing of this
      // key half written.
      if (next_change_seq_nbr(seq) != 0)
        return trace_out(fn, -1);
      *cmp_result = 1;
    }
    // Without change records the first difference decides.
    if (change_data_qelta == nullptr)
      break;
    PRECONDITION(change_data != nullptr);
    change_data->field_name = const_cast<char *>(bind[i].field_name);
    change_data->field_name_len = std::strlen(bind[i].field_name);
    change_data->original_value = const_cast<char *>(orig_value);
    change_data->original_value_len = orig_len;
    change_data->subsequent_value = const_cast<char *>(sub_value);
    change_data->subsequent_value_len = sub_len;
    if (qelta_write(change_data_qelta) != 0)
      return trace_out(fn, -1);
  }
  return trace_out(fn, 0);
}

} // namespace recdiff
