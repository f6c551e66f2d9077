// The saved record: the pending last record of the current run, copied
// out of the input's buffer (whose values die at the next read), its key
// slots, the comparison of its key with the current record's, and the
// output record pointed at its values.
#include "recuniq.h"

#include "rectool/fields.h"
#include "rectool/saved_record.h"
#include "util/alloc.h"
#include "util/msg.h"
#include "util/strutil.h"

namespace recuniq {

size_t sum_field_length(const qelta_bind_t *bind, unsigned short bind_cnt) {
  PRECONDITION(bind != nullptr);
  PRECONDITION(bind_cnt > 0);
  trace_in("sum_field_length");
  size_t sum = 0;
  for (unsigned short i = 0; i < bind_cnt; i++)
    sum += *bind[i].field_length;
  if (debug_flag) [[unlikely]]
    trace_end_u("sum_field_length", static_cast<unsigned>(sum));
  return sum;
}

int copy_record(field_t **rec, size_t *rec_size, const qelta_bind_t *bind,
                unsigned short bind_cnt) {
  // sum_field_length and save_record check the arguments.
  trace_in("copy_record");
  // Every value is followed by a NUL.
  const size_t record_size = sum_field_length(bind, bind_cnt) + bind_cnt;
  return trace_out("copy_record",
                   rectool::save_record(rec, rec_size, record_size, bind,
                                        bind_cnt, {71, 93, false}));
}

int alloc_record_key(field_t ***rec_key, size_t key_cnt) {
  PRECONDITION(rec_key != nullptr);
  PRECONDITION(key_cnt > 0);
  trace_start("alloc_record_key");
  *rec_key = new_table<field_t *>(key_cnt, 44);
  return trace_end_d("alloc_record_key", *rec_key != nullptr ? 0 : -1);
}

void assign_field_key(field_t **key_field_tbl, field_t *rec,
                      qelta_bind_t **key_bind_tbl, unsigned short key_cnt,
                      qelta_bind_t *input_bind_tbl) {
  PRECONDITION(key_field_tbl != nullptr);
  PRECONDITION(rec != nullptr);
  PRECONDITION(key_bind_tbl != nullptr);
  PRECONDITION(key_cnt > 0);
  PRECONDITION(input_bind_tbl != nullptr);
  trace_start("assign_field_key");
  for (unsigned short k = 0; k < key_cnt; k++) {
    PRECONDITION(key_bind_tbl[k] >= input_bind_tbl);
    key_field_tbl[k] = rec + (key_bind_tbl[k] - input_bind_tbl);
  }
  trace_end_void("assign_field_key");
}

int compare_field_bind(const field_t **field, const qelta_bind_t **bind_key,
                       unsigned short key_cnt) {
  PRECONDITION(field != nullptr);
  PRECONDITION(bind_key != nullptr);
  trace_in("compare_field_bind");
  for (unsigned short k = 0; k < key_cnt; k++) {
    const int rc = strnncmp(field[k]->value, field[k]->length,
                            *bind_key[k]->field_buffer,
                            *bind_key[k]->field_length);
    if (rc != 0)
      return trace_out("compare_field_bind", rc);
  }
  return trace_out("compare_field_bind", 0);
}

void copy_record_to_bind(qelta_bind_t *bind, const field_t *rec,
                         const unsigned short *field_ndx_tbl,
                         unsigned short bind_cnt) {
  trace_in("copy_record_to_bind");
  rectool::point_at_fields(bind, rec, field_ndx_tbl, bind_cnt);
  trace_out_void("copy_record_to_bind");
}

} // namespace recuniq
