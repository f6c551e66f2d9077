// Joining against a shared-memory table: the layout binds that resolve a
// table entry's field names, attaching the segment read-only after checking
// it, finding an input key's matching slots and pointing the output's copy
// fields at a slot. The table must be sorted ascending on the entry's keys
// (strcmp order, key by key): it is searched by halving, so a table out of
// that order is refused when it is attached.
#include "recjoin.h"
#include "smtable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include "util/alloc.h"
#include "util/sorts.h"

using namespace smtable;

namespace recjoin {

static_assert(sizeof(unsigned long) == sizeof(uint64_t),
              "the table's header words are read as unsigned long");

namespace {

// The key count of compare_shm_key, set before every search.
unsigned short shm_key_cnt;

// The message for a segment that smtable_check refused.
void put_segment_fault(const char *key_text, const smtable_verdict_t &check,
                       size_t size, unsigned mode,
                       unsigned long layout_field_cnt) {
  switch (check.fault) {
  case Smtable_sound:
    break;
  case Smtable_writable: {
    char octal[16];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    put_msg(84, {"Shared memory segment [", key_text, "] has mode ", octal,
                 ": a loaded table is read-only, so its load has not ended "
                 "or it is no table.\n"});
    break;
  }
  case Smtable_too_small:
    put_msg(88, {"Shared memory segment [", key_text, "] of ", size,
                 " bytes is too small for a table header.\n"});
    break;
  case Smtable_field_count:
    put_msg(96, {"Field count from qelta config [",
                 static_cast<unsigned>(layout_field_cnt),
                 "] does not match shared memory field count [",
                 check.field_cnt, "].\n"});
    break;
  case Smtable_size_mismatch:
    put_msg(104, {"Shared memory segment [", key_text, "] of ", size,
                  " bytes does not hold the ", check.rec_cnt, " records of ",
                  check.rec_size, " bytes that its header describes.\n"});
    break;
  case Smtable_bad_offset:
    put_msg(110,
            {"Shared memory segment [", key_text, "] field ", check.field + 1,
             " has an offset out of order or beyond the record size.\n"});
    break;
  case Smtable_unterminated:
    put_msg(117, {"Shared memory segment [", key_text, "] record ",
                  check.record + 1, " field ", check.field + 1,
                  " has no terminating NUL inside its width.\n"});
    break;
  }
}

// The first slot whose key is lower than its predecessor's is refused: a
// search by halving would pass over matches. Every slot has been read by
// smtable_check already, so this is one more walk over warm pages.
int check_table_order(const shm_t *shm, const char *key_text,
                      unsigned short key_cnt) {
  const char *slot = shm->data;
  for (unsigned long r = 1; r < shm->rec_cnt; r++) {
    const char *next = slot + shm->rec_size;
    if (smtable_compare_keys(slot, next, shm->key_offset, key_cnt) > 0) {
      put_msg(122, {"Shared memory segment [", key_text,
                    "] is not sorted on the key fields: record ", r + 1,
                    " has a key lower than record ", r, ".\n"});
      return -1;
    }
    slot = next;
  }
  return 0;
}

// strcmp of the search key with slot r's key, key field by key field.
int compare_slot(const shm_t *shm, unsigned long r, unsigned short key_cnt) {
  const char *slot = shm->data + r * shm->rec_size;
  for (unsigned short k = 0; k < key_cnt; k++) {
    const int c = std::strcmp(shm->search_key[k], slot + shm->key_offset[k]);
    if (c != 0)
      return c;
  }
  return 0;
}

// The first slot whose key is not below the search key (rec_cnt when
// none), found from shm->search_from outwards in steps that double, then
// by halving: inputs come sorted too, so the answer is mostly a slot or
// two from the last one.
unsigned long lower_bound_from(const shm_t *shm, unsigned short key_cnt) {
  const unsigned long n = shm->rec_cnt;
  const unsigned long h = std::min(shm->search_from, n - 1);
  unsigned long lo, hi; // the answer is in [lo, hi]
  if (compare_slot(shm, h, key_cnt) > 0) {
    unsigned long below = h; // a slot known to be below the key
    unsigned long step = 1;
    for (;;) {
      if (step >= n - below) {
        lo = below + 1;
        hi = n;
        break;
      }
      const unsigned long probe = below + step;
      if (compare_slot(shm, probe, key_cnt) > 0) {
        below = probe;
        step *= 2;
      } else {
        lo = below + 1;
        hi = probe;
        break;
      }
    }
  } else {
    unsigned long not_below = h; // a slot known not to be below the key
    unsigned long step = 1;
    for (;;) {
      if (step > not_below) {
        lo = 0;
        hi = not_below;
        break;
      }
      const unsigned long probe = not_below - step;
      if (compare_slot(shm, probe, key_cnt) <= 0) {
        not_below = probe;
        step *= 2;
      } else {
        lo = probe + 1;
        hi = not_below;
        break;
      }
    }
  }
  while (lo < hi) {
    const unsigned long mid = lo + (hi - lo) / 2;
    if (compare_slot(shm, mid, key_cnt) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The first match and the count of the run of equal slots it starts, by
// nubsearch and nubsearch_next, whose trace lines a debug run shows.
unsigned long traced_search(shm_t *shm, unsigned short key_cnt) {
  shm_key_cnt = key_cnt;
  auto match =
      static_cast<char ***>(nubsearch(&shm->search_key, shm->key, shm->rec_cnt,
                                      sizeof(char **), compare_shm_key));
  if (match == nullptr) {
    shm->match_ndx = 0;
    return 0;
  }
  PRECONDITION(match >= shm->key);
  shm->match_ndx = static_cast<unsigned long>(match - shm->key);
  unsigned long count = 0;
  for (const void *slot = match; slot != nullptr;
       slot = nubsearch_next(slot, shm->key, shm->rec_cnt, sizeof(char **),
                             compare_shm_key))
    count++;
  return count;
}

// The key vectors of the traced search: key[r][k] points at key field k
// of slot r; one block holds them all, so key[0] is the block.
int build_key_vectors(shm_t *shm, unsigned short key_cnt) {
  char ***key = new_table<char **>(shm->rec_cnt, 125);
  if (key == nullptr)
    return -1;
  if (shm->rec_cnt > 0) {
    unsigned long block_cnt;
    if (__builtin_mul_overflow(shm->rec_cnt,
                               static_cast<unsigned long>(key_cnt), &block_cnt))
      block_cnt = SIZE_MAX; // refused by new_table
    char **block = new_table<char *>(block_cnt, 136);
    if (block == nullptr)
      return -1;
    for (unsigned long r = 0; r < shm->rec_cnt; r++) {
      char **vector = block + r * key_cnt;
      // The segment is attached read-only: nothing writes through these.
      char *slot = const_cast<char *>(shm->data) + r * shm->rec_size;
      for (unsigned short k = 0; k < key_cnt; k++)
        vector[k] = slot + shm->key_offset[k];
      key[r] = vector;
    }
  }
  shm->key = key;
  return 0;
}

} // namespace

int create_shm_bind(qelta_bind_t **bind, unsigned short *bind_cnt,
                    qelta_bind_t ***sorted_bind, const char *qelta_name,
                    const char **layout_path) {
  PRECONDITION(bind != nullptr);
  PRECONDITION(bind_cnt != nullptr);
  PRECONDITION(sorted_bind != nullptr);
  PRECONDITION(qelta_name != nullptr);
  trace_start("create_shm_bind");
  *bind = nullptr;
  *bind_cnt = 0;
  *sorted_bind = nullptr;
  // The binds point at the names, which qelta_cfg allocates and nothing
  // frees.
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0)
    return trace_end_d("create_shm_bind", -1);
  const unsigned short n = cfg.field_cnt;
  auto binds = new_table<qelta_bind_t>(n, 59);
  if (binds == nullptr || _qelta_alloc_bind_fields(binds, n) != 0)
    return trace_end_d("create_shm_bind", -1);
  auto sorted = new_table<qelta_bind_t *>(n, 71);
  if (sorted == nullptr)
    return trace_end_d("create_shm_bind", -1);
  for (unsigned short i = 0; i < n; i++) {
    binds[i].field_name = cfg.field[i];
    sorted[i] = &binds[i];
  }
  if (insertion_sort(sorted, n, sizeof(qelta_bind_t *),
                     qelta_bind_field_name_cmp) != 0)
    return trace_end_d("create_shm_bind", -1);
  *bind = binds;
  *bind_cnt = n;
  *sorted_bind = sorted;
  if (layout_path != nullptr)
    *layout_path = cfg.record_layout_path;
  return trace_end_d("create_shm_bind", 0);
}

int attach_shared_memory(shm_t *shm, const char *ipc_key_str,
                         const unsigned short *join_key_ndx_tbl,
                         unsigned short key_cnt) {
  PRECONDITION(shm != nullptr);
  PRECONDITION(ipc_key_str != nullptr);
  PRECONDITION(join_key_ndx_tbl != nullptr);
  trace_start("attach_shared_memory");
  key_t key;
  if (smtable_key(&key, ipc_key_str) != 0) {
    put_msg(56, {"strtol() failed to convert hex value [", ipc_key_str,
                 "] to an integer.\n"});
    return trace_end_d("attach_shared_memory", -1);
  }
  const int id = shmget(key, 0, 0);
  if (id == -1) {
    unix_error("shmget() failed", "", 65);
    put_msg(66,
            {"Failed to find shared memory segment [", ipc_key_str, "].\n"});
    return trace_end_d("attach_shared_memory", -1);
  }
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) {
    unix_error("shmctl() failed", "", 69);
    return trace_end_d("attach_shared_memory", -1);
  }
  const void *segment = shmat(id, nullptr, SHM_RDONLY | SHM_RND);
  if (segment == reinterpret_cast<void *>(-1)) {
    unix_error("shmat() failed", "", 76);
    return trace_end_d("attach_shared_memory", -1);
  }
#ifdef MADV_POPULATE_READ
  // Every page is read by the checks below: map them in one call rather
  // than one fault each. Only a hint; older systems refuse it.
  madvise(const_cast<void *>(segment), ds.shm_segsz, MADV_POPULATE_READ);
#endif
  // The segment's size and mode as the system keeps them, so that its
  // header is trusted only as far as the segment reaches.
  const unsigned mode = ds.shm_perm.mode & 07777;
  const smtable_verdict_t check =
      smtable_check(segment, ds.shm_segsz, mode, shm->field_cnt);
  if (check.fault != Smtable_sound) {
    put_segment_fault(ipc_key_str, check, ds.shm_segsz, mode, shm->field_cnt);
    return trace_end_d("attach_shared_memory", -1);
  }
  if (view_shared_memory(shm, segment, join_key_ndx_tbl, key_cnt) != 0 ||
      check_table_order(shm, ipc_key_str, key_cnt) != 0)
    return trace_end_d("attach_shared_memory", -1);
  return trace_end_d("attach_shared_memory", 0);
}

int view_shared_memory(shm_t *shm, const void *segment,
                       const unsigned short *join_key_ndx_tbl,
                       unsigned short key_cnt) {
  PRECONDITION(shm != nullptr);
  PRECONDITION(segment != nullptr);
  PRECONDITION(join_key_ndx_tbl != nullptr);
  const auto *header = static_cast<const smtable_header_t *>(segment);
  shm->rec_cnt = header->rec_cnt;
  shm->rec_size = header->rec_size;
  shm->field_offset_tbl =
      reinterpret_cast<const unsigned long *>(smtable_offsets(segment));
  shm->data = smtable_data(segment, shm->field_cnt);
  shm->match_ndx = 0;
  shm->search_from = 0;
  if (debug_flag) {
    debugf("rec_cnt = %u, rec_size = %u, field_cnt = %u\n",
           static_cast<unsigned>(shm->rec_cnt),
           static_cast<unsigned>(shm->rec_size),
           static_cast<unsigned>(shm->field_cnt));
    debugf("Field Offsets:\n");
    for (unsigned long i = 0; i < shm->field_cnt; i++)
      debugf("\t%u. %u\n", static_cast<unsigned>(i + 1),
             static_cast<unsigned>(shm->field_offset_tbl[i]));
  }

  for (unsigned short k = 0; k < key_cnt; k++)
    PRECONDITION(join_key_ndx_tbl[k] < shm->field_cnt);
  shm->key = nullptr;
  shm->key_offset = new_table<unsigned long>(key_cnt, 156);
  shm->search_key = new_table<const char *>(key_cnt, 156);
  if (shm->key_offset == nullptr || shm->search_key == nullptr)
    return -1;
  for (unsigned short k = 0; k < key_cnt; k++)
    shm->key_offset[k] = shm->field_offset_tbl[join_key_ndx_tbl[k]];
  // The traced search of a debug run works on one key vector per slot;
  // the quick search finds a slot's keys from the key offsets instead.
  return debug_flag ? build_key_vectors(shm, key_cnt) : 0;
}

void get_shm_join_records(shm_t *shm, unsigned long *record_cnt,
                          qelta_bind_t **input_key_tbl,
                          unsigned short key_cnt) {
  PRECONDITION(shm != nullptr);
  PRECONDITION(record_cnt != nullptr);
  PRECONDITION(input_key_tbl != nullptr);
  trace_in("get_shm_join_records");
  for (unsigned short k = 0; k < key_cnt; k++)
    shm->search_key[k] = *input_key_tbl[k]->field_buffer;
  unsigned long count = 0;
  if (debug_flag && shm->key != nullptr) {
    count = traced_search(shm, key_cnt);
    if (count > 0)
      debugf("%lu records matched\n", count);
  } else if (shm->rec_cnt > 0) {
    const unsigned long first = lower_bound_from(shm, key_cnt);
    shm->search_from = first;
    while (first + count < shm->rec_cnt &&
           compare_slot(shm, first + count, key_cnt) == 0)
      count++;
    shm->match_ndx = count > 0 ? first : 0;
  }
  *record_cnt = count;
  trace_out_void("get_shm_join_records");
}

int compare_shm_key(const void *lhs, const void *rhs) {
  const char *const *lhs_key = *static_cast<const char *const *const *>(lhs);
  const char *const *rhs_key = *static_cast<const char *const *const *>(rhs);
  for (unsigned short k = 0; k < shm_key_cnt; k++) {
    const int c = std::strcmp(lhs_key[k], rhs_key[k]);
    if (c != 0)
      return c;
  }
  return 0;
}

void copy_shm_record_to_bind(qelta_bind_t **output_cp_bind_tbl,
                             unsigned long slot, const shm_t *shm,
                             const unsigned short *copy_field_ndx_tbl,
                             unsigned short cnt) {
  PRECONDITION(shm != nullptr);
  PRECONDITION(cnt == 0 || output_cp_bind_tbl != nullptr);
  PRECONDITION(cnt == 0 || copy_field_ndx_tbl != nullptr);
  trace_in("copy_shm_record_to_bind");
  const char *record = shm->data + slot * shm->rec_size;
  for (unsigned short i = 0; i < cnt; i++) {
    char *value = const_cast<char *>(
        record + shm->field_offset_tbl[copy_field_ndx_tbl[i]]);
    *output_cp_bind_tbl[i]->field_buffer = value;
    *output_cp_bind_tbl[i]->field_length = std::strlen(value);
  }
  trace_out_void("copy_shm_record_to_bind");
}

} // namespace recjoin
