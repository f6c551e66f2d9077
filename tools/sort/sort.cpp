// Key comparison, the five sort algorithms over the loaded record table,
// and writing the sorted records.
//
// The comparator receives only two table elements, so sort_records keeps
// the key table in process-wide state for it. Outside debug runs a sort
// with numeric keys converts each record's numeric keys once, into a cell
// per record, and sorts pointers to the cells in the table's own slots:
// the comparisons give the same results as converting every time (the
// conversion is a pure function of the text), so every algorithm makes the
// same moves and leaves equal keys in the same order.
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

// The comparator's state, set by sort_records.
const order_by_t *cmp_key_tbl = nullptr;
const unsigned short *cmp_key_ndx_tbl = nullptr;
unsigned short cmp_key_cnt = 0;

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

// strnncmp's order reduced to its sign, without its debug trace.
inline int text_order(const char *lhs, size_t lhs_len, const char *rhs,
                      size_t rhs_len) {
  const size_t common = lhs_len < rhs_len ? lhs_len : rhs_len;
  if (common > 0) {
    const int c = std::memcmp(lhs, rhs, common);
    if (c != 0)
      return c < 0 ? -1 : 1;
  }
  return lhs_len < rhs_len ? -1 : (lhs_len > rhs_len ? 1 : 0);
}

// One key of the comparison used outside debug runs.
struct fast_key {
  unsigned short ndx; // field index in the output layout
  char value_type;    // 'A', 'N' or 'H'
  bool descending;
  unsigned short slot; // numeric keys: the cell word that holds the value
};
std::vector<fast_key> fast_keys;

// A cell: word 0 the record, then one converted value per numeric key.
union cell_word {
  field_t *rec;
  double number;
};

// compare() over every key, without its trace; with Cells the table
// elements point at cells, otherwise at the records themselves.
template <bool Cells> int cmp_fast(const void *x, const void *y) {
  const cell_word *lhs_cell = nullptr;
  const cell_word *rhs_cell = nullptr;
  const field_t *lhs;
  const field_t *rhs;
  if constexpr (Cells) {
    lhs_cell = *static_cast<const cell_word *const *>(x);
    rhs_cell = *static_cast<const cell_word *const *>(y);
    lhs = lhs_cell[0].rec;
    rhs = rhs_cell[0].rec;
  } else {
    lhs = *static_cast<const field_t *const *>(x);
    rhs = *static_cast<const field_t *const *>(y);
  }
  for (const fast_key &key : fast_keys) {
    int result;
    const field_t &l = lhs[key.ndx];
    const field_t &r = rhs[key.ndx];
    if (key.value_type == 'N') {
      if constexpr (Cells)
        result =
            double_order(lhs_cell[key.slot].number, rhs_cell[key.slot].number);
      else
        result =
            double_order(string_to_double(l.value), string_to_double(r.value));
    } else if (key.value_type == 'H' && (l.length == 0 || r.length == 0)) {
      result = l.length == r.length ? 0 : (l.length == 0 ? 1 : -1);
    } else {
      result = text_order(l.value, l.length, r.value, r.length);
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

// Fills fast_keys from the comparator state; false when a key holds a
// letter that compare() must report.
bool prepare_fast_keys(unsigned short *words) {
  fast_keys.clear();
  *words = 1;
  for (unsigned short i = 0; i < cmp_key_cnt; i++) {
    const char type = cmp_key_tbl[i].value_type;
    const char dir = cmp_key_tbl[i].ascend_descend;
    if ((type != 'A' && type != 'N' && type != 'H') ||
        (dir != 'A' && dir != 'D'))
      return false;
    fast_keys.push_back(
        {cmp_key_ndx_tbl[i], type, dir == 'D',
         static_cast<unsigned short>(type == 'N' ? (*words)++ : 0)});
  }
  return true;
}

// Sorts with every numeric key converted once per record, through cells
// of `words` words. Returns false, having changed nothing, when the cells
// cannot be allocated.
bool sort_with_cells(field_t **records, unsigned long count, char letter,
                     unsigned short words, int *result) {
  auto *cells =
      static_cast<cell_word *>(std::malloc(count * words * sizeof(cell_word)));
  if (cells == nullptr)
    return false;
  for (unsigned long r = 0; r < count; r++) {
    cell_word *cell = cells + r * words;
    cell[0].rec = records[r];
    for (const fast_key &key : fast_keys)
      if (key.value_type == 'N')
        cell[key.slot].number = string_to_double(records[r][key.ndx].value);
    // The table's slot holds the cell while sorting.
    records[r] = reinterpret_cast<field_t *>(cell);
  }
  *result = run_sort(records, count, letter, cmp_fast<true>);
  for (unsigned long r = 0; r < count; r++)
    records[r] = reinterpret_cast<cell_word *>(records[r])[0].rec;
  std::free(cells);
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
  for (unsigned short i = 0; i < cmp_key_cnt; i++) {
    const unsigned short n = cmp_key_ndx_tbl[i];
    const int result =
        compare(lhs[n].value, lhs[n].length, rhs[n].value, rhs[n].length,
                cmp_key_tbl[i].value_type, cmp_key_tbl[i].ascend_descend);
    if (result != 0)
      return result;
  }
  return 0;
}

// Sorts the record pointers with the algorithm of the letter (either
// case). Fewer than two records are left alone whatever the letter.
int sort_records(field_t **records, unsigned long count, order_by_t *key_tbl,
                 unsigned short *key_ndx_tbl, unsigned short key_cnt,
                 char sort_algorithm) {
  trace_start("sort_records");
  if (count < 2)
    return trace_end_d("sort_records", 0);
  PRECONDITION(records != nullptr);
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(key_ndx_tbl != nullptr);
  cmp_key_tbl = key_tbl;
  cmp_key_ndx_tbl = key_ndx_tbl;
  cmp_key_cnt = key_cnt;

  const char letter = static_cast<char>(
      std::toupper(static_cast<unsigned char>(sort_algorithm)));
  if (std::strchr("HIMQS", letter) == nullptr || letter == '\0') {
    const char text[2] = {sort_algorithm, '\0'};
    put_msg(91, {"Unknown sort algorithm [", text,
                 "]--expected H, I, M, Q or S.\n"});
    return trace_end_d("sort_records", -1);
  }
  // Debug runs trace every comparison, so they go through cmp().
  unsigned short words;
  if (debug_flag || !prepare_fast_keys(&words))
    return trace_end_d("sort_records", run_sort(records, count, letter, cmp));
  int result;
  if (words > 1 && sort_with_cells(records, count, letter, words, &result))
    return trace_end_d("sort_records", result);
  return trace_end_d("sort_records",
                     run_sort(records, count, letter, cmp_fast<false>));
}

void copy_record_to_bind(qelta_bind_t *bind, unsigned short bind_cnt,
                         const field_t *rec) {
  trace_start("copy_record_to_bind");
  for (unsigned short i = 0; i < bind_cnt; i++) {
    *bind[i].field_buffer = rec[i].value;
    if (bind[i].field_length != nullptr)
      *bind[i].field_length = rec[i].length;
  }
  trace_end_void("copy_record_to_bind");
}

// Writes the records in table order; the output's binds point at the
// loaded values, so nothing is copied on the way.
int write_sorted_records(qelta_t *qelta, field_t **records,
                         unsigned long count) {
  PRECONDITION(qelta != nullptr);
  trace_start("write_sorted_records");
  for (unsigned long i = 0; i < count; i++) {
    copy_record_to_bind(qelta->bind, qelta->bind_cnt, records[i]);
    if (qelta_write(qelta) != 0)
      return trace_end_d("write_sorted_records", -1);
  }
  return trace_end_d("write_sorted_records", 0);
}
