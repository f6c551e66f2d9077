// The shared-memory table: a record file copied by recshmload into one
// System V shared-memory segment, which recjoin attaches read-only and
// joins against. This header is the one description of the segment; the
// loader writes it and the join tool reads it.
//
// Layout. Every header word is an unsigned 64-bit integer in the machine's
// byte order:
//
//   offset            size                 content
//   0                 8                    rec_cnt: record slots
//   8                 8                    rec_size: bytes per slot
//   16                8                    field_cnt: fields per record
//   24                8 x field_cnt        each field's offset in a slot,
//                                          in layout order: 0, w0, w0+w1...
//   24 + 8 x field_cnt  rec_size x rec_cnt  the slots, in the order read
//
// Field i of slot r holds the value's bytes and a NUL, then zeros to the
// end of its width. A width is the field's longest value plus 1, so every
// width is at least 1 and the offsets strictly increase below rec_size.
// Values are text: a value holding a NUL byte is cut at it.
//
// Keys and modes. The key is given as hexadecimal text. The loader creates
// the segment exclusively with mode 0640, fills it, then sets mode 0440; a
// segment with a write bit is therefore one whose load has not ended (or a
// foreign one), and the join tool refuses it. No program removes a table
// that it did not create.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace smtable {

// The header's three leading words, then field_cnt offset words.
constexpr uint64_t smtable_header_words = 3;
constexpr size_t smtable_word_size = sizeof(uint64_t);

typedef struct smtable_header {
  uint64_t rec_cnt;
  uint64_t rec_size;
  uint64_t field_cnt;
  // uint64_t field_offset[field_cnt] follows
} smtable_header_t;

// The mode of a table being filled, and of a finished one.
constexpr unsigned smtable_fill_mode = 0640;
constexpr unsigned smtable_table_mode = 0440;

// The bytes of a table of rec_cnt slots of rec_size bytes and field_cnt
// fields: (field_cnt + 3) x 8 + rec_size x rec_cnt. false when that does
// not fit in a size_t.
bool smtable_size(uint64_t field_cnt, uint64_t rec_size, uint64_t rec_cnt,
                  size_t *size);

// Converts a key text: hexadecimal as strtol reads it in base 16 (blanks
// and a sign first, an optional 0x), all of it. Refused: no digits,
// anything left over, a value out of long's range, 0 (which would make a
// private segment that no other program can find) and values outside
// -0x80000000..0xFFFFFFFF, which the 32-bit key type cannot hold. 0 with
// *key set, or -1 without a message.
int smtable_key(key_t *key, const char *key_text);

// What smtable_check found wrong with a segment, in the order it checks.
typedef enum smtable_fault {
  Smtable_sound = 0,
  Smtable_writable = 1,      // a write bit in the mode
  Smtable_too_small = 2,     // smaller than the three header words
  Smtable_field_count = 3,   // the header's field count is not the layout's
  Smtable_size_mismatch = 4, // the size is not the one the header describes
  Smtable_bad_offset = 5,    // offsets not strictly increasing below rec_size
  Smtable_unterminated = 6,  // a value without a NUL inside its width
} smtable_fault_t;

// The header's values and, for a fault, where it lies.
typedef struct smtable_verdict {
  smtable_fault_t fault;
  uint64_t rec_cnt;
  uint64_t rec_size;
  uint64_t field_cnt;
  uint64_t record; // Smtable_unterminated: the slot
  uint64_t field;  // Smtable_bad_offset, Smtable_unterminated: the field
} smtable_verdict_t;

// Checks a segment of size bytes at segment (8-byte aligned), with mode
// its permission bits, against a layout of field_cnt fields, so that a
// reader that trusts what it accepts reads nothing outside the segment
// and no value without its NUL. Every slot is read once.
smtable_verdict_t smtable_check(const void *segment, size_t size, unsigned mode,
                                uint64_t field_cnt);

// The strcmp order of two slots' keys, key field by key field, field k
// at key_offset[k] in each slot: below 0 when lhs_slot's key is lower, 0
// when equal. A joined table must have no slot whose key is lower than
// the slot's before it: it is searched by halving.
int smtable_compare_keys(const char *lhs_slot, const char *rhs_slot,
                         const uint64_t *key_offset, unsigned short key_cnt);

// The header's offset words and the first slot of a checked segment.
inline const uint64_t *smtable_offsets(const void *segment) {
  return static_cast<const uint64_t *>(segment) + smtable_header_words;
}
inline const char *smtable_data(const void *segment, uint64_t field_cnt) {
  return static_cast<const char *>(segment) +
         (smtable_header_words + field_cnt) * smtable_word_size;
}

} // namespace smtable
