// Key comparison, the five sort algorithms over the loaded table's
// entries, and writing the sorted records.
//
// The comparator receives only two entries, so sort_records keeps the
// table and its keys in the comparator's state (the one piece of
// process-wide state: only one sort runs at a time). Outside debug runs
// the comparator skips compare()'s trace and reads the entries' sort code
// words (table.cpp), which decide nearly every comparison without touching
// a record; equal words leave it to the records' values and converted
// numbers. Every comparison gives the result compare() would give, so
// every algorithm makes the same moves and leaves equal keys in the same
// order.
#include "recsort.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "order.h"
#include "rectool/fields.h"
#include "util/msg.h"
#include "util/sorts.h"
#include "util/strutil.h"

namespace recsort {

namespace {

// The comparators' state, set by sort_records for the sort it runs.
struct {
  const sort_table_t *table;
  const order_by_t *key_tbl;
  const unsigned short *key_ndx_tbl;
  unsigned short key_cnt;
} cmp_state;

[[noreturn]] void bad_letter(int line, const char *what, char letter) {
  const char text[2] = {letter, '\0'};
  put_msg(line, {"Programming error: ", what, " was [", text, "].\n"});
  std::abort();
}

// compare()'s result, computed without trace calls: false for a letter
// that compare() must report.
inline bool quiet_compare(const char *lhs_str, size_t lhs_length,
                          const char *rhs_str, size_t rhs_length,
                          char value_type, char ascend_descend, int *result) {
  switch (value_type) {
  case 'H':
  case 'A':
    *result = text_order({const_cast<char *>(lhs_str), lhs_length},
                         {const_cast<char *>(rhs_str), rhs_length}, value_type);
    break;
  case 'N':
    *result =
        double_order(string_to_double(lhs_str), string_to_double(rhs_str));
    break;
  default:
    return false;
  }
  if (ascend_descend == 'D')
    *result = -*result;
  return ascend_descend == 'A' || ascend_descend == 'D';
}

// The record of an entry of a table whose entries lead with words words.
inline const char *record_of(const void *entry, unsigned short words) {
  const char *rec;
  std::memcpy(&rec, static_cast<const char *>(entry) + words * 8, sizeof rec);
  return rec;
}

// compare() over every key, without its trace: the sort code words first,
// then, when they are equal, the records themselves.
template <unsigned short words> int cmp_code(const void *x, const void *y) {
  unsigned long long lhs[words];
  unsigned long long rhs[words];
  std::memcpy(lhs, x, sizeof lhs);
  std::memcpy(rhs, y, sizeof rhs);
  const int order = words_order(lhs, rhs, words);
  const sort_table_t *table = cmp_state.table;
  if (order != 0 || table->prefix_decides)
    return order;
  return compare_converted(table, loaded_keys{table, record_of(x, words)},
                           loaded_keys{table, record_of(y, words)});
}

// Runs one of the four library sorts, or qsort, with comparator c.
int run_sort(char *entries, unsigned long count, size_t size, char letter,
             sort_cmp_t c) {
  switch (letter) {
  case 'H':
    return heap_sort(entries, count, size, c);
  case 'I':
    return insertion_sort(entries, count, size, c);
  case 'M':
    return merge_sort(entries, count, size, c);
  case 'S':
    return shell_sort(entries, count, size, c);
  default:
    std::qsort(entries, count, size, c);
    return 0;
  }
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
  const sort_table_t *table = cmp_state.table;
  const char *lhs = record_of(x, table->prefix_words);
  const char *rhs = record_of(y, table->prefix_words);
  PRECONDITION(lhs != nullptr);
  PRECONDITION(rhs != nullptr);
  for (unsigned short i = 0; i < cmp_state.key_cnt; i++) {
    const unsigned short n = cmp_state.key_ndx_tbl[i];
    const order_by_t &key = cmp_state.key_tbl[i];
    const field_t l = record_field(table, lhs, n);
    const field_t r = record_field(table, rhs, n);
    const int result = compare(l.value, l.length, r.value, r.length,
                               key.value_type, key.ascend_descend);
    if (result != 0)
      return result;
  }
  return 0;
}

int check_sort_algorithm(char sort_algorithm) {
  const char letter = static_cast<char>(
      std::toupper(static_cast<unsigned char>(sort_algorithm)));
  if (letter != '\0' && std::strchr("HIMQS", letter) != nullptr)
    return 0;
  const char text[2] = {sort_algorithm, '\0'};
  put_msg(91, {"Unknown sort algorithm [", text,
               "]--expected H, I, M, Q or S.\n"});
  return -1;
}

// Sorts the table's entries with the algorithm of the letter (either
// case). Fewer than two records are left alone whatever the letter.
int sort_records(sort_table_t *table, order_by_t *key_tbl,
                 unsigned short *key_ndx_tbl, unsigned short key_cnt,
                 char sort_algorithm) {
  PRECONDITION(table != nullptr);
  trace_start("sort_records");
  const unsigned long count = table->count;
  if (count < 2)
    return trace_end_d("sort_records", 0);
  PRECONDITION(table->entries != nullptr);
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(key_ndx_tbl != nullptr);
  cmp_state = {table, key_tbl, key_ndx_tbl, key_cnt};

  if (check_sort_algorithm(sort_algorithm) != 0)
    return trace_end_d("sort_records", -1);
  const char letter = static_cast<char>(
      std::toupper(static_cast<unsigned char>(sort_algorithm)));
  // Debug runs trace every comparison, so they go through cmp().
  sort_cmp_t c = cmp;
  if (!debug_flag && table->converted)
    c = table->prefix_words == 1 ? cmp_code<1> : cmp_code<max_prefix_words>;
  return trace_end_d("sort_records", run_sort(table->entries, count,
                                              table->entry_size, letter, c));
}

void copy_record_to_bind(qelta_bind_t *bind, unsigned short bind_cnt,
                         const field_t *rec) {
  trace_in("copy_record_to_bind");
  rectool::point_at_fields(bind, rec, rectool::same_positions{}, bind_cnt);
  trace_out_void("copy_record_to_bind");
}

// Writes the records in table order; the output's binds point at the
// loaded values, so nothing is copied on the way.
int write_sorted_records(qelta_t *qelta, const sort_table_t *table) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(table != nullptr);
  PRECONDITION(table->count == 0 || table->field_cnt == qelta->bind_cnt);
  trace_start("write_sorted_records");
  // The records lie in load order, so each one in sorted order is a cache
  // miss: ask for a few ahead.
  constexpr unsigned long ahead = 16;
  const unsigned long count = table->count;
  const size_t size = table->entry_size;
  for (unsigned long i = 0; i < count; i++) {
    if (i + ahead < count) {
      const char *next = table_record(table, table->entries + (i + ahead) * size);
      __builtin_prefetch(next);
      __builtin_prefetch(next + 64);
      __builtin_prefetch(next + 128);
    }
    record_fields(table, table_record(table, table->entries + i * size),
                  table->view);
    copy_record_to_bind(qelta->bind, qelta->bind_cnt, table->view);
    if (qelta_write(qelta) != 0)
      return trace_end_d("write_sorted_records", -1);
  }
  return trace_end_d("write_sorted_records", 0);
}

} // namespace recsort
