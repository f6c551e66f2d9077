// Helpers that tools share to work with several record files: key names
// turned into binds or field indexes, one layout's fields mapped onto
// another's by name, the comparison of two records' key values, and the
// growable table of records held in memory.
#include "recfile/qelta_int.h"

#include "util/alloc.h"
#include "util/msg.h"
#include "util/strutil.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The position of a found bind in its handle's bind table.
unsigned short bind_index(const qelta_bind_t *found,
                          const qelta_bind_t *bind_tbl,
                          unsigned short bind_cnt) {
  // The subtraction gives an index only when found points into bind_tbl, which holds when the
  // sorted pointers that were searched point into this same table: found == bind_tbl + 2 gives 2.
  PRECONDITION(found >= bind_tbl && found < bind_tbl + bind_cnt);
  return static_cast<unsigned short>(found - bind_tbl);
}

// The line is the number put_msg prints before the text, so the two callers can be told apart:
// (60) for assign_field_offset and (58) for assign_field_bind.
void put_missing_key(int line, const char *name) {
  put_msg(line, {"Key field [", name, "] was not defined as a Qelta field.\n"});
}

} // namespace

// For each target bind, looks up its field name among the source's sorted binds and stores that
// bind's position in from_bind, or no_source_field when there is none. As the tests show, the
// lookup ignores case: targets {id, name, extra, CITY} against sources {city, ID, name} give {1,
// 2, no_source_field, 0}. A missing name is not an error; only a failed allocation returns -1.
int map_qelta_field_names(unsigned short **map_ndx_tbl, qelta_bind_t *to_bind,
                          unsigned short to_bind_cnt, qelta_bind_t *from_bind,
                          qelta_bind_t **from_sorted_bind,
                          unsigned short from_bind_cnt) {
  PRECONDITION(map_ndx_tbl != nullptr);
  PRECONDITION(to_bind != nullptr);
  PRECONDITION(to_bind_cnt > 0);
  PRECONDITION(from_bind != nullptr);
  PRECONDITION(from_sorted_bind != nullptr);
  trace_start("map_qelta_field_names");
  *map_ndx_tbl = nullptr;
  // to_bind_cnt > 0 keeps this size above zero.
  auto map = static_cast<unsigned short *>(
      std::malloc(to_bind_cnt * sizeof(unsigned short)));
  if (map == nullptr) {
    unix_error("malloc() failed", "", 51);
    return trace_end_d("map_qelta_field_names", -1);
  }
  // Counted only for the debug line that follows the loop.
  unsigned short matched = 0;
  for (unsigned short i = 0; i < to_bind_cnt; i++) {
    const qelta_bind_t *found =
        qelta_find_bind(from_sorted_bind, from_bind_cnt, to_bind[i].field_name);
    if (found == nullptr) {
      map[i] = no_source_field;
      continue;
    }
    map[i] = bind_index(found, from_bind, from_bind_cnt);
    debugf("[%s] match\n", to_bind[i].field_name);
    matched++;
  }
  *map_ndx_tbl = map;
  debugf("Mapped %hu of %hu fields.\n", matched, to_bind_cnt);
  return trace_end_d("map_qelta_field_names", 0);
}

// Turns key names into positions in bind_tbl, in key order. The first name that is not found is
// reported, the table is freed and the output stays null, so later keys are not checked. Sizing by
// at least one slot gives zero keys a non-null, empty table.
int assign_field_offset(unsigned short **ret_key_ndx_tbl, char **key_tbl,
                        unsigned short key_cnt, qelta_bind_t *bind_tbl,
                        qelta_bind_t **sorted_bind, unsigned short bind_cnt) {
  PRECONDITION(ret_key_ndx_tbl != nullptr);
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(bind_tbl != nullptr);
  PRECONDITION(sorted_bind != nullptr);
  trace_start("assign_field_offset");
  *ret_key_ndx_tbl = nullptr;
  auto ndx = static_cast<unsigned short *>(
      std::malloc(std::max<size_t>(key_cnt, 1) * sizeof(unsigned short)));
  if (ndx == nullptr) {
    unix_error("malloc() failed", "", 48);
    return trace_end_d("assign_field_offset", -1);
  }
  for (unsigned short i = 0; i < key_cnt; i++) {
    const qelta_bind_t *found = qelta_find_bind(sorted_bind, bind_cnt, key_tbl[i]);
    if (found == nullptr) {
      put_missing_key(60, key_tbl[i]);
      std::free(ndx);
      return trace_end_d("assign_field_offset", -1);
    }
    ndx[i] = bind_index(found, bind_tbl, bind_cnt);
  }
  *ret_key_ndx_tbl = ndx;
  return trace_end_d("assign_field_offset", 0);
}

// Like assign_field_offset, but it returns pointers to the found binds instead of their positions;
// the table is sized by at least one slot for the same reason.
int assign_field_bind(qelta_bind_t ***ret_key_bind_tbl, char **key_tbl,
                      unsigned short key_cnt, qelta_bind_t **sorted_bind,
                      unsigned short bind_cnt) {
  PRECONDITION(ret_key_bind_tbl != nullptr);
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(sorted_bind != nullptr);
  trace_start("assign_field_bind");
  *ret_key_bind_tbl = nullptr;
  auto binds = static_cast<qelta_bind_t **>(
      std::malloc(std::max<size_t>(key_cnt, 1) * sizeof(qelta_bind_t *)));
  if (binds == nullptr) {
    unix_error("malloc() failed", "", 46);
    return trace_end_d("assign_field_bind", -1);
  }
  for (unsigned short i = 0; i < key_cnt; i++) {
    // The result is stored before it is tested, so the table is freed whole when a name is
    // missing.
    binds[i] = qelta_find_bind(sorted_bind, bind_cnt, key_tbl[i]);
    if (binds[i] == nullptr) {
      put_missing_key(58, key_tbl[i]);
      std::free(binds);
      return trace_end_d("assign_field_bind", -1);
    }
  }
  *ret_key_bind_tbl = binds;
  return trace_end_d("assign_field_bind", 0);
}

// Compares the two records key by key and stops at the first key that differs, so earlier keys
// outrank later ones. strnncmp is given both lengths, so bytes after a NUL still count. The tests
// show that a shorter prefix sorts first and that bytes compare as unsigned. With cnt 0 the result
// is 0 and no pointer is read.
int compare_bind(const qelta_bind_t **lhs_bind, const qelta_bind_t **rhs_bind,
                 unsigned short cnt) {
  PRECONDITION(lhs_bind != nullptr);
  PRECONDITION(rhs_bind != nullptr);
  // Sorts and merges call this for every comparison: the trace calls are
  // skipped outright unless tracing is on.
  trace_in("compare_bind");
  int rc = 0;
  for (unsigned short i = 0; i < cnt && rc == 0; i++) {
    const qelta_bind_t *lhs = lhs_bind[i];
    const qelta_bind_t *rhs = rhs_bind[i];
    PRECONDITION(lhs->field_length != nullptr);
    PRECONDITION(rhs->field_length != nullptr);
    rc = strnncmp(*lhs->field_buffer, *lhs->field_length, *rhs->field_buffer,
                  *rhs->field_length);
  }
  return trace_out("compare_bind", rc);
}

// Gives slot n of the record table a null pointer and, when sizes is given, gives slot n of the
// size table a zero. Callers pass n = 0, 1, 2 … in turn, so each call grows each table by one
// slot. Either failure returns -1 after table_reserve's message, numbered 43 for records and 62
// for sizes.
int alloc_record(field_t ***rec, size_t **sizes, unsigned long n) {
  PRECONDITION(rec != nullptr);
  trace_start("alloc_record");
  // Slots 0 to n-1 exist: the table grows one slot per record.
  if (!table_reserve(rec, n, n + 1, 43))
    return trace_end_d("alloc_record", -1);
  (*rec)[n] = nullptr;
  if (sizes != nullptr) {
    if (!table_reserve(sizes, n, n + 1, 62))
      return trace_end_d("alloc_record", -1);
    (*sizes)[n] = 0;
  }
  return trace_end_d("alloc_record", 0);
}
