// The loader's steps: opening its input, the two passes over it, creating
// the segment, making it read-only, and removing it after a failure.
#include "recshmload.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include "rectool/keys.h"
#include "rectool/records.h"
#include "smtable.h"
#include "util/alloc.h"
#include "util/msg.h"

using namespace smtable;

namespace recshmload {

namespace {

// Reads the next record that the filter keeps: 1 with its values bound, 0
// at the end of the data, -1 after a message (filter_line for a filter
// failure, read_line for a read failure).
int next_record(qelta_t *qelta, void *filter, int filter_line, int read_line) {
  const int got = rectool::read_accepted(qelta, filter, filter_line,
                                         "input where_condition() failed [");
  // A nonzero result passes straight through: 1 for a kept record, -1 for a filter failure already
  // reported. A 0 is a clean end only when the reader says all data was processed; otherwise it is
  // a read failure.
  if (got != 0 || qelta->error == Qelta_all_data_processed)
    return got;
  put_msg(read_line, {"Failed to read all data.\n"});
  return -1;
}

} // namespace

// The input is read twice, once to measure it and once to fill the segment, so the name "-" for
// standard input is refused.
int check_input_rereadable(const qelta_t *qelta) {
  PRECONDITION(qelta != nullptr);
  if (std::strcmp(qelta->file_name, "-") != 0)
    return 0;
  put_msg(57, {"Input qelta [", qelta->qelta_name,
               "] is standard input, which cannot be read twice: load a "
               "file.\n"});
  return -1;
}

// The outputs are cleared first, so a failure leaves no table and a count of 0. The split names
// are freed whether or not assigning the field indexes succeeds.
int bind_key_fields(unsigned short **key_ndx_tbl, unsigned short *key_cnt,
                    const char *key_fields, qelta_t *qelta) {
  PRECONDITION(key_ndx_tbl != nullptr);
  PRECONDITION(key_cnt != nullptr);
  PRECONDITION(key_fields != nullptr);
  PRECONDITION(qelta != nullptr);
  *key_ndx_tbl = nullptr;
  *key_cnt = 0;
  char **names;
  unsigned short cnt;
  if (rectool::split_key_list(&names, &cnt, key_fields, 143, 146) != 0)
    return -1;
  const int rc = assign_field_offset(key_ndx_tbl, names, cnt, qelta->bind,
                                     qelta->sorted_bind, qelta->bind_cnt);
  for (unsigned short k = 0; k < cnt; k++)
    std::free(names[k]);
  std::free(names);
  if (rc != 0)
    return -1;
  *key_cnt = cnt;
  return 0;
}

int convert_ipc_key(key_t *key, const char *ipc_key_str) {
  if (smtable_key(key, ipc_key_str) == 0)
    return 0;
  put_msg(49, {"strtol() failed to convert hex value [", ipc_key_str,
               "] to an integer.\n"});
  return -1;
}

// Pass 1 counts the records the filter keeps and the longest value of each field. An empty input
// gives a count of 0 and widths of 1.
int get_data_size(size_t *record_size, size_t *record_cnt, size_t **field_size,
                  qelta_t *qelta, void *filter) {
  PRECONDITION(record_size != nullptr);
  PRECONDITION(record_cnt != nullptr);
  PRECONDITION(field_size != nullptr);
  PRECONDITION(qelta != nullptr);
  trace_start("get_data_size");
  *record_size = 0;
  *record_cnt = 0;
  *field_size = nullptr;
  const unsigned short field_cnt = qelta->bind_cnt;
  size_t *widths = new_zeroed_table<size_t>(field_cnt, 55);
  if (widths == nullptr)
    return trace_end_d("get_data_size", -1);
  size_t count = 0;
  int got;
  while ((got = next_record(qelta, filter, 65, 88)) == 1) {
    count++;
    for (unsigned short i = 0; i < field_cnt; i++)
      widths[i] = std::max(widths[i], *qelta->bind[i].field_length);
  }
  if (got != 0)
    return trace_end_d("get_data_size", -1);
  size_t size = 0;
  for (unsigned short i = 0; i < field_cnt; i++)
    size += ++widths[i];
  *record_size = size;
  *record_cnt = count;
  *field_size = widths;
  if (debug_flag) {
    debugf("record count is %u\n", static_cast<unsigned>(count));
    debugf("record size is %u\n", static_cast<unsigned>(size));
    for (unsigned short i = 0; i < field_cnt; i++)
      debugf("field [%s] size is %u\n", qelta->bind[i].field_name,
             static_cast<unsigned>(widths[i]));
  }
  return trace_end_d("get_data_size", 0);
}

int create_shared_memory(int *shmid, const char *ipc_key_str,
                         size_t record_size, size_t record_cnt,
                         const size_t *field_size, unsigned short field_cnt) {
  PRECONDITION(shmid != nullptr);
  PRECONDITION(ipc_key_str != nullptr);
  PRECONDITION(field_size != nullptr);
  trace_start("create_shared_memory");
  *shmid = -1;
  key_t key;
  if (convert_ipc_key(&key, ipc_key_str) != 0)
    return trace_end_d("create_shared_memory", -1);
  size_t size;
  // The size is checked for overflow before shmget, so a huge count or record reports an error
  // instead of asking for a wrapped size.
  if (!smtable_size(field_cnt, record_size, record_cnt, &size)) {
    put_msg(68, {"Shared memory segment [", ipc_key_str, "] for ", record_cnt,
                 " records of ", record_size,
                 " bytes would exceed the addressable size.\n"});
    return trace_end_d("create_shared_memory", -1);
  }
  // IPC_EXCL makes the call fail if a segment with this key already exists, so an old table is
  // never reused or overwritten.
  const int id = shmget(
      key, size, IPC_CREAT | IPC_EXCL | static_cast<int>(smtable_fill_mode));
  if (id == -1) {
    unix_error("shmget() failed", "", 70);
    put_msg(71, {"Failed to create shared memory segment [", ipc_key_str,
                 "] containing [", size, "] bytes.\n"});
    return trace_end_d("create_shared_memory", -1);
  }
  *shmid = id;
  return trace_end_d("create_shared_memory", 0);
}

// Pass 2 writes the layout: a header, then one 64-bit offset per field, then record_cnt slots of
// record_size bytes. Each value is stored NUL-terminated at its field's offset, and consecutive
// records are checked in ascending key order.
int fill_shared_memory(int shmid, size_t record_size, size_t record_cnt,
                       const size_t *field_size, unsigned short field_cnt,
                       qelta_t *qelta, void *filter,
                       const unsigned short *key_ndx_tbl,
                       unsigned short key_cnt) {
  PRECONDITION(field_size != nullptr);
  PRECONDITION(qelta != nullptr);
  PRECONDITION(qelta->bind_cnt == field_cnt);
  PRECONDITION(key_ndx_tbl != nullptr || key_cnt == 0);
  trace_start("fill_shared_memory");
  // The mode bits in the flag word are ignored by attaching.
  void *segment = shmat(shmid, nullptr, SHM_RND | 0600);
  if (segment == reinterpret_cast<void *>(-1)) {
    unix_error("shmat() failed", "", 54);
    return trace_end_d("fill_shared_memory", -1);
  }
#ifdef MADV_POPULATE_WRITE
  // Every page is written: map them in one call rather than one fault
  // each. Only a hint; older systems refuse it.
  size_t size;
  if (smtable_size(field_cnt, record_size, record_cnt, &size))
    madvise(segment, size, MADV_POPULATE_WRITE);
#endif
  auto *header = static_cast<smtable_header_t *>(segment);
  header->rec_cnt = record_cnt;
  header->rec_size = record_size;
  header->field_cnt = field_cnt;
  // The offsets are running sums of the widths: widths 4 and 6 give offsets 0 and 4, and the total
  // of 10 equals record_size.
  auto *offsets = static_cast<uint64_t *>(segment) + smtable_header_words;
  size_t offset = 0;
  for (unsigned short i = 0; i < field_cnt; i++) {
    offsets[i] = offset;
    offset += field_size[i];
  }
  PRECONDITION(offset == record_size);
  // Maps each key field to its byte offset within a slot, which smtable_compare_keys uses to find
  // the keys.
  uint64_t *key_offset = new_table<uint64_t>(key_cnt, 116);
  if (key_offset == nullptr)
    return trace_end_d("fill_shared_memory", -1);
  for (unsigned short k = 0; k < key_cnt; k++) {
    PRECONDITION(key_ndx_tbl[k] < field_cnt);
    key_offset[k] = offsets[key_ndx_tbl[k]];
  }

  char *slot = static_cast<char *>(segment) +
               (smtable_header_words + field_cnt) * smtable_word_size;
  size_t count = 0;
  unsigned long previous = 0; // the stored record before, by file number
  int got;
  int rc = 0;
  while ((got = next_record(qelta, filter, 86, 122)) == 1) {
    // A record beyond pass 1's count would be written past the end of the segment.
    if (++count > record_cnt) {
      put_msg(102, {"Number of records in file changed during execution.\n"});
      rc = -1;
      break;
    }
    for (unsigned short i = 0; i < field_cnt; i++) {
      const size_t length = *qelta->bind[i].field_length;
      // A value longer than pass 1 measured would run into the next
      // field or past the segment: the file changed between the passes.
      if (length >= field_size[i]) {
        put_msg(112, {"Length of field [", qelta->bind[i].field_name,
                      "] in record ", count, " changed during execution.\n"});
        rc = -1;
        break;
      }
      std::memcpy(slot + offsets[i], *qelta->bind[i].field_buffer, length);
      slot[offsets[i] + length] = '\0';
    }
    if (rc != 0)
      break;
    // Compared as stored, where a value ends at its first NUL.
    if (count > 1 && smtable_compare_keys(slot - record_size, slot, key_offset,
                                          key_cnt) > 0) {
      rectool::put_out_of_order(118, "Input", qelta, qelta->record_cnt,
                                previous);
      rc = -1;
      break;
    }
    previous = qelta->record_cnt;
    slot += record_size;
  }
  std::free(key_offset);
  if (rc != 0 || got != 0)
    return trace_end_d("fill_shared_memory", -1);
  // Fewer records than pass 1 counted would leave slots unfilled while the header claims them.
  if (count != record_cnt) {
    put_msg(128, {"Number of records in file (", record_cnt, " vs. ", count,
                  ") changed during execution.\n"});
    return trace_end_d("fill_shared_memory", -1);
  }
  return trace_end_d("fill_shared_memory", 0);
}

// IPC_SET takes the whole structure, so the current one is read first and only its mode is
// replaced with smtable_table_mode.
int smtable_readonly(int shmid) {
  trace_start("smtable_readonly");
  struct shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) != 0) {
    unix_error("shmctl() failed", "", 41);
    return trace_end_d("smtable_readonly", -1);
  }
  ds.shm_perm.mode = smtable_table_mode;
  if (shmctl(shmid, IPC_SET, &ds) != 0) {
    unix_error("shmctl() failed", "", 48);
    return trace_end_d("smtable_readonly", -1);
  }
  return trace_end_d("smtable_readonly", 0);
}

// IPC_RMID marks the segment for removal; it is destroyed once the last process attached to it
// detaches.
int remove_shared_memory(int shmid) {
  trace_start("remove_shared_memory");
  if (shmctl(shmid, IPC_RMID, nullptr) != 0) {
    unix_error("shmctl() failed", "", 136);
    return trace_end_d("remove_shared_memory", -1);
  }
  return trace_end_d("remove_shared_memory", 0);
}

} // namespace recshmload
