// The shared-memory table's size with its overflow checks, the key text,
// and the checks of a segment's mode, size and bytes before a reader
// trusts it.
#include "smtable.h"
#include "smtable_testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>

using namespace smtable;

using smtable_test::Image;
using smtable_test::make_image;

TEST(SmtableSize, IsHeaderPlusSlotsAndRefusesOverflow) {
  size_t size = 0;
  // (3 + 3) x 8 header bytes plus 10 x 4 slot bytes gives 88.
  ASSERT_TRUE(smtable_size(3, 10, 4, &size));
  EXPECT_EQ(size, 6u * 8 + 40);
  // With no slots only the header is left: (2 + 3) x 8 = 40.
  ASSERT_TRUE(smtable_size(2, 2, 0, &size));
  EXPECT_EQ(size, 40u);
  // rec_size x rec_cnt overflows.
  EXPECT_FALSE(smtable_size(1, UINT64_MAX / 2, 3, &size));
  // field_cnt + 3 overflows.
  EXPECT_FALSE(smtable_size(UINT64_MAX - 2, 1, 1, &size));
  // (field_cnt + 3) x 8 overflows, even with no slots.
  EXPECT_FALSE(smtable_size(UINT64_MAX / 8, 0, 0, &size));
  // The header is 32 bytes here, so UINT64_MAX - 31 slot bytes put the total one past UINT64_MAX,
  // while one byte fewer fits exactly.
  EXPECT_FALSE(smtable_size(1, 1, UINT64_MAX - 31, &size));
  EXPECT_TRUE(smtable_size(1, 1, UINT64_MAX - 32, &size));
}

TEST(SmtableKey, ConvertsHexTextInTheKeyRange) {
  struct Case {
    const char *text;
    bool ok;
    key_t key;
  };
  const Case cases[] = {
      {"1A2B", true, 0x1A2B},
      {"0x1a2b", true, 0x1A2B},
      {"  +7f", true, 0x7F},
      {"-1", true, -1},
      {"FFFFFFFF", true, -1},
      {"80000000", true, INT32_MIN},
      {"-80000000", true, INT32_MIN},
      {"7FFFFFFF", true, INT32_MAX},
      {"", false, 0},
      {"zz", false, 0},
      {"12g", false, 0},
      {"0x", false, 0},
      {"1A2B ", false, 0},
      {"0", false, 0}, // a private segment nobody could find
      {"-0", false, 0},
      {"100000000", false, 0}, // would name the table ABCDEF01's neighbour
      {"1ABCDEF01", false, 0},
      {"-80000001", false, 0},
      {"8000000000000000", false, 0}, // out of long's range
      {"-8000000000000001", false, 0},
  };
  // Texts from 80000000 to FFFFFFFF become negative keys through the 32-bit cast, so FFFFFFFF and
  // -1 name the same key; -0 is refused because its value is 0.
  for (const Case &c : cases) {
    // key starts at a value no case expects, so a success must overwrite it.
    key_t key = 12345;
    EXPECT_EQ(smtable_key(&key, c.text), c.ok ? 0 : -1) << c.text;
    if (c.ok) {
      EXPECT_EQ(key, c.key) << c.text;
    }
  }
}

namespace {

// A sound table of three records of two fields: widths 3 and 4.
Image sound_image() {
  // ab, b and cc give width 3; xyz, the empty value and w give width 4; so each slot is 7 bytes
  // and follows five header words.
  return make_image({{"ab", "xyz"}, {"b", ""}, {"cc", "w"}}, 2);
}

} // namespace

TEST(SmtableCheck, AcceptsWhatTheLoaderWrites) {
  Image image = sound_image();
  const smtable_verdict_t v = smtable_check(image.data(), image.size, 0440, 2);
  EXPECT_EQ(v.fault, Smtable_sound);
  EXPECT_EQ(v.rec_cnt, 3u);
  EXPECT_EQ(v.rec_size, 7u);
  // An empty table, and the owner's read bit alone.
  Image empty = make_image({}, 4);
  // Four fields and no rows: seven header words and nothing else.
  EXPECT_EQ(empty.size, 7u * 8);
  // 0400 has no write bit, so this mode passes.
  EXPECT_EQ(smtable_check(empty.data(), empty.size, 0400, 4).fault,
            Smtable_sound);
}

TEST(SmtableCheck, RefusesEachFaultInOrder) {
  struct Case {
    const char *what;
    std::function<void(Image &)> damage;
    unsigned mode;
    uint64_t layout_fields;
    smtable_fault_t fault;
    uint64_t record, field;
  };
  // Each case damages a fresh sound image. Words 3 and 4 are the offsets of fields 0 and 1 (0 and
  // 3), and slot r begins at byte 40 + 7r, so byte 49 ends field 0 of slot 1 and byte 60 ends slot
  // 2.
  const Case cases[] = {
      {"loading", [](Image &) {}, 0640, 2, Smtable_writable, 0, 0},
      {"group write bit", [](Image &) {}, 0460, 2, Smtable_writable, 0, 0},
      {"other write bit", [](Image &) {}, 0442, 2, Smtable_writable, 0, 0},
      {"no header", [](Image &i) { i.size = 23; }, 0440, 2, Smtable_too_small,
       0, 0},
      {"write bit first", [](Image &i) { i.size = 3; }, 0600, 2,
       Smtable_writable, 0, 0},
      {"another layout", [](Image &) {}, 0440, 3, Smtable_field_count, 0, 0},
      {"one byte more", [](Image &i) { i.size++; }, 0440, 2,
       Smtable_size_mismatch, 0, 0},
      {"one record less", [](Image &i) { i.size -= 7; }, 0440, 2,
       Smtable_size_mismatch, 0, 0},
      {"huge record count", [](Image &i) { i.set_word(0, UINT64_MAX / 7 + 2); },
       0440, 2, Smtable_size_mismatch, 0, 0},
      {"huge field count", [](Image &i) { i.set_word(2, UINT64_MAX / 8); },
       0440, UINT64_MAX / 8, Smtable_size_mismatch, 0, 0},
      {"record count wrapping to the size",
       [](Image &i) {
         // 7 x (2^64 / 7 rounded up) wraps to a few bytes past 2^64.
         i.set_word(0, 0x2492492492492493ULL);
       },
       0440, 2, Smtable_size_mismatch, 0, 0},
      {"offsets equal", [](Image &i) { i.set_word(4, 0); }, 0440, 2,
       Smtable_bad_offset, 0, 1},
      {"offset past the slot", [](Image &i) { i.set_word(4, 7); }, 0440, 2,
       Smtable_bad_offset, 0, 1},
      {"offsets backwards",
       [](Image &i) {
         // Field 0 at 4 is still below rec_size 7, so field 1's offset of 3 is the first one not
         // above the offset before it.
         i.set_word(3, 4);
         i.set_word(4, 3);
       },
       0440, 2, Smtable_bad_offset, 0, 1},
      {"first value unterminated",
       [](Image &i) { i.bytes()[5 * 8 + 7 + 2] = 'x'; }, 0440, 2,
       Smtable_unterminated, 1, 0},
      {"last value unterminated",
       [](Image &i) { i.bytes()[5 * 8 + 3 * 7 - 1] = 'x'; }, 0440, 2,
       Smtable_unterminated, 2, 1},
  };
  for (const Case &c : cases) {
    Image image = sound_image();
    c.damage(image);
    const smtable_verdict_t v =
        smtable_check(image.data(), image.size, c.mode, c.layout_fields);
    EXPECT_EQ(v.fault, c.fault) << c.what;
    EXPECT_EQ(v.record, c.record) << c.what;
    EXPECT_EQ(v.field, c.field) << c.what;
  }
}

TEST(SmtableCheck, ReadsNoSlotsOfATableWithoutFields) {
  // 2^59 slots of 0 bytes fit in the header's 24 bytes: nothing to check,
  // and no loop over them.
  Image image = make_image({}, 0);
  // rec_size is 0, so the size check holds for any record count.
  image.set_word(0, uint64_t{1} << 59);
  EXPECT_EQ(smtable_check(image.data(), image.size, 0440, 0).fault,
            Smtable_sound);
}
