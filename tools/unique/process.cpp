// The read loop: the saved record is always the latest passing record; a
// change of key writes the saved record before the new one replaces it,
// and the end of input writes the last one.
#include <cstdint>
#include <cstdlib>

#include "recuniq.h"
#include "rectool/records.h"
#include "rectool/skeleton.h"
#include "util/msg.h"

namespace recuniq {

namespace {

// Writes the saved record through the output filter: a run whose record
// the filter rejects leaves nothing. 0, or -1 after a message.
int write_saved(qelta_t *output_qelta, const field_t *rec,
                const unsigned short *field_ndx_tbl, void *output_filter) {
  copy_record_to_bind(output_qelta->bind, rec, field_ndx_tbl,
                      output_qelta->bind_cnt);
  return rectool::output_record(output_qelta, output_filter, 51);
}

} // namespace

int process_file(qelta_t *output_qelta, qelta_t *input_qelta,
                 qelta_bind_t **key_bind_tbl, unsigned short key_cnt,
                 unsigned short *field_ndx_tbl, void *input_filter,
                 void *output_filter) {
  PRECONDITION(output_qelta != nullptr);
  PRECONDITION(input_qelta != nullptr);
  PRECONDITION(key_bind_tbl != nullptr);
  PRECONDITION(field_ndx_tbl != nullptr);
  trace_start("process_file");
  const qelta_bind_t *input_bind = input_qelta->bind;
  const unsigned short input_bind_cnt = input_qelta->bind_cnt;
  const auto **key_binds = const_cast<const qelta_bind_t **>(key_bind_tbl);

  field_t *rec = nullptr; // the saved record; NULL until the first save
  size_t rec_size = 0;
  field_t **rec_key = nullptr;
  uint64_t passing_cnt = 0;
  int got;
  while ((got = rectool::read_accepted(input_qelta, input_filter, 65,
                                       "input where_condition() failed [")) ==
         1) {
    if (rec == nullptr) {
      if (copy_record(&rec, &rec_size, input_bind, input_bind_cnt) != 0 ||
          alloc_record_key(&rec_key, key_cnt) != 0)
        return trace_end_d("process_file", -1);
      assign_field_key(rec_key, rec, key_bind_tbl, key_cnt, input_qelta->bind);
    } else {
      if (compare_field_bind(const_cast<const field_t **>(rec_key), key_binds,
                             key_cnt) != 0 &&
          write_saved(output_qelta, rec, field_ndx_tbl, output_filter) != 0)
        return trace_end_d("process_file", -1);
      if (copy_record(&rec, &rec_size, input_bind, input_bind_cnt) != 0)
        return trace_end_d("process_file", -1);
    }
    passing_cnt++;
  }
  if (got < 0)
    return trace_end_d("process_file", -1);

  // The end of input, or a read failure: the pending record is written
  // either way.
  if (passing_cnt > 0) {
    if (write_saved(output_qelta, rec, field_ndx_tbl, output_filter) != 0)
      return trace_end_d("process_file", -1);
    PRECONDITION(rec != nullptr && rec[0].value != nullptr);
    std::free(rec[0].value);
    std::free(rec);
    std::free(rec_key);
  }
  if (input_qelta->error == Qelta_all_data_processed)
    return trace_end_d("process_file", 0);
  put_msg(140, {"Failed to read all data.\n"});
  return trace_end_d("process_file", -1);
}

} // namespace recuniq
