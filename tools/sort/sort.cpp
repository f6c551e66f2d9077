// Key comparison, the five sort algorithms over the loaded record table,
// and writing the sorted records.
//
// The comparator receives only two table elements, so sort_records keeps
// the keys in the comparator's state (the one piece of process-wide state:
// only one sort runs at a time). Outside debug runs the
// comparator skips compare()'s trace and reads the key cache that loading
// reserved: numeric keys converted once per record instead of on every
// comparison, and text keys' first 8 bytes, whose order decides the
// values' order unless they are equal. Every comparison gives the result
// compare() would give, so every algorithm makes the same moves and leaves
// equal keys in the same order.
#include "recsort.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/msg.h"
#include "util/sorts.h"
#include "util/strutil.h"

namespace {

// One key of the comparison used outside debug runs.
struct fast_key {
  unsigned short ndx; // field index in the output layout
  char value_type;    // 'A', 'N' or 'H'
  bool descending;
  bool cached; // its key cache word is filled
};

// The comparators' state, set by sort_records for the sort it runs.
struct {
  const order_by_t *key_tbl;
  const unsigned short *key_ndx_tbl;
  unsigned short key_cnt;
  std::vector<fast_key> fast_keys; // cmp_fast's form of the keys
} cmp_state;

[[noreturn]] void bad_letter(int line, const char *what, char letter) {
  const char text[2] = {letter, '\0'};
  put_msg(line, {"Programming error: ", what, " was [", text, "].\n"});
  std::abort();
}

// Numeric order: numbers by value, every NaN after every number, NaNs
// equal to one another. -0 and 0 are equal.
int double_order(double lhs, double rhs) {
  const bool lhs_nan = std::isnan(lhs);
  const bool rhs_nan = std::isnan(rhs);
  if (lhs_nan || rhs_nan)
    return lhs_nan == rhs_nan ? 0 : (lhs_nan ? 1 : -1);
  return lhs > rhs ? 1 : (lhs < rhs ? -1 : 0);
}

// strnncmp's result, without its debug trace.
inline int counted_order(const char *lhs, size_t lhs_len, const char *rhs,
                         size_t rhs_len) {
  const size_t common = lhs_len < rhs_len ? lhs_len : rhs_len;
  if (common > 0) {
    const int c = std::memcmp(lhs, rhs, common);
    if (c != 0)
      return c;
  }
  return lhs_len < rhs_len ? -1 : (lhs_len > rhs_len ? 1 : 0);
}

// compare()'s result, computed without trace calls: false for a letter
// that compare() must report.
inline bool quiet_compare(const char *lhs_str, size_t lhs_length,
                          const char *rhs_str, size_t rhs_length,
                          char value_type, char ascend_descend, int *result) {
  switch (value_type) {
  case 'H':
    if (lhs_length == 0 || rhs_length == 0)
      *result = lhs_length == rhs_length ? 0 : (lhs_length == 0 ? 1 : -1);
    else
      *result = counted_order(lhs_str, lhs_length, rhs_str, rhs_length);
    break;
  case 'N':
    *result =
        double_order(string_to_double(lhs_str), string_to_double(rhs_str));
    break;
  case 'A':
    *result = counted_order(lhs_str, lhs_length, rhs_str, rhs_length);
    break;
  default:
    return false;
  }
  if (ascend_descend == 'D')
    *result = -*result;
  return ascend_descend == 'A' || ascend_descend == 'D';
}

// The key cache word of key j of a record.
inline const key_cache_word &cache_of(const field_t *rec, size_t j) {
  return reinterpret_cast<const key_cache_word *>(
      rec)[-1 - static_cast<long>(j)];
}
inline key_cache_word &cache_of(field_t *rec, size_t j) {
  return reinterpret_cast<key_cache_word *>(rec)[-1 - static_cast<long>(j)];
}

// The first 8 bytes of a value as a big-endian number, zero-padded: when
// two prefixes differ, their order is the values' text order. An empty
// value with high-value-null order gets the highest prefix; a tie is
// settled on the values themselves.
unsigned long long text_prefix(const field_t &f, char value_type) {
  if (value_type == 'H' && f.length == 0)
    return ~0ULL;
  unsigned char bytes[8] = {};
  std::memcpy(bytes, f.value, f.length < 8 ? f.length : 8);
  unsigned long long prefix = 0;
  for (unsigned char b : bytes)
    prefix = prefix << 8 | b;
  return prefix;
}

// compare() over every key, without its trace.
int cmp_fast(const void *x, const void *y) {
  const field_t *lhs = *static_cast<const field_t *const *>(x);
  const field_t *rhs = *static_cast<const field_t *const *>(y);
  const std::vector<fast_key> &fast_keys = cmp_state.fast_keys;
  for (size_t j = 0; j < fast_keys.size(); j++) {
    const fast_key &key = fast_keys[j];
    int result;
    if (key.value_type == 'N') {
      result = key.cached ? double_order(cache_of(lhs, j).number,
                                         cache_of(rhs, j).number)
                          : double_order(string_to_double(lhs[key.ndx].value),
                                         string_to_double(rhs[key.ndx].value));
    } else {
      result = 0;
      if (key.cached) {
        const unsigned long long l = cache_of(lhs, j).prefix;
        const unsigned long long r = cache_of(rhs, j).prefix;
        result = l < r ? -1 : (l > r ? 1 : 0);
      }
      if (result == 0) {
        const field_t &l = lhs[key.ndx];
        const field_t &r = rhs[key.ndx];
        if (key.value_type == 'H' && (l.length == 0 || r.length == 0))
          result = l.length == r.length ? 0 : (l.length == 0 ? 1 : -1);
        else
          result = counted_order(l.value, l.length, r.value, r.length);
      }
    }
    if (result != 0)
      return key.descending ? -result : result;
  }
  return 0;
}

// Runs one of the four library sorts, or qsort, with comparator c.
int run_sort(field_t **records, unsigned long count, char letter,
             sort_cmp_t c) {
  switch (letter) {
  case 'H':
    return heap_sort(records, count, sizeof *records, c);
  case 'I':
    return insertion_sort(records, count, sizeof *records, c);
  case 'M':
    return merge_sort(records, count, sizeof *records, c);
  case 'S':
    return shell_sort(records, count, sizeof *records, c);
  default:
    std::qsort(records, count, sizeof *records, c);
    return 0;
  }
}

// Fills the fast keys from the comparator state, and the key cache words
// of the table's records; false when a key holds a letter that compare()
// must report.
bool prepare_fast_keys(const sort_table_t *table) {
  std::vector<fast_key> &fast_keys = cmp_state.fast_keys;
  fast_keys.clear();
  for (unsigned short i = 0; i < cmp_state.key_cnt; i++) {
    const char type = cmp_state.key_tbl[i].value_type;
    const char dir = cmp_state.key_tbl[i].ascend_descend;
    if ((type != 'A' && type != 'N' && type != 'H') ||
        (dir != 'A' && dir != 'D'))
      return false;
    fast_keys.push_back(
        {cmp_state.key_ndx_tbl[i], type, dir == 'D', i < table->cache_words});
  }
  for (unsigned long r = 0; r < table->count; r++) {
    field_t *rec = table->records[r];
    for (size_t j = 0; j < fast_keys.size() && fast_keys[j].cached; j++) {
      const fast_key &key = fast_keys[j];
      if (key.value_type == 'N')
        cache_of(rec, j).number = string_to_double(rec[key.ndx].value);
      else
        cache_of(rec, j).prefix = text_prefix(rec[key.ndx], key.value_type);
    }
  }
  return true;
}

} // namespace

double string_to_double(const char *text) {
  if (*text == '\0')
    return 0;
  errno = 0;
  char *end;
  const double value = std::strtod(text, &end);
  if (debug_flag && (errno != 0 || end == text))
    std::fprintf(stderr,
                 "Failed to convert [%s] to a floating point number, errno = "
                 "%d.\n",
                 text, errno);
  return value;
}

// 1, -1 or 0 as x's number is above, below or equal to y's; a NaN sorts
// after every number, so that the order stays consistent.
int numeric_cmp(const char *x, const char *y) {
  trace_start("numeric_cmp");
  return trace_end_d("numeric_cmp",
                     double_order(string_to_double(x), string_to_double(y)));
}

// Text order, except that an empty value sorts after every other one.
int high_value_null_cmp(const char *lhs_str, size_t lhs_length,
                        const char *rhs_str, size_t rhs_length) {
  trace_start("high_value_null_cmp");
  int result;
  if (lhs_length == 0 || rhs_length == 0)
    result = lhs_length == rhs_length ? 0 : (lhs_length == 0 ? 1 : -1);
  else
    result = strnncmp(lhs_str, lhs_length, rhs_str, rhs_length);
  return trace_end_d("high_value_null_cmp", result);
}

// Compares two key values by the key's type and direction; aborts on a
// letter that no key parser can store.
int compare(const char *lhs_str, size_t lhs_length, const char *rhs_str,
            size_t rhs_length, char value_type, char ascend_descend) {
  // The merge compares once per record written: without trace lines to
  // write, skip the traced calls.
  int quiet;
  if (!debug_flag && quiet_compare(lhs_str, lhs_length, rhs_str, rhs_length,
                                   value_type, ascend_descend, &quiet))
    return quiet;
  trace_start("compare");
  debugf("[%s], %u, [%s], %u\n", lhs_str, static_cast<unsigned>(lhs_length),
         rhs_str, static_cast<unsigned>(rhs_length));
  int result;
  switch (value_type) {
  case 'H':
    result = high_value_null_cmp(lhs_str, lhs_length, rhs_str, rhs_length);
    break;
  case 'N':
    result = numeric_cmp(lhs_str, rhs_str);
    break;
  case 'A':
    result = strnncmp(lhs_str, lhs_length, rhs_str, rhs_length);
    break;
  default:
    bad_letter(57, "ASCII/Numeric/High value null value type", value_type);
  }
  switch (ascend_descend) {
  case 'A':
    break;
  case 'D':
    result = -result;
    break;
  default:
    bad_letter(71, "Ascend/Descend value", ascend_descend);
  }
  return trace_end_d("compare", result);
}

int cmp(const void *x, const void *y) {
  PRECONDITION(x != nullptr);
  PRECONDITION(y != nullptr);
  const field_t *lhs = *static_cast<const field_t *const *>(x);
  const field_t *rhs = *static_cast<const field_t *const *>(y);
  PRECONDITION(lhs != nullptr);
  PRECONDITION(rhs != nullptr);
  for (unsigned short i = 0; i < cmp_state.key_cnt; i++) {
    const unsigned short n = cmp_state.key_ndx_tbl[i];
    const order_by_t &key = cmp_state.key_tbl[i];
    const int result =
        compare(lhs[n].value, lhs[n].length, rhs[n].value, rhs[n].length,
                key.value_type, key.ascend_descend);
    if (result != 0)
      return result;
  }
  return 0;
}

// Sorts the table's record pointers with the algorithm of the letter
// (either case). Fewer than two records are left alone whatever the letter.
int sort_records(sort_table_t *table, order_by_t *key_tbl,
                 unsigned short *key_ndx_tbl, unsigned short key_cnt,
                 char sort_algorithm) {
  PRECONDITION(table != nullptr);
  trace_start("sort_records");
  field_t **records = table->records;
  const unsigned long count = table->count;
  if (count < 2)
    return trace_end_d("sort_records", 0);
  PRECONDITION(records != nullptr);
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(key_ndx_tbl != nullptr);
  cmp_state.key_tbl = key_tbl;
  cmp_state.key_ndx_tbl = key_ndx_tbl;
  cmp_state.key_cnt = key_cnt;

  const char letter = static_cast<char>(
      std::toupper(static_cast<unsigned char>(sort_algorithm)));
  if (std::strchr("HIMQS", letter) == nullptr || letter == '\0') {
    const char text[2] = {sort_algorithm, '\0'};
    put_msg(91, {"Unknown sort algorithm [", text,
                 "]--expected H, I, M, Q or S.\n"});
    return trace_end_d("sort_records", -1);
  }
  // Debug runs trace every comparison, so they go through cmp().
  if (debug_flag || !prepare_fast_keys(table))
    return trace_end_d("sort_records", run_sort(records, count, letter, cmp));
  return trace_end_d("sort_records",
                     run_sort(records, count, letter, cmp_fast));
}

void copy_record_to_bind(qelta_bind_t *bind, unsigned short bind_cnt,
                         const field_t *rec) {
  trace_in("copy_record_to_bind");
  for (unsigned short i = 0; i < bind_cnt; i++) {
    *bind[i].field_buffer = rec[i].value;
    if (bind[i].field_length != nullptr)
      *bind[i].field_length = rec[i].length;
  }
  trace_out_void("copy_record_to_bind");
}

// Writes the records in table order; the output's binds point at the
// loaded values, so nothing is copied on the way.
int write_sorted_records(qelta_t *qelta, const sort_table_t *table) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(table != nullptr);
  field_t *const *records = table->records;
  const unsigned long count = table->count;
  trace_start("write_sorted_records");
  // The records lie in load order, so each one in sorted order is a cache
  // miss: ask for a few ahead.
  constexpr unsigned long ahead = 16;
  for (unsigned long i = 0; i < count; i++) {
    if (i + ahead < count) {
      const char *next = reinterpret_cast<const char *>(records[i + ahead]);
      __builtin_prefetch(next);
      __builtin_prefetch(next + 64);
      __builtin_prefetch(next + 128);
    }
    copy_record_to_bind(qelta->bind, qelta->bind_cnt, records[i]);
    if (qelta_write(qelta) != 0)
      return trace_end_d("write_sorted_records", -1);
  }
  return trace_end_d("write_sorted_records", 0);
}
