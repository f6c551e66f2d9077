// The saved record's growth and its traced copy: the parts of a save that
// run rarely (a longer record) or only in debug runs.
#include "rectool/saved_record.h"

#include <cstdlib>

#include "util/alloc.h"
#include "util/msg.h"

namespace rectool {

int grow_saved_record(field_t **rec, size_t *rec_size, size_t record_size,
                      unsigned short field_cnt, const save_report &report) {
  field_t *vec = *rec;
  char *buffer = nullptr;
  // A NULL slot means there is no save yet. The vector is allocated first and buffer stays NULL,
  // so checked_realloc is handed a NULL buffer.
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
  // The slot and its size are written only here, after every allocation has succeeded. That is why
  // a failure leaves the caller's record, vector, buffer and size as they were.
  vec[0].value = grown;
  *rec = vec;
  *rec_size = record_size;
  debugf("buffer expanded\n");
  return 0;
}

namespace {

// save_record's copy loop with debug lines around it. The two save_record_traced overloads below
// instantiate it, one for a bind table and one for a table of pointers to chosen binds.
template <typename Binds>
int save_traced(field_t **rec, size_t *rec_size, size_t record_size, Binds bind,
                unsigned short bind_cnt, const save_report &report) {
  debugf("record_size = %zu, previous allocated record size %zu\n", record_size,
         *rec_size);
  // The same reservation as the untraced path, so traced and untraced runs allocate alike. The
  // allocation lines in between come from grow_saved_record.
  if (reserve_saved_record(rec, rec_size, record_size, bind_cnt, report) != 0)
    return -1;
  field_t *saved = *rec;
  char *pos = saved[0].value;
  for (unsigned short i = 0; i < bind_cnt; i++) {
    const qelta_bind_t &field = table_field(bind, i);
    // Logs destination, source and length before save_field copies. Its pointer values vary, so
    // the test masks them.
    debugf("memcpy( %p, %p, %zu )\n", static_cast<void *>(pos),
           static_cast<void *>(source_value(field)), source_length(field));
    pos = save_field(pos, field, saved[i]);
    // complete_per_field places "copy complete" after each field's copy, or else once after the
    // loop.
    if (report.complete_per_field)
      debugf("copy complete\n");
  }
  if (!report.complete_per_field)
    debugf("copy complete\n");
  return 0;
}

} // namespace

int save_record_traced(field_t **rec, size_t *rec_size, size_t record_size,
                       const qelta_bind_t *bind, unsigned short bind_cnt,
                       const save_report &report) {
  return save_traced(rec, rec_size, record_size, bind, bind_cnt, report);
}

int save_record_traced(field_t **rec, size_t *rec_size, size_t record_size,
                       const qelta_bind_t *const *bind, unsigned short bind_cnt,
                       const save_report &report) {
  return save_traced(rec, rec_size, record_size, bind, bind_cnt, report);
}

} // namespace rectool
