// Joining against a shared-memory table: the search for an input key's
// matching slots (the quick search and the traced one of debug runs), the
// copy of a slot's values to the output, and attaching real segments,
// damaged, still loading or sound.
#include "recjoin.h"
#include "smtable_testutil.h"
#include "util/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace recjoin;

using smtable_test::Image;
using smtable_test::make_image;
using smtable_test::Rows;

namespace {

// Releases what view_shared_memory allocated.
void release_view(shm_t *shm) {
  // key[0] is freed on its own before the key array, and only when key is set and there is at
  // least one slot; key_offset and search_key are freed in every case.
  if (shm->key != nullptr && shm->rec_cnt > 0)
    std::free(shm->key[0]);
  std::free(shm->key);
  std::free(shm->key_offset);
  std::free(shm->search_key);
}

// An attached view of an image, with input key binds to search with.
struct View {
  Image image;
  shm_t shm{};
  std::vector<char *> values;
  std::vector<size_t> lengths;
  // binds[k] points at values[k] and lengths[k]. The constructor sizes these vectors once and they
  // never grow, so those addresses stay valid for the View's life.
  std::vector<qelta_bind_t> binds;
  std::vector<qelta_bind_t *> bind_ptrs;
  std::vector<std::string> input;

  View(const Rows &rows, size_t field_cnt, std::vector<unsigned short> keys)
      : image(make_image(rows, field_cnt)), values(keys.size()),
        lengths(keys.size()), binds(keys.size()), input(keys.size()) {
    // shm starts zeroed from its initializer and gets the layout's field count before the view is
    // made.
    shm.field_cnt = field_cnt;
    EXPECT_EQ(view_shared_memory(&shm, image.data(), keys.data(),
                                 static_cast<unsigned short>(keys.size())),
              0);
    for (size_t k = 0; k < keys.size(); k++) {
      binds[k] = {"key", &values[k], &lengths[k]};
      bind_ptrs.push_back(&binds[k]);
    }
  }
  // The table's bytes stay in image; only what the view allocated is released here.
  ~View() { release_view(&shm); }

  // Searches for the key values; the count of matches.
  unsigned long search(const std::vector<std::string> &key) {
    for (size_t k = 0; k < key.size(); k++) {
      // The key is copied into input so that values[k] points at storage the View owns, not at the
      // caller's vector.
      input[k] = key[k];
      values[k] = input[k].data();
      lengths[k] = input[k].size();
    }
    // The preset is not 0, so a search that leaves count untouched cannot pass as one that found
    // nothing.
    unsigned long count = 99;
    get_shm_join_records(&shm, &count, bind_ptrs.data(),
                         static_cast<unsigned short>(key.size()));
    return count;
  }
};

// The first slot of rows whose key columns equal key, and the run of equal
// slots from it, by looking at every slot.
std::pair<unsigned long, unsigned long>
scan(const Rows &rows, const std::vector<unsigned short> &cols,
     const std::vector<std::string> &key) {
  auto equal = [&](size_t r) {
    for (size_t k = 0; k < cols.size(); k++)
      if (rows[r][cols[k]] != key[k])
        return false;
    return true;
  };
  // Slots are sorted by key, so equal keys lie together: the first equal slot starts the run, and
  // the loop counts forward until a key differs or the rows end.
  for (size_t r = 0; r < rows.size(); r++)
    if (equal(r)) {
      unsigned long n = 0;
      while (r + n < rows.size() && equal(r + n))
        n++;
      return {r, n};
    }
  // A miss gives first 0 and count 0, which is what the tests expect match_ndx to hold after a
  // miss.
  return {0, 0};
}

} // namespace

TEST(ShmSearch, FindsTheFirstMatchAndCountsTheRun) {
  const Rows rows = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"c", "4"},
                     {"d", "5"}, {"d", "6"}, {"d", "7"}, {"f", "8"}};
  View view(rows, 2, {0});
  struct Case {
    const char *key;
    unsigned long first, count;
  };
  // Forwards, backwards, repeated, below and above every slot, between.
  const Case cases[] = {{"d", 4, 3}, {"d", 4, 3}, {"a", 0, 1}, {"c", 2, 2},
                        {"e", 0, 0}, {"f", 7, 1}, {"0", 0, 0}, {"g", 0, 0},
                        {"b", 1, 1}, {"", 0, 0},  {"f", 7, 1}, {"a", 0, 1}};
  // Every case searches the same view after the case before it, so a result must not depend on
  // where the last search stopped. For example, d gives first 4 and count 3 (slots 4 to 6), and e,
  // between d and f, gives 0 and 0.
  for (const Case &c : cases) {
    EXPECT_EQ(view.search({c.key}), c.count) << c.key;
    EXPECT_EQ(view.shm.match_ndx, c.first) << c.key;
  }
}

TEST(ShmSearch, AgreesWithAScanOfEverySlot) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round++) {
    // Sorted slots of two key fields with runs of equal keys.
    const size_t n = rng() % 60;
    std::vector<std::pair<std::string, std::string>> keys;
    for (size_t i = 0; i < n; i++)
      keys.emplace_back(std::string(1, static_cast<char>('a' + rng() % 6)),
                        std::to_string(rng() % 3));
    // Sorting the (letter, digit) pairs puts the slots in the order of key columns 2 then 0, the
    // order the halving search needs.
    std::sort(keys.begin(), keys.end());
    Rows rows;
    for (size_t i = 0; i < n; i++)
      rows.push_back({keys[i].second, std::to_string(i), keys[i].first});
    const std::vector<unsigned short> cols = {2, 0};
    View view(rows, 3, cols);
    for (int q = 0; q < 50; q++) {
      // Letters up to g and digits up to 3 also give keys above every slot and keys that fall
      // between runs.
      const std::vector<std::string> key = {
          std::string(1, static_cast<char>('a' + rng() % 7)),
          std::to_string(rng() % 4)};
      const auto [first, count] = scan(rows, cols, key);
      ASSERT_EQ(view.search(key), count) << round << " " << q;
      ASSERT_EQ(view.shm.match_ndx, first) << round << " " << q;
    }
  }
}

TEST(ShmSearch, DebugRunsUseTheTracedSearchWithTheSameResult) {
  unsigned long count = 0;
  std::string err = stderr_of([&] {
    // Set before the View is built, since the key vectors checked below exist only in a debug run;
    // cleared again before the lambda ends.
    debug_flag = 1;
    View view({{"a"}, {"b"}, {"b"}, {"c"}}, 1, {0});
    ASSERT_NE(view.shm.key, nullptr);
    // key[3][0] is slot 3's first key field, the c of the fourth row.
    EXPECT_STREQ(view.shm.key[3][0], "c");
    count = view.search({"b"});
    EXPECT_EQ(view.shm.match_ndx, 1u);
    debug_flag = 0;
  });
  EXPECT_EQ(count, 2u);
  // b matches slots 1 and 2, so the trace reports 2 records.
  EXPECT_NE(err.find("2 records matched\n"), std::string::npos) << err;
  EXPECT_NE(err.find("nubsearch_next"), std::string::npos) << err;
}

TEST(ShmSearch, EmptyTableMatchesNothing) {
  // No rows and two fields: the table is only its five header words.
  View view({}, 2, {1});
  EXPECT_EQ(view.search({"x"}), 0u);
  EXPECT_EQ(view.shm.match_ndx, 0u);
}

TEST(ShmCopy, PointsAtTheSlotWithFullLengths) {
  View view({{"k1", "long value", ""}, {"k2", "v", "zz"}}, 3, {0});
  std::vector<char *> values(2);
  // Lengths start at 77 so that each check sees a length the copy wrote.
  std::vector<size_t> lengths(2, 77);
  qelta_bind_t out[2] = {{"a", &values[0], &lengths[0]},
                         {"b", &values[1], &lengths[1]}};
  qelta_bind_t *out_ptrs[2] = {&out[0], &out[1]};
  const unsigned short cols[2] = {2, 1};
  // cols {2, 1} sends slot 1's field 2 (zz) to the first bind and its field 1 (v) to the second.
  copy_shm_record_to_bind(out_ptrs, 1, &view.shm, cols, 2);
  EXPECT_EQ(std::string(values[0], lengths[0]), "zz");
  EXPECT_EQ(std::string(values[1], lengths[1]), "v");
  copy_shm_record_to_bind(out_ptrs, 0, &view.shm, cols, 2);
  // Slot 0's field 2 is empty, so its length is 0: lengths are the value's own length, not the
  // field's width.
  EXPECT_EQ(lengths[0], 0u);
  EXPECT_EQ(std::string(values[1], lengths[1]), "long value");
  // A call with no columns is made with null binds and null columns.
  copy_shm_record_to_bind(nullptr, 0, &view.shm, nullptr, 0);
}

TEST(ShmAttach, RefusesMissingLoadingAndForeignSegments) {
  const unsigned short key_ndx[1] = {0};
  // private_key removes any segment left under this key, so the first attach finds none.
  const key_t key = smtable_test::private_key(0);
  const std::string text = smtable_test::key_text(key);
  shm_t shm{};
  shm.field_cnt = 2;
  std::string err = stderr_of([&] {
    EXPECT_EQ(attach_shared_memory(&shm, text.c_str(), key_ndx, 1), -1);
  });
  EXPECT_NE(masked(err).find("(65): shmget() failed\n"), std::string::npos);
  EXPECT_NE(
      err.find("(66): Failed to find shared memory segment [" + text + "].\n"),
      std::string::npos)
      << err;

  struct Case {
    Image image;
    unsigned mode;
    std::string message;
  };
  // One row of two one-byte values gives widths 2 and 2 after a 40-byte header, so byte 41 is the
  // last byte of field 0 in the first slot; the expected text counts record and field from 1.
  Image torn = make_image({{"a", "b"}}, 2);
  torn.bytes()[5 * 8 + 1] = 'x';
  // Mode 0640 is the loader's fill mode and is refused as an unfinished load; the second image is
  // sound but has three fields against the two in shm.field_cnt.
  const Case cases[] = {
      {make_image({{"a", "b"}}, 2), 0640,
       "(84): Shared memory segment [" + text +
           "] has mode 0640: a loaded table is read-only, so its load has "
           "not ended or it is no table.\n"},
      {make_image({{"a", "b", "c"}}, 3), 0440,
       "(96): Field count from qelta config [2] does not match shared "
       "memory field count [3].\n"},
      {torn, 0440,
       "(117): Shared memory segment [" + text +
           "] record 1 field 1 has no terminating NUL inside its width.\n"},
  };
  for (const Case &c : cases) {
    smtable_test::Segment segment(key, c.image, c.mode);
    ASSERT_TRUE(segment.made());
    // shm is reset in each case so that nothing from the last attempt carries over.
    shm = shm_t{};
    shm.field_cnt = 2;
    err = stderr_of([&] {
      EXPECT_EQ(attach_shared_memory(&shm, text.c_str(), key_ndx, 1), -1);
    });
    EXPECT_EQ(err, c.message);
  }
}

TEST(ShmAttach, AttachesASoundTableReadOnly) {
  const key_t key = smtable_test::private_key(1);
  // The key conversion accepts an optional 0x prefix.
  const std::string text = "0x" + smtable_test::key_text(key);
  smtable_test::Segment segment(key, make_image({{"a", "1"}, {"b", "2"}}, 2),
                                0440);
  ASSERT_TRUE(segment.made());
  shm_t shm{};
  shm.field_cnt = 2;
  const unsigned short key_ndx[1] = {1};
  ASSERT_EQ(attach_shared_memory(&shm, text.c_str(), key_ndx, 1), 0);
  EXPECT_EQ(shm.rec_cnt, 2u);
  // One-byte values plus their NULs give widths 2 and 2, so a slot is 4 bytes; key field 1 starts
  // at offset 2, so slot 1 plus 2 holds the value 2.
  EXPECT_EQ(shm.rec_size, 4u);
  EXPECT_EQ(shm.key, nullptr); // key vectors only for the traced search
  EXPECT_EQ(shm.key_offset[0], 2u);
  EXPECT_STREQ(shm.data + shm.rec_size + shm.key_offset[0], "2");
  EXPECT_EQ(shm.field_offset_tbl[1], 2u);
  // field_offset_tbl lies 24 bytes (the three header words) past the attached address, so
  // subtracting 24 gives the address to detach.
  shmdt(reinterpret_cast<const char *>(shm.field_offset_tbl) - 24);
  release_view(&shm);
}

TEST(ShmAttach, RefusesKeyTextsThatNameNoTable) {
  const unsigned short key_ndx[1] = {0};
  // zz has no hex digits, 0 would be a private key, 1ABCDEF01 is above 0xFFFFFFFF and
  // 8000000000000000 is outside long's range; all four give the same message.
  for (const char *text : {"zz", "0", "1ABCDEF01", "8000000000000000"}) {
    shm_t shm{};
    shm.field_cnt = 1;
    const std::string err = stderr_of(
        [&] { EXPECT_EQ(attach_shared_memory(&shm, text, key_ndx, 1), -1); });
    EXPECT_EQ(err, std::string("(56): strtol() failed to convert hex value [") +
                       text + "] to an integer.\n");
  }
}
