// The table of loaded records: each record kept as one compact block, and
// one entry per record that the sorts move, led by the record's sort code.
//
// The sort code is an order-preserving encoding of a record's keys, most
// significant first, so that comparing two codes byte by byte (unsigned)
// gives the order that compare() gives key by key:
//   text key       each byte as it is, a NUL byte as 00 FF, then 00 00 to
//                  end it (so a value sorts before every longer value it
//                  begins)
//   high-value-    01 and the text key's code for a value, 02 alone for the
//   null key       empty value (so it sorts after every other value)
//   numeric key    the converted number as 8 bytes whose unsigned order is
//                  the number's: -0 as 0, every NaN as the highest code
//   descending     every byte of the key's code complemented
// Each key's code ends itself, so no record's code begins another's: the
// first byte where two codes differ lies within both and decides. An entry
// holds the first 8 or 16 bytes of the code as big-endian words (zero
// after the end); when two entries' words are equal the records' values
// decide, as compare() would, from their converted numbers and stored
// lengths. A code of numeric keys alone that fits the words is the keys
// themselves, so equal words mean equal keys.
#include "recsort.h"

#include <cmath>
#include <cstring>
#include <sys/mman.h>

#include "util/alloc.h"
#include "util/msg.h"

namespace recsort {

namespace {

// Chunks are whole huge pages: sorting and writing visit the records in
// random order, and with small pages nearly every visit misses the TLB.
constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t chunk_size = 4 * huge_page;
// A record larger than this gets an allocation of its own.
constexpr size_t largest_in_chunk = chunk_size / 64;

char *new_chunk() {
  void *chunk = std::aligned_alloc(huge_page, chunk_size);
#ifdef MADV_HUGEPAGE
  if (chunk != nullptr)
    madvise(chunk, chunk_size, MADV_HUGEPAGE); // only a hint
#endif
  return static_cast<char *>(chunk);
}

// bytes bytes for one record of the table, unaligned; NULL when the system
// has none left.
char *arena_alloc(sort_table_t *table, size_t bytes) {
  if (bytes > largest_in_chunk)
    return static_cast<char *>(std::malloc(bytes));
  if (bytes > table->chunk_left) {
    table->chunk_next = new_chunk();
    if (table->chunk_next == nullptr) {
      table->chunk_left = 0;
      return nullptr;
    }
    table->chunk_left = chunk_size;
  }
  char *block = table->chunk_next;
  table->chunk_next += bytes;
  table->chunk_left -= bytes;
  return block;
}

// The first bytes of a sort code, as many as the entry's words hold.
class code_writer {
public:
  explicit code_writer(size_t room) : room_(room) {}
  bool full() const { return len_ == room_; }
  void put(unsigned char c) {
    if (len_ < room_)
      bytes_[len_++] = c ^ flip_;
  }
  void begin_key(bool descending) { flip_ = descending ? 0xFF : 0; }
  void text(const char *value, size_t length) {
    for (size_t i = 0; i < length && !full(); i++) {
      const auto c = static_cast<unsigned char>(value[i]);
      put(c);
      if (c == 0)
        put(0xFF);
    }
    put(0);
    put(0);
  }
  void number(double value) {
    unsigned long long word = order_word(value);
    for (int shift = 56; shift >= 0; shift -= 8)
      put(static_cast<unsigned char>(word >> shift));
  }
  // The code as big-endian words, zero after its end.
  void words(unsigned long long *out, size_t count) const {
    for (size_t w = 0; w < count; w++) {
      unsigned long long word = 0;
      for (size_t b = 0; b < 8; b++) {
        const size_t i = w * 8 + b;
        word = word << 8 | (i < len_ ? bytes_[i] : 0);
      }
      out[w] = word;
    }
  }

private:
  // A double as 8 bytes whose unsigned order is double_order's.
  static unsigned long long order_word(double value) {
    if (std::isnan(value))
      return ~0ULL;
    if (value == 0)
      value = 0; // -0 is 0
    unsigned long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | 1ULL << 63;
  }

  unsigned char bytes_[8 * max_prefix_words] = {};
  size_t len_ = 0;
  size_t room_;
  unsigned char flip_ = 0;
};

inline unsigned load_u32(const char *p) {
  unsigned v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

} // namespace

int table_init(sort_table_t *table, const order_by_t *key_tbl,
               const unsigned short *key_ndx_tbl, unsigned short key_cnt,
               unsigned short field_cnt) {
  PRECONDITION(table != nullptr);
  PRECONDITION(key_tbl != nullptr || key_cnt == 0);
  PRECONDITION(key_ndx_tbl != nullptr || key_cnt == 0);
  *table = {};
  table->field_cnt = field_cnt;
  table->view = new_table<field_t>(field_cnt, 74);
  auto *keys = new_table<sort_key_t>(key_cnt, 74);
  if (table->view == nullptr || keys == nullptr)
    return -1;
  // Debug runs compare through compare(), which traces every comparison
  // and converts numbers itself; so does a key with a letter that
  // compare() must report.
  bool fast = !debug_flag;
  for (unsigned short i = 0; i < key_cnt; i++) {
    const char type = key_tbl[i].value_type;
    const char dir = key_tbl[i].ascend_descend;
    keys[i] = {key_ndx_tbl[i], type, dir, 0};
    if ((type != 'A' && type != 'N' && type != 'H') ||
        (dir != 'A' && dir != 'D'))
      fast = false;
  }
  table->keys = keys;
  table->key_cnt = key_cnt;
  if (fast && key_cnt > 0) {
    table->converted = true;
    bool all_numeric = true;
    for (unsigned short i = 0; i < key_cnt; i++) {
      if (keys[i].value_type == 'N')
        keys[i].number_slot = table->number_cnt++;
      else
        all_numeric = false;
    }
    // One word holds a text key's leading bytes or a number; a second one
    // decides most ties of a short leading key.
    table->prefix_words = key_cnt == 1 ? 1 : max_prefix_words;
    table->prefix_decides = all_numeric && key_cnt <= table->prefix_words;
  }
  table->entry_size = static_cast<unsigned short>(
      table->prefix_words * sizeof(unsigned long long) + sizeof(char *));
  return 0;
}

const char *table_record(const sort_table_t *table, const char *entry) {
  const char *rec;
  std::memcpy(&rec, entry + table->prefix_words * sizeof(unsigned long long),
              sizeof rec);
  return rec;
}

// A record's values begin after its converted numbers, a byte that tells
// whether its values hold a NUL byte and, only then, the end offset of
// each value: values without one are found by their terminating NULs.
namespace {

inline const char *record_layout(const sort_table_t *table, const char *rec,
                                 const char **ends) {
  const char *p = rec + table->number_cnt * sizeof(double);
  const bool counted = *p++ != 0;
  *ends = counted ? p : nullptr;
  return counted ? p + table->field_cnt * sizeof(unsigned) : p;
}

} // namespace

void record_fields(const sort_table_t *table, const char *rec, field_t *out) {
  const char *ends;
  const char *values = record_layout(table, rec, &ends);
  if (ends == nullptr) {
    for (unsigned short i = 0; i < table->field_cnt; i++) {
      const size_t length = std::strlen(values);
      out[i] = {const_cast<char *>(values), length};
      values += length + 1;
    }
    return;
  }
  unsigned begin = 0;
  for (unsigned short i = 0; i < table->field_cnt; i++) {
    const unsigned end = load_u32(ends + i * sizeof(unsigned));
    out[i] = {const_cast<char *>(values + begin), end - begin - 1};
    begin = end;
  }
}

field_t record_field(const sort_table_t *table, const char *rec,
                     unsigned short i) {
  const char *ends;
  const char *values = record_layout(table, rec, &ends);
  if (ends == nullptr) {
    for (unsigned short j = 0; j < i; j++)
      values += std::strlen(values) + 1;
    return {const_cast<char *>(values), std::strlen(values)};
  }
  const unsigned begin =
      i == 0 ? 0 : load_u32(ends + (i - 1) * sizeof(unsigned));
  const unsigned end = load_u32(ends + i * sizeof(unsigned));
  return {const_cast<char *>(values + begin), end - begin - 1};
}

double record_number(const sort_table_t *table, const char *rec,
                     unsigned short slot) {
  (void)table;
  double value;
  std::memcpy(&value, rec + slot * sizeof(double), sizeof value);
  return value;
}

void encode_sort_code(const sort_table_t *table, const field_t *key_values,
                      const double *numbers, unsigned long long *words) {
  code_writer code(table->prefix_words * sizeof(unsigned long long));
  for (unsigned short i = 0; i < table->key_cnt && !code.full(); i++) {
    const sort_key_t &key = table->keys[i];
    code.begin_key(key.ascend_descend == 'D');
    const field_t &v = key_values[i];
    switch (key.value_type) {
    case 'N':
      code.number(numbers[key.number_slot]);
      break;
    case 'H':
      if (v.length == 0) {
        code.put(2);
        break;
      }
      code.put(1);
      code.text(v.value, v.length);
      break;
    default:
      code.text(v.value, v.length);
    }
  }
  code.words(words, table->prefix_words);
}

int table_add_record(sort_table_t *table, const field_t *values) {
  PRECONDITION(table != nullptr);
  PRECONDITION(values != nullptr);
  size_t value_size = 0;
  bool counted = false; // a value holds a NUL byte
  for (unsigned short i = 0; i < table->field_cnt; i++) {
    value_size += values[i].length + 1;
    counted = counted ||
              std::memchr(values[i].value, '\0', values[i].length) != nullptr;
  }
  // Values as long as these cannot be read into a record file buffer.
  PRECONDITION(value_size < 0xFFFFFFFFu);
  const size_t numbers_size = table->number_cnt * sizeof(double);
  const size_t ends_size = counted ? table->field_cnt * sizeof(unsigned) : 0;
  char *rec = arena_alloc(table, numbers_size + 1 + ends_size + value_size);
  if (rec == nullptr) {
    unix_error("malloc() failed", "", 68);
    return -1;
  }
  if (!table_reserve(&table->entries, table->count * table->entry_size,
                     (table->count + 1) * table->entry_size, 68))
    return -1;
  char *ends = rec + numbers_size;
  *ends++ = counted ? 1 : 0;
  char *value = ends + ends_size;
  unsigned end = 0;
  for (unsigned short i = 0; i < table->field_cnt; i++) {
    std::memcpy(value + end, values[i].value, values[i].length);
    end += static_cast<unsigned>(values[i].length);
    value[end++] = '\0';
    if (counted)
      std::memcpy(ends + i * sizeof(unsigned), &end, sizeof end);
  }

  char *entry = table->entries + table->count * table->entry_size;
  if (table->converted) {
    double numbers[max_sort_code_keys];
    field_t key_values[max_sort_code_keys];
    // Only the keys that the code can reach need their values here; every
    // numeric key is converted.
    for (unsigned short i = 0; i < table->key_cnt; i++) {
      const sort_key_t &key = table->keys[i];
      const field_t v = record_field(table, rec, key.ndx);
      if (key.value_type == 'N') {
        const double number = string_to_double(v.value);
        std::memcpy(rec + key.number_slot * sizeof(double), &number,
                    sizeof number);
        if (key.number_slot < max_sort_code_keys)
          numbers[key.number_slot] = number;
      }
      if (i < max_sort_code_keys)
        key_values[i] = v;
    }
    unsigned long long words[max_prefix_words];
    encode_sort_code(table, key_values, numbers, words);
    std::memcpy(entry, words, table->prefix_words * sizeof(unsigned long long));
  }
  std::memcpy(entry + table->prefix_words * sizeof(unsigned long long), &rec,
              sizeof rec);
  table->count++;
  return 0;
}

} // namespace recsort
