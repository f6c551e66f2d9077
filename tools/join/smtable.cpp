// The shared-memory table's size, its key text, the checks that a reader
// makes before it trusts a segment's header, and the order of slots.
#include "smtable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace smtable {

namespace {

uint64_t word_at(const void *segment, uint64_t index) {
  uint64_t word;
  std::memcpy(&word,
              static_cast<const char *>(segment) + index * smtable_word_size,
              sizeof word);
  return word;
}

} // namespace

bool smtable_size(uint64_t field_cnt, uint64_t rec_size, uint64_t rec_cnt,
                  size_t *size) {
  uint64_t header, slots, total;
  if (__builtin_add_overflow(field_cnt, smtable_header_words, &header) ||
      __builtin_mul_overflow(header, smtable_word_size, &header) ||
      __builtin_mul_overflow(rec_size, rec_cnt, &slots) ||
      __builtin_add_overflow(header, slots, &total) ||
      total > std::numeric_limits<size_t>::max())
    return false;
  *size = static_cast<size_t>(total);
  return true;
}

int smtable_key(key_t *key, const char *key_text) {
  errno = 0;
  char *end;
  const long value = std::strtol(key_text, &end, 16);
  if (end == key_text || *end != '\0' || errno == ERANGE || value == 0 ||
      value < -0x80000000L || value > 0xFFFFFFFFL)
    return -1;
  // 0x80000000 to 0xFFFFFFFF are the negative keys' bit patterns.
  *key = static_cast<key_t>(static_cast<uint32_t>(value));
  return 0;
}

smtable_verdict_t smtable_check(const void *segment, size_t size, unsigned mode,
                                uint64_t field_cnt) {
  smtable_verdict_t check{};
  if ((mode & 0222) != 0) {
    check.fault = Smtable_writable;
    return check;
  }
  if (size < smtable_header_words * smtable_word_size) {
    check.fault = Smtable_too_small;
    return check;
  }
  check.rec_cnt = word_at(segment, 0);
  check.rec_size = word_at(segment, 1);
  check.field_cnt = word_at(segment, 2);
  if (check.field_cnt != field_cnt) {
    check.fault = Smtable_field_count;
    return check;
  }
  size_t want;
  if (!smtable_size(check.field_cnt, check.rec_size, check.rec_cnt, &want) ||
      want != size) {
    check.fault = Smtable_size_mismatch;
    return check;
  }

  // Each field ends one byte before the next one's offset (the last one
  // at the slot's end); that byte must be a NUL in every slot, so that
  // every value ends inside its width.
  const uint64_t *offsets = smtable_offsets(segment);
  std::vector<uint64_t> last(field_cnt);
  for (uint64_t i = 0; i < field_cnt; i++) {
    const uint64_t offset = word_at(offsets, i);
    if (offset >= check.rec_size ||
        (i > 0 && offset <= word_at(offsets, i - 1))) {
      check.fault = Smtable_bad_offset;
      check.field = i;
      return check;
    }
    if (i > 0)
      last[i - 1] = offset - 1;
  }
  // With a field, rec_size is at least 1, so that rec_cnt is at most the
  // segment's size; without one there is nothing in the slots to check.
  if (field_cnt == 0)
    return check;
  last[field_cnt - 1] = check.rec_size - 1;
  const char *slot = smtable_data(segment, field_cnt);
  for (uint64_t r = 0; r < check.rec_cnt; r++, slot += check.rec_size)
    for (uint64_t i = 0; i < field_cnt; i++)
      if (slot[last[i]] != '\0') {
        check.fault = Smtable_unterminated;
        check.record = r;
        check.field = i;
        return check;
      }
  return check;
}

int smtable_compare_keys(const char *lhs_slot, const char *rhs_slot,
                         const uint64_t *key_offset, unsigned short key_cnt) {
  for (unsigned short k = 0; k < key_cnt; k++) {
    const int c =
        std::strcmp(lhs_slot + key_offset[k], rhs_slot + key_offset[k]);
    if (c != 0)
      return c;
  }
  return 0;
}

} // namespace smtable
