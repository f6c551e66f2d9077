// The merge of the original and the subsequent input: one pass over each,
// holding only each input's current record. A key only in the subsequent
// input is added, one only in the original is deleted, and a key in both
// whose compared fields differ is changed: its change records, then its
// changed-key record, all under the key's change sequence number. Equal
// keys pair in order, so a key repeated in one input pairs its first
// occurrences and the surplus is added or deleted.
#include "recdiff.h"

#include <cstdlib>

#include "rectool/keys.h"
#include "rectool/skeleton.h"
#include "util/msg.h"

// The skeleton's filter and output messages are never printed here: this
// tool compiles its filters itself and writes its records directly.
const rectool::skeleton_lines rectool::skeleton_message_lines = {0, 0, 0};

void copy_input_to_output(qelta_bind_t *output, qelta_bind_t *input,
                          unsigned short *map_tbl, unsigned short map_tbl_cnt) {
  static const char fn[] = "copy_input_to_output";
  trace_in(fn);
  PRECONDITION(output != nullptr);
  PRECONDITION(input != nullptr);
  PRECONDITION(map_tbl != nullptr);
  PRECONDITION(map_tbl_cnt > 0);
  rectool::copy_record_to_bind(output, input, map_tbl, map_tbl_cnt);
  trace_out_void(fn);
}

int read_next_record(int *end_flag, qelta_t *qelta) {
  if (qelta_read(qelta) == 0)
    return 0;
  if (qelta->error != Qelta_all_data_processed)
    return -1;
  *end_flag = 1;
  return 0;
}

int write_and_advance(int *end_flag, qelta_t *output, qelta_t *input,
                      unsigned short *map_tbl) {
  if (output != nullptr) {
    copy_input_to_output(output->bind, input->bind, map_tbl, output->bind_cnt);
    if (qelta_write(output) != 0)
      return -1;
  }
  return read_next_record(end_flag, input);
}

namespace {

// One input as the merge reads it: each record read must have a key not
// lower than the record's before it, which is held across the read.
typedef struct merge_input {
  input_qelta_t *input;
  const char *role; // names the input in the out-of-order message
  int end;          // 1 once its data has ended
  rectool::held_key_t before;
} merge_input_t;

// Writes the input's current record to output (when there is one) through
// map_tbl, reads its next record and checks its key against the written
// one's. 0, or -1 after a report.
int read_on(merge_input_t *in, unsigned short key_cnt, qelta_t *output,
            unsigned short *map_tbl) {
  qelta_t *qelta = in->input->qelta;
  const qelta_bind_t *const *keys = in->input->key_bind_tbl;
  if (rectool::hold_key(&in->before, keys, key_cnt, qelta->record_cnt, 158) !=
          0 ||
      write_and_advance(&in->end, output, qelta, map_tbl) != 0)
    return -1;
  if (in->end || rectool::compare_held_key(&in->before, keys) <= 0)
    return 0;
  rectool::put_out_of_order(163, in->role, qelta, qelta->record_cnt,
                            in->before.record);
  return -1;
}

// Writes every remaining record of the input to output (when there is
// one).
int write_rest(merge_input_t *in, unsigned short key_cnt, qelta_t *output,
               unsigned short *map_tbl) {
  while (!in->end)
    if (read_on(in, key_cnt, output, map_tbl) != 0)
      return -1;
  return 0;
}

} // namespace

int diff_records(input_qelta_t *original_qelta, input_qelta_t *subsequent_qelta,
                 output_qelta_t *added_qelta, output_qelta_t *deleted_qelta,
                 qelta_t *key_qelta, change_data_t *change_data,
                 qelta_t *change_data_qelta, unsigned short *key_map_tbl,
                 unsigned short key_field_tbl_cnt,
                 qelta_bind_t **non_key_bind_tbl,
                 unsigned long changed_key_cnt) {
  static const char fn[] = "diff_records";
  trace_start(fn);
  PRECONDITION(original_qelta != nullptr && original_qelta->qelta != nullptr);
  PRECONDITION(subsequent_qelta != nullptr &&
               subsequent_qelta->qelta != nullptr);
  PRECONDITION(added_qelta != nullptr);
  PRECONDITION(deleted_qelta != nullptr);
  PRECONDITION(non_key_bind_tbl != nullptr);
  PRECONDITION(key_field_tbl_cnt > 0);
  PRECONDITION(change_data_qelta == nullptr || change_data != nullptr);
  PRECONDITION(key_qelta == nullptr || key_map_tbl != nullptr);

  change_seq_t seq{changed_key_cnt, ""};
  // The changed-key output's own "change_seq_nbr" field takes the number.
  qelta_bind_t *seq_bind = nullptr;
  if (key_qelta != nullptr) {
    char seq_field[] = "change_seq_nbr";
    char *names[] = {seq_field};
    qelta_bind_t **found;
    if (assign_field_bind(&found, names, 1, key_qelta->sorted_bind,
                          key_qelta->bind_cnt) != 0)
      return trace_end_d(fn, -1);
    seq_bind = found[0];
    std::free(found);
  }
  if (change_data_qelta != nullptr) {
    change_data->change_seq_nbr = seq.text;
    change_data->change_seq_nbr_len = change_seq_nbr_digits;
  }

  qelta_t *original = original_qelta->qelta;
  qelta_t *subsequent = subsequent_qelta->qelta;
  qelta_t *added = added_qelta->qelta;
  qelta_t *deleted = deleted_qelta->qelta;
  const unsigned short key_cnt = key_field_tbl_cnt;
  merge_input_t orig = {original_qelta, "Original", 0, {}};
  merge_input_t sub = {subsequent_qelta, "Subsequent", 0, {}};
  const qelta_bind_t **original_keys =
      const_cast<const qelta_bind_t **>(original_qelta->key_bind_tbl);
  const qelta_bind_t **subsequent_keys =
      const_cast<const qelta_bind_t **>(subsequent_qelta->key_bind_tbl);
  if (read_next_record(&orig.end, original) != 0 ||
      read_next_record(&sub.end, subsequent) != 0)
    return trace_end_d(fn, -1);

  for (;;) {
    if (orig.end)
      return trace_end_d(
          fn, write_rest(&sub, key_cnt, added, added_qelta->map_tbl));
    if (sub.end)
      return trace_end_d(
          fn, write_rest(&orig, key_cnt, deleted, deleted_qelta->map_tbl));
    const int cmp = compare_bind(original_keys, subsequent_keys, key_cnt);
    if (cmp < 0) {
      if (read_on(&orig, key_cnt, deleted, deleted_qelta->map_tbl) != 0)
        return trace_end_d(fn, -1);
      continue;
    }
    if (cmp > 0) {
      if (read_on(&sub, key_cnt, added, added_qelta->map_tbl) != 0)
        return trace_end_d(fn, -1);
      continue;
    }
    int changed;
    if (compare_non_key_data(&changed, change_data, change_data_qelta,
                             original->bind, original->bind_cnt,
                             non_key_bind_tbl, &seq) != 0)
      return trace_end_d(fn, -1);
    if (changed && key_qelta != nullptr) {
      copy_input_to_output(key_qelta->bind, original->bind, key_map_tbl,
                           key_qelta->bind_cnt);
      *seq_bind->field_buffer = seq.text;
      *seq_bind->field_length = change_seq_nbr_digits;
      if (qelta_write(key_qelta) != 0)
        return trace_end_d(fn, -1);
    }
    if (read_on(&orig, key_cnt, nullptr, nullptr) != 0 ||
        read_on(&sub, key_cnt, nullptr, nullptr) != 0)
      return trace_end_d(fn, -1);
  }
}
