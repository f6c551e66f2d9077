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

// An input as the merge starts to read it, a failed evaluation of its
// filter reported as (line) failed_text.
merge_input_t start_input(input_qelta_t *input, const char *role, int line,
                          const char *failed_text) {
  return {input, role, {input->filter, line, failed_text}, 0, 0};
}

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

// One run of the merge: its inputs as it reads them, its outputs, and what
// it holds from one comparison to the next.
typedef struct merge {
  merge_input_t orig;
  merge_input_t sub;
  unsigned short key_cnt;
  output_qelta_t added;
  output_qelta_t deleted;
  // A changed key's outputs (each NULL when not wanted), the field pairs
  // that decide whether a key changed, and the changed keys' numbers.
  qelta_t *key_qelta;
  unsigned short *key_map_tbl;
  qelta_bind_t *seq_bind;
  change_data_t *change_data;
  qelta_t *change_data_qelta;
  qelta_bind_t **non_key_bind_tbl;
  change_seq_t *seq;
  // An input that reads past a record must not come to a lower key. The
  // record read past was not above the other input's current key, so a
  // new key not below that one is in order; only a new key below it is
  // compared with the held key of the record read past. After a pair of
  // equal keys both inputs read on from one held key, and the lower of
  // the two new keys tells.
  rectool::held_key_t *before;
  unchecked_t unchecked;
} merge_t;

// Checks the current key still unchecked, now that cmp (the original's
// current key against the subsequent's) tells whether it is the lower.
// 0, or -1 after the message.
int check_unchecked(merge_t *m, int cmp) {
  if (m->unchecked == Unchecked_none)
    return 0;
  const bool original_lower =
      m->unchecked == Unchecked_either ? cmp <= 0 : cmp < 0;
  const bool subsequent_lower = cmp > 0;
  if ((m->unchecked != Unchecked_subsequent && original_lower &&
       check_order(&m->orig, m->before) != 0) ||
      (m->unchecked != Unchecked_original && subsequent_lower &&
       check_order(&m->sub, m->before) != 0))
    return -1;
  m->unchecked = Unchecked_none;
  return 0;
}

// The lower key is only in its input: writes its record to output (the
// deleted one for the original, the added one for the subsequent) and
// reads past it, leaving the input's next key unchecked.
int pass_lower(merge_t *m, merge_input_t *in, const output_qelta_t *output,
               unchecked_t unchecked) {
  m->unchecked = unchecked;
  return read_past(in, m->key_cnt, m->before, output->qelta, output->map_tbl);
}

// The two current keys are equal: writes the key's change records and,
// when a compared field differed and that output is open, its changed-key
// record under its number; then both inputs read on from the original's
// key, held. 0, or -1 after a report.
int pair_equal_keys(merge_t *m) {
  qelta_t *original = m->orig.input->qelta;
  qelta_t *subsequent = m->sub.input->qelta;
  int changed;
  if (compare_non_key_data(&changed, m->change_data, m->change_data_qelta,
                           original->bind, original->bind_cnt,
                           m->non_key_bind_tbl, m->seq) != 0)
    return -1;
  if (changed && m->key_qelta != nullptr) {
    copy_input_to_output(m->key_qelta->bind, original->bind, m->key_map_tbl,
                         m->key_qelta->bind_cnt);
    *m->seq_bind->field_buffer = m->seq->text;
    *m->seq_bind->field_length = change_seq_nbr_digits;
    if (qelta_write(m->key_qelta) != 0)
      return -1;
  }
  // The original's key, held, serves for both.
  m->sub.previous = subsequent->record_cnt;
  if (read_past(&m->orig, m->key_cnt, m->before, nullptr, nullptr) != 0 ||
      read_next_record(&m->sub.end, subsequent, &m->sub.filter) != 0)
    return -1;
  m->unchecked = Unchecked_either;
  return 0;
}

// One input has ended: every remaining record of the other is added (the
// subsequent's) or deleted (the original's). 0, or -1 after a report.
int finish_merge(merge_t *m) {
  const bool original_ended = m->orig.end != 0;
  merge_input_t *rest = original_ended ? &m->sub : &m->orig;
  const output_qelta_t *output = original_ended ? &m->added : &m->deleted;
  if (!rest->end && m->unchecked == Unchecked_either &&
      check_order(rest, m->before) != 0)
    return -1;
  return write_rest(rest, m->key_cnt, m->before, output->qelta,
                    output->map_tbl);
}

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
  rectool::scoped_held_key held;
  merge_t m = {.orig = start_input(original_qelta, "Original", 177,
                                   "original where_condition() failed ["),
               .sub = start_input(subsequent_qelta, "Subsequent", 181,
                                  "subsequent where_condition() failed ["),
               .key_cnt = key_field_tbl_cnt,
               .added = *added_qelta,
               .deleted = *deleted_qelta,
               .key_qelta = key_qelta,
               .key_map_tbl = key_map_tbl,
               .seq_bind = seq_bind,
               .change_data = change_data,
               .change_data_qelta = change_data_qelta,
               .non_key_bind_tbl = non_key_bind_tbl,
               .seq = &seq,
               .before = &held.key,
               .unchecked = Unchecked_none};
  const qelta_bind_t **original_keys =
      const_cast<const qelta_bind_t **>(original_qelta->key_bind_tbl);
  const qelta_bind_t **subsequent_keys =
      const_cast<const qelta_bind_t **>(subsequent_qelta->key_bind_tbl);
  if (read_next_record(&m.orig.end, original_qelta->qelta, &m.orig.filter) !=
          0 ||
      read_next_record(&m.sub.end, subsequent_qelta->qelta, &m.sub.filter) != 0)
    return trace_end_d(fn, -1);

  for (;;) {
    if (m.orig.end || m.sub.end)
      return trace_end_d(fn, finish_merge(&m));
    const int cmp = compare_bind(original_keys, subsequent_keys, m.key_cnt);
    if (check_unchecked(&m, cmp) != 0)
      return trace_end_d(fn, -1);
    const int rc =
        cmp < 0   ? pass_lower(&m, &m.orig, &m.deleted, Unchecked_original)
        : cmp > 0 ? pass_lower(&m, &m.sub, &m.added, Unchecked_subsequent)
                  : pair_equal_keys(&m);
    if (rc != 0)
      return trace_end_d(fn, -1);
  }
}

} // namespace recdiff
