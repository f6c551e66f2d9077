// The merge join: for each input record, every join entry's matching
// records, then the output records they make.
//
// A file entry reads its join file in step with the input. Both are sorted
// ascending on the keys (compare_bind's order: bytes as unsigned, a prefix
// first), so the entry holds only the group of join records whose key
// equals the current input key, loaded once and reused while the input key
// stays the same, and the file stands on the first record after the group.
// A table entry looks its matches up in its shared-memory table instead.
//
// The output records of one input record are the cross product of the
// entries' selections (all matches, the first, the last, or one record of
// empty copy fields for an outer miss), the first entry varying slowest.
// Output fields point at the input's values, the loaded groups, table
// slots or constant texts: nothing is copied.
#include "recjoin.h"

#include <cstdio>
#include <cstdlib>

#include "filter/where.h"
#include "rectool/fields.h"
#include "rectool/keys.h"
#include "rectool/records.h"
#include "rectool/skeleton.h"

namespace recjoin {

namespace {

char matched_status[] = "+";
char missed_status[] = "-";

const qelta_bind_t **const_binds(qelta_bind_t **binds) {
  return const_cast<const qelta_bind_t **>(binds);
}

// Reports an input record whose key is lower than the key of the last
// input record that reached the entry: the join file went past every lower
// key, so it would find no match, or the wrong group.
void put_input_out_of_order(const join_ctl_t *entry, unsigned long record) {
  put_msg(95, {"At least one file is not properly sorted.\n"});
  rectool::put_out_of_order(191, "Input", entry->input_qelta, record,
                            entry->input_record);
}

// Loads the group of join records that equal the input's key, unless the
// loaded group already has that key. The input's key must not be lower
// than the key of the last input record that reached the entry, matched or
// not: after a match that key is the group's, after a miss the entry holds
// a copy of it (a buffer that grows only with the longest key).
int load_file_group(join_ctl_t *entry) {
  // Shared-memory entries count matches without loading them, so only a
  // file entry's group lives in its allocated slots.
  PRECONDITION(entry->record_cnt <= entry->alloc_record_cnt);
  const unsigned short key_cnt = entry->key_field_tbl_cnt;
  const qelta_bind_t **input_key = const_binds(entry->input_key_tbl);
  const unsigned long record = entry->input_qelta->record_cnt;
  if (entry->record_cnt > 0) {
    const int c = compare_field_bind(entry->key_record[0], input_key, key_cnt);
    if (c > 0) {
      put_input_out_of_order(entry, record);
      return -1;
    }
    if (c == 0) {
      entry->input_record = record;
      return 0;
    }
  } else if (entry->input_record != 0 &&
             rectool::compare_held_key(&entry->input_key, input_key) > 0) {
    put_input_out_of_order(entry, record);
    return -1;
  }
  entry->input_record = record;
  if (get_join_records(
          &entry->key_record, &entry->key_record_size, &entry->cp_record,
          &entry->cp_record_size, &entry->record_cnt, entry->join_qelta,
          const_binds(entry->join_key_tbl), const_binds(entry->input_key_tbl),
          key_cnt, entry->filter, &entry->initial_read_flag,
          &entry->end_of_file_flag, const_binds(entry->join_cp_bind_tbl),
          entry->copy_field_tbl_cnt, entry->alloc_record_cnt,
          &entry->passed_key) != 0)
    return -1;
  if (entry->record_cnt > entry->alloc_record_cnt)
    entry->alloc_record_cnt = entry->record_cnt;
  if (entry->record_cnt == 0 &&
      rectool::hold_key(&entry->input_key, input_key, key_cnt, 194) != 0)
    return -1;
  return 0;
}

// Points the entry's copy fields at its match number i.
void select_match(join_ctl_t *entry, unsigned long i) {
  if (entry->ipc_key != nullptr)
    copy_shm_record_to_bind(entry->output_cp_bind_tbl, entry->shm.match_ndx + i,
                            &entry->shm, entry->copy_field_ndx_tbl,
                            entry->copy_field_tbl_cnt);
  else
    copy_record_to_bind(entry->output_cp_bind_tbl, entry->cp_record[i],
                        entry->copy_field_tbl_cnt);
}

} // namespace

int join_files(qelta_t *output_qelta, const qelta_bind_t **input_field_map_tbl,
               qelta_bind_t **output_field_map_tbl, unsigned short map_cnt,
               void *input_filter, void *output_filter,
               join_ctl_t *join_ctl_tbl, unsigned short join_ctl_tbl_cnt) {
  PRECONDITION(output_qelta != nullptr);
  PRECONDITION(input_field_map_tbl != nullptr || map_cnt == 0);
  PRECONDITION(output_field_map_tbl != nullptr || map_cnt == 0);
  PRECONDITION(join_ctl_tbl != nullptr);
  PRECONDITION(join_ctl_tbl_cnt > 0);
  trace_in("join_files");
  if (input_filter != nullptr) {
    where_result_t result;
    char errbuf[256];
    if (where_condition(&result, errbuf, sizeof errbuf, input_filter) != 0) {
      put_msg(56, {"input where_condition() failed [", errbuf, "].\n"});
      where_put_failure(input_filter);
      return trace_out("join_files", -1);
    }
    if (result != Where_result_true)
      return trace_out("join_files", 0);
  }
  copy_input_to_output(output_field_map_tbl, input_field_map_tbl, map_cnt);

  for (unsigned short i = 0; i < join_ctl_tbl_cnt; i++) {
    join_ctl_t *entry = &join_ctl_tbl[i];
    if (entry->ipc_key != nullptr)
      get_shm_join_records(&entry->shm, &entry->record_cnt,
                           entry->input_key_tbl, entry->key_field_tbl_cnt);
    else if (load_file_group(entry) != 0)
      return trace_out("join_files", -1);
    char *status = matched_status;
    if (entry->record_cnt == 0) {
      // An inner miss ends this input record: the later entries' files
      // stay where they are and catch up with the next input record.
      if (entry->inner_outer_join_flag != 'O')
        return trace_out("join_files", 0);
      status = missed_status;
    }
    if (entry->status_bind != nullptr) {
      *entry->status_bind->field_buffer = status;
      *entry->status_bind->field_length = 1;
    }
  }
  return trace_out("join_files",
                   write_join(output_qelta, join_ctl_tbl,
                              static_cast<unsigned short>(join_ctl_tbl_cnt - 1),
                              output_filter));
}

void copy_input_to_output(qelta_bind_t **output_bind,
                          const qelta_bind_t **input_bind, unsigned short cnt) {
  PRECONDITION(output_bind != nullptr || cnt == 0);
  PRECONDITION(input_bind != nullptr || cnt == 0);
  trace_in("copy_input_to_output");
  rectool::point_at_fields(output_bind, input_bind, rectool::same_positions{},
                           cnt);
  trace_out_void("copy_input_to_output");
}

int get_join_records(field_t ***ret_key_record, size_t **key_record_size,
                     field_t ***ret_cp_record, size_t **cp_record_size,
                     unsigned long *ret_record_cnt, qelta_t *join_qelta,
                     const qelta_bind_t **join_key_tbl,
                     const qelta_bind_t **input_key_tbl, unsigned short key_cnt,
                     void *join_filter, int *initial_read_flag,
                     int *end_of_file_flag,
                     const qelta_bind_t **join_cp_bind_tbl,
                     unsigned short cp_cnt, unsigned long alloc_record_cnt,
                     rectool::held_key_t *passed_key) {
  PRECONDITION(ret_key_record != nullptr && key_record_size != nullptr);
  PRECONDITION(ret_cp_record != nullptr && cp_record_size != nullptr);
  PRECONDITION(ret_record_cnt != nullptr);
  PRECONDITION(join_qelta != nullptr);
  PRECONDITION(join_key_tbl != nullptr && input_key_tbl != nullptr);
  PRECONDITION(initial_read_flag != nullptr && end_of_file_flag != nullptr);
  PRECONDITION(join_cp_bind_tbl != nullptr || cp_cnt == 0);
  PRECONDITION(passed_key != nullptr);
  trace_in("get_join_records");
  if (*initial_read_flag) {
    *initial_read_flag = 0;
    if (read_join_record(join_qelta, end_of_file_flag, join_filter) != 0)
      return trace_out("get_join_records", -1);
  }
  field_t **key_record = *ret_key_record;
  size_t *key_size = *key_record_size;
  field_t **cp_record = *ret_cp_record;
  size_t *cp_size = *cp_record_size;
  unsigned long record_cnt = 0;
  unsigned long allocated = alloc_record_cnt;
  int rc = 0;
  // The current join record's key against the input's.
  int c = *end_of_file_flag ? 0 : compare_bind(join_key_tbl, input_key_tbl,
                                                key_cnt);
  while (!*end_of_file_flag) {
    if (c > 0)
      break; // stays current for a later input record
    if (c == 0) {
      if (record_cnt == allocated) {
        if (alloc_record(&cp_record, &cp_size, record_cnt) != 0 ||
            alloc_record(&key_record, &key_size, record_cnt) != 0) {
          rc = -1;
          break;
        }
        allocated++;
      }
      if ((cp_cnt > 0 &&
           copy_record(&cp_record[record_cnt], &cp_size[record_cnt],
                       join_cp_bind_tbl, cp_cnt) != 0) ||
          copy_record(&key_record[record_cnt], &key_size[record_cnt],
                      join_key_tbl, key_cnt) != 0) {
        rc = -1;
        break;
      }
      record_cnt++;
    } else if (rectool::hold_key(passed_key, join_key_tbl, key_cnt, 181) !=
               0) {
      rc = -1;
      break;
    }
    // A lower join record is passed over; an equal one is in the group.
    const bool passed_over = c < 0;
    const unsigned long previous = join_qelta->record_cnt;
    if (read_join_record(join_qelta, end_of_file_flag, join_filter) != 0) {
      rc = -1;
      break;
    }
    if (*end_of_file_flag)
      break;
    // The next record's key must not be lower than this one's, which was
    // not above the input's: a key not below the input's is in order. A
    // lower one is compared with this one's: the input's for a record of
    // the group, the held copy for a record passed over.
    c = compare_bind(join_key_tbl, input_key_tbl, key_cnt);
    if (c < 0 &&
        (!passed_over ||
         rectool::compare_held_key(passed_key, join_key_tbl) > 0)) {
      put_msg(95, {"At least one file is not properly sorted.\n"});
      rectool::put_out_of_order(188, "Join", join_qelta,
                                join_qelta->record_cnt, previous);
      rc = -1;
      break;
    }
  }
  *ret_key_record = key_record;
  *key_record_size = key_size;
  *ret_cp_record = cp_record;
  *cp_record_size = cp_size;
  *ret_record_cnt = record_cnt;
  if (rc == 0 && debug_flag)
    debugf("%lu records loaded to join\n", record_cnt);
  return trace_out("get_join_records", rc);
}

int read_join_record(qelta_t *join_qelta, int *end_of_file_flag,
                     void *join_filter) {
  // A record that the filter rejects is skipped as if the file lacked it.
  const int got = rectool::read_accepted(join_qelta, join_filter, 150,
                                         "join where_condition() failed [");
  if (got != 0)
    return got == 1 ? 0 : -1;
  if (join_qelta->error != Qelta_all_data_processed) {
    put_msg(175, {"Failed to read all join file data.\n"});
    return -1;
  }
  *end_of_file_flag = 1;
  return 0;
}

int write_join(qelta_t *output_qelta, join_ctl_t *join_ctl,
               unsigned short remaining_cnt, void *output_filter) {
  PRECONDITION(output_qelta != nullptr);
  PRECONDITION(join_ctl != nullptr);
  trace_in("write_join");
  auto next_level = [&] {
    return remaining_cnt > 0
               ? write_join(output_qelta, join_ctl + 1,
                            static_cast<unsigned short>(remaining_cnt - 1),
                            output_filter)
               : write_record(output_qelta, output_filter);
  };
  int rc = 0;
  if (join_ctl->record_cnt == 0) {
    null_fields(join_ctl->output_cp_bind_tbl, join_ctl->copy_field_tbl_cnt);
    rc = next_level();
  } else {
    switch (join_ctl->unique_join_flag) {
    case 'F':
      select_match(join_ctl, 0);
      rc = next_level();
      break;
    case 'L':
      select_match(join_ctl, join_ctl->record_cnt - 1);
      rc = next_level();
      break;
    case 0:
      for (unsigned long i = 0; i < join_ctl->record_cnt && rc == 0; i++) {
        select_match(join_ctl, i);
        rc = next_level();
      }
      break;
    default:
      std::fprintf(stderr,
                   "Programming error: unique_join_flag value is unexpected "
                   "[%c].\n",
                   join_ctl->unique_join_flag);
      std::abort();
    }
  }
  return trace_out("write_join", rc);
}

int write_record(qelta_t *output_qelta, void *output_filter) {
  PRECONDITION(output_qelta != nullptr);
  trace_in("write_record");
  return trace_out("write_record",
                   rectool::output_record(output_qelta, output_filter, 53));
}

void copy_record_to_bind(qelta_bind_t **bind, const field_t *rec,
                         unsigned short cnt) {
  trace_in("copy_record_to_bind");
  rectool::point_at_fields(bind, rec, rectool::same_positions{}, cnt);
  trace_out_void("copy_record_to_bind");
}

} // namespace recjoin
