// The saved record: its buffer grown, its values copied.
#include "rectool/saved_record.h"

#include <cstdlib>
#include <cstring>

#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/msg.h"

namespace rectool {

namespace {

// Makes the saved record's buffer hold record_size bytes. 0, or -1 after
// the report with the record as it was.
int grow_saved_record(field_t **rec, size_t *rec_size, size_t record_size,
                      unsigned short field_cnt, const save_report &report) {
  field_t *vec = *rec;
  char *buffer = nullptr;
  const bool new_vector = vec == nullptr;
  if (new_vector) {
    debugf("allocating field_vector\n");
    vec = new_table<field_t>(field_cnt, report.vector_line);
    if (vec == nullptr)
      return -1;
    debugf("field_vector allocated\n");
  } else {
    buffer = vec[0].value;
  }
  debugf("expanding buffer\n");
  auto grown = static_cast<char *>(
      checked_realloc(buffer, record_size, report.buffer_line));
  if (grown == nullptr) {
    // A failed realloc keeps the old buffer; a vector made just now goes.
    if (new_vector)
      std::free(vec);
    return -1;
  }
  vec[0].value = grown;
  *rec = vec;
  *rec_size = record_size;
  debugf("buffer expanded\n");
  return 0;
}

template <typename Binds>
int save(field_t **rec, size_t *rec_size, size_t record_size, Binds bind,
         unsigned short bind_cnt, const save_report &report) {
  PRECONDITION(rec != nullptr);
  PRECONDITION(rec_size != nullptr);
  PRECONDITION(bind != nullptr);
  PRECONDITION(bind_cnt > 0);
  const bool trace = debug_flag != 0;
  if (trace) [[unlikely]]
    debugf("record_size = %zu, previous allocated record size %zu\n",
           record_size, *rec_size);
  if (record_size > *rec_size) {
    if (grow_saved_record(rec, rec_size, record_size, bind_cnt, report) != 0)
      return -1;
  } else {
    PRECONDITION(*rec != nullptr && (*rec)[0].value != nullptr);
  }

  field_t *vec = *rec;
  char *pos = vec[0].value;
  for (unsigned short i = 0; i < bind_cnt; i++) {
    const qelta_bind_t &field = table_field(bind, i);
    const size_t len = source_length(field);
    if (trace) [[unlikely]]
      debugf("memcpy( %p, %p, %zu )\n", static_cast<void *>(pos),
             static_cast<void *>(source_value(field)), len);
    if (len > 0)
      std::memcpy(pos, source_value(field), len);
    pos[len] = '\0';
    vec[i].value = pos;
    vec[i].length = len;
    pos += len + 1;
    if (trace && report.complete_per_field) [[unlikely]]
      debugf("copy complete\n");
  }
  if (trace && !report.complete_per_field) [[unlikely]]
    debugf("copy complete\n");
  return 0;
}

} // namespace

int save_record(field_t **rec, size_t *rec_size, size_t record_size,
                const qelta_bind_t *bind, unsigned short bind_cnt,
                const save_report &report) {
  return save(rec, rec_size, record_size, bind, bind_cnt, report);
}

int save_record(field_t **rec, size_t *rec_size, size_t record_size,
                const qelta_bind_t *const *bind, unsigned short bind_cnt,
                const save_report &report) {
  return save(rec, rec_size, record_size, bind, bind_cnt, report);
}

} // namespace rectool
