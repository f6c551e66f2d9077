// The merge of the original and the subsequent input: one pass over each,
// holding only each input's current record. A key only in the subsequent
// input is added, one only in the original is deleted, and a key in both
// whose compared fields differ is changed: its change records, then its
// changed-key record, all under the key's change sequence number. Equal
// keys pair in order, so a key repeated in one input pairs its first
// occurrences and the surplus is added or deleted. A record that its
// input's filter rejects is passed over as if the file lacked it.
#include "recdiff.h"

#include <cstdlib>

#include "rectool/keys.h"
#include "rectool/records.h"
#include "rectool/skeleton.h"
#include "util/msg.h"

namespace recdiff {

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

int find_change_seq_bind(qelta_bind_t **seq_bind, qelta_t *key_qelta) {
  PRECONDITION(seq_bind != nullptr);
  *seq_bind = nullptr;
  if (key_qelta == nullptr)
    return 0;
  char seq_field[] = "change_seq_nbr";
  char *names[] = {seq_field};
  qelta_bind_t **found;
  if (assign_field_bind(&found, names, 1, key_qelta->sorted_bind,
                        key_qelta->bind_cnt) != 0) {
    put_msg(174,
            {"That field takes the change sequence number of the changed-key "
             "output; Qelta [",
             key_qelta->qelta_name, "] and its layout file [",
             qelta_layout_file(key_qelta->record_layout_path), "] lack it.\n"});
    return -1;
  }
  *seq_bind = found[0];
  std::free(found);
  return 0;
}

int read_next_record(int *end_flag, qelta_t *qelta,
                     const input_filter_t *filter) {
  const int got =
      filter == nullptr
          ? rectool::read_accepted(qelta, nullptr, 0)
          : rectool::read_accepted(qelta, filter->filter, filter->line,
                                   filter->failed_text);
  if (got != 0)
    return got == 1 ? 0 : -1;
  if (qelta->error != Qelta_all_data_processed)
    return -1;
  *end_flag = 1;
  return 0;
}

int write_and_advance(int *end_flag, qelta_t *output, qelta_t *input,
                      unsigned short *map_tbl, const input_filter_t *filter) {
  if (output != nullptr) {
    copy_input_to_output(output->bind, input->bind, map_tbl, output->bind_cnt);
    if (qelta_write(output) != 0)
      return -1;
  }
  return read_next_record(end_flag, input, filter);
}

namespace {

// One input as the merge reads it: only the records its filter accepts.
typedef struct merge_input {
  input_qelta_t *input;
  const char *role;       // names the input in the out-of-order message
  input_filter_t filter;
  int end;                // 1 once its data has ended
  unsigned long previous; // the number of the record it read past last
} merge_input_t;

// Holds the input's current key in before, writes its current record to
// output (when there is one) through map_tbl and reads its next record.
// 0, or -1 after a report.
int read_past(merge_input_t *in, unsigned short key_cnt,
              rectool::held_key_t *before, qelta_t *output,
              unsigned short *map_tbl) {
  qelta_t *qelta = in->input->qelta;
  if (rectool::hold_key(before, in->input->key_bind_tbl, key_cnt, 158) != 0)
    return -1;
  in->previous = qelta->record_cnt;
  return write_and_advance(&in->end, output, qelta, map_tbl, &in->filter);
}

// Refuses the input's current key when it is lower than before, the key
// of the record it read past. 0, or -1 after the message.
int check_order(const merge_input_t *in, const rectool::held_key_t *before) {
  if (rectool::compare_held_key(before, in->input->key_bind_tbl) <= 0)
    return 0;
  const qelta_t *qelta = in->input->qelta;
  rectool::put_out_of_order(163, in->role, qelta, qelta->record_cnt,
                            in->previous);
  return -1;
}

// Writes every remaining record of the input to output (when there is
// one), checking each key read as there is no other input to compare.
int write_rest(merge_input_t *in, unsigned short key_cnt,
               rectool::held_key_t *before, qelta_t *output,
               unsigned short *map_tbl) {
  while (!in->end)
    if (read_past(in, key_cnt, before, output, map_tbl) != 0 ||
        (!in->end && check_order(in, before) != 0))
      return -1;
  return 0;
}

// Which current key is still to be checked against the held key: the
// merge's next comparison of the two current keys decides most checks.
enum unchecked_t { Unchecked_none, Unchecked_original, Unchecked_subsequent,
                   Unchecked_either };

} // namespace

int diff_records(input_qelta_t *original_qelta, input_qelta_t *subsequent_qelta,
                 output_qelta_t *added_qelta, output_qelta_t *deleted_qelta,
                 qelta_t *key_qelta, qelta_bind_t *seq_bind,
                 change_data_t *change_data, qelta_t *change_data_qelta,
                 unsigned short *key_map_tbl, unsigned short key_field_tbl_cnt,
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
  PRECONDITION((key_qelta == nullptr) == (seq_bind == nullptr));

  change_seq_t seq{changed_key_cnt, ""};
  if (change_data_qelta != nullptr) {
    change_data->change_seq_nbr = seq.text;
    change_data->change_seq_nbr_len = change_seq_nbr_digits;
  }

  qelta_t *original = original_qelta->qelta;
  qelta_t *subsequent = subsequent_qelta->qelta;
  qelta_t *added = added_qelta->qelta;
  qelta_t *deleted = deleted_qelta->qelta;
  const unsigned short key_cnt = key_field_tbl_cnt;
  merge_input_t orig = {
      original_qelta,
      "Original",
      {original_qelta->filter, 177, "original where_condition() failed ["},
      0,
      0};
  merge_input_t sub = {
      subsequent_qelta,
      "Subsequent",
      {subsequent_qelta->filter, 181, "subsequent where_condition() failed ["},
      0,
      0};
  const qelta_bind_t **original_keys =
      const_cast<const qelta_bind_t **>(original_qelta->key_bind_tbl);
  const qelta_bind_t **subsequent_keys =
      const_cast<const qelta_bind_t **>(subsequent_qelta->key_bind_tbl);
  if (read_next_record(&orig.end, original, &orig.filter) != 0 ||
      read_next_record(&sub.end, subsequent, &sub.filter) != 0)
    return trace_end_d(fn, -1);

  // An input that reads past a record must not come to a lower key. The
  // record read past was not above the other input's current key, so a
  // new key not below that one is in order; only a new key below it is
  // compared with the held key of the record read past. After a pair of
  // equal keys both inputs read on from one held key, and the lower of
  // the two new keys tells.
  rectool::scoped_held_key held;
  rectool::held_key_t &before = held.key;
  unchecked_t unchecked = Unchecked_none;
  for (;;) {
    if (orig.end) {
      if (!sub.end && unchecked == Unchecked_either &&
          check_order(&sub, &before) != 0)
        return trace_end_d(fn, -1);
      return trace_end_d(fn, write_rest(&sub, key_cnt, &before, added,
                                        added_qelta->map_tbl));
    }
    if (sub.end) {
      if (unchecked == Unchecked_either && check_order(&orig, &before) != 0)
        return trace_end_d(fn, -1);
      return trace_end_d(fn, write_rest(&orig, key_cnt, &before, deleted,
                                        deleted_qelta->map_tbl));
    }
    const int cmp = compare_bind(original_keys, subsequent_keys, key_cnt);
    if (unchecked != Unchecked_none) {
      const bool original_lower =
          unchecked == Unchecked_either ? cmp <= 0 : cmp < 0;
      const bool subsequent_lower = cmp > 0;
      if ((unchecked != Unchecked_subsequent && original_lower &&
           check_order(&orig, &before) != 0) ||
          (unchecked != Unchecked_original && subsequent_lower &&
           check_order(&sub, &before) != 0))
        return trace_end_d(fn, -1);
      unchecked = Unchecked_none;
    }
    if (cmp < 0) {
      if (read_past(&orig, key_cnt, &before, deleted,
                    deleted_qelta->map_tbl) != 0)
        return trace_end_d(fn, -1);
      unchecked = Unchecked_original;
      continue;
    }
    if (cmp > 0) {
      if (read_past(&sub, key_cnt, &before, added, added_qelta->map_tbl) != 0)
        return trace_end_d(fn, -1);
      unchecked = Unchecked_subsequent;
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
    // The two keys are equal: the original's, held, serves for both.
    sub.previous = subsequent->record_cnt;
    if (read_past(&orig, key_cnt, &before, nullptr, nullptr) != 0 ||
        read_next_record(&sub.end, subsequent, &sub.filter) != 0)
      return trace_end_d(fn, -1);
    unchecked = Unchecked_either;
  }
}

} // namespace recdiff
