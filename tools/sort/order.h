// The order of key values as compare() gives it, without its trace: the
// sort's and the merge's comparisons outside debug runs.
#pragma once

#include <cmath>
#include <cstring>

#include "recsort.h"

namespace recsort {

// Numeric order: numbers by value, every NaN after every number, NaNs
// equal to one another. -0 and 0 are equal.
inline int double_order(double lhs, double rhs) {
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

// Text order; with high-value-null order an empty value after all others.
inline int text_order(const field_t &lhs, const field_t &rhs, char value_type) {
  if (value_type == 'H' && (lhs.length == 0 || rhs.length == 0))
    return lhs.length == rhs.length ? 0 : (lhs.length == 0 ? 1 : -1);
  return counted_order(lhs.value, lhs.length, rhs.value, rhs.length);
}

// compare() over every key of a table whose numeric keys are converted,
// between two records seen through accessors: text(i), the value of key i,
// and number(slot), a converted number.
template <typename L, typename R>
int compare_converted(const sort_table_t *table, const L &lhs, const R &rhs) {
  for (unsigned short i = 0; i < table->key_cnt; i++) {
    const sort_key_t &key = table->keys[i];
    const int result =
        key.value_type == 'N'
            ? double_order(lhs.number(key.number_slot),
                           rhs.number(key.number_slot))
            : text_order(lhs.text(i), rhs.text(i), key.value_type);
    if (result != 0)
      return key.ascend_descend == 'D' ? -result : result;
  }
  return 0;
}

// A loaded record seen through those accessors.
struct loaded_keys {
  const sort_table_t *table;
  const char *rec;
  field_t text(unsigned short i) const {
    return record_field(table, rec, table->keys[i].ndx);
  }
  double number(unsigned short slot) const {
    return record_number(table, rec, slot);
  }
};

// Compares the sort code words of two entries (or of an entry and a merge
// record's words).
inline int words_order(const unsigned long long *lhs,
                       const unsigned long long *rhs, unsigned short count) {
  for (unsigned short w = 0; w < count; w++)
    if (lhs[w] != rhs[w])
      return lhs[w] < rhs[w] ? -1 : 1;
  return 0;
}

} // namespace recsort
