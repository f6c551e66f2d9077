// Tests of the helpers for several record files: field maps between
// layouts, key tables by name, key comparison of two records, and the
// growing record table.
#include "recfile/qelta_int.h"
#include "recfile/testutil.h"
#include "util/msg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qelta_test::Layout;

// With debug output on, the map should match names regardless of case, and the debugf lines should
// report each match and the final count.
TEST(FieldMap, MapsTargetFieldsToSourceIndexes) {
  Layout to({"id", "name", "extra", "CITY"});
  Layout from({"city", "ID", "name"});
  unsigned short *map = nullptr;
  // debugf writes only while debug_flag is set; it is cleared again afterwards so later tests stay
  // quiet.
  debug_flag = 1;
  std::string err = stderr_of([&] {
    EXPECT_EQ(map_qelta_field_names(&map, to.q.bind, to.q.bind_cnt, from.q.bind,
                                    from.q.sorted_bind, from.q.bind_cnt),
              0);
  });
  debug_flag = 0;
  ASSERT_NE(map, nullptr);
  // id matches ID at 1, name matches name at 2, extra has no source (0xFFFF), and CITY matches
  // city at 0.
  EXPECT_EQ(std::vector<unsigned short>(map, map + 4),
            (std::vector<unsigned short>{1, 2, 0xFFFF, 0}));
  EXPECT_NE(err.find("[CITY] match\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Mapped 3 of 4 fields.\n"), std::string::npos) << err;
  std::free(map);
}

// "C" should find field c at position 2 and "a" should find field a at 0, both as an index and as
// a pointer into the same bind table.
TEST(KeyTables, KeysFoundInAnyCase) {
  Layout l({"a", "b", "c"});
  char k1[] = "C", k2[] = "a";
  char *keys[] = {k1, k2};
  unsigned short *ndx = nullptr;
  ASSERT_EQ(assign_field_offset(&ndx, keys, 2, l.q.bind, l.q.sorted_bind,
                                l.q.bind_cnt),
            0);
  EXPECT_EQ(ndx[0], 2);
  EXPECT_EQ(ndx[1], 0);
  std::free(ndx);
  qelta_bind_t **binds = nullptr;
  ASSERT_EQ(assign_field_bind(&binds, keys, 2, l.q.sorted_bind, l.q.bind_cnt),
            0);
  EXPECT_EQ(binds[0], &l.q.bind[2]);
  EXPECT_EQ(binds[1], &l.q.bind[0]);
  std::free(binds);
}

// Both lookups should stop at "b": stderr is compared whole, so no message may appear for "zz".
// The outputs should stay null.
TEST(KeyTables, MissingKeyStopsWithOutputLeftNull) {
  Layout l({"a", "c"});
  char k1[] = "a", k2[] = "b", k3[] = "zz";
  char *keys[] = {k1, k2, k3};
  unsigned short *ndx = nullptr;
  int rc = 0;
  EXPECT_EQ(stderr_of([&] {
              rc = assign_field_offset(&ndx, keys, 3, l.q.bind, l.q.sorted_bind,
                                       l.q.bind_cnt);
            }),
            "(60): Key field [b] was not defined as a Qelta field.\n");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(ndx, nullptr);
  qelta_bind_t **binds = nullptr;
  EXPECT_EQ(stderr_of([&] {
              rc = assign_field_bind(&binds, keys, 3, l.q.sorted_bind,
                                     l.q.bind_cnt);
            }),
            "(58): Key field [b] was not defined as a Qelta field.\n");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(binds, nullptr);
}

// Each case lists the key values of two records and the sign compare_bind must give. The cases
// cover prefixes, equal and empty values, earlier keys outranking later ones, bytes after a NUL,
// and a byte above 0x7F sorting after 'A'.
TEST(CompareBind, FirstDifferingKeyDecidesInByteOrder) {
  struct Case {
    std::vector<std::string> lhs, rhs;
    int sign;
  } cases[] = {
      {{"ab"}, {"abc"}, -1},
      {{"abc"}, {"ab"}, 1},
      {{"abc"}, {"abd"}, -1},
      {{"abc"}, {"abc"}, 0},
      {{""}, {""}, 0},
      {{"b", "a"}, {"a", "z"}, 1},
      {{"a", "b"}, {"a", "c"}, -1},
      {{std::string("a\0b", 3)}, {std::string("a\0c", 3)}, -1},
      {{"\xe9"}, {"A"}, 1},
  };
  for (const Case &c : cases) {
    unsigned short n = static_cast<unsigned short>(c.lhs.size());
    std::vector<std::string> names;
    for (unsigned short i = 0; i < n; i++)
      names.push_back("k" + std::to_string(i));
    // Two layouts with the same key names hold the left and right values.
    Layout l(names), r(names);
    std::vector<const qelta_bind_t *> lk, rk;
    for (unsigned short i = 0; i < n; i++) {
      l.set(i, c.lhs[i]);
      r.set(i, c.rhs[i]);
      lk.push_back(&l.q.bind[i]);
      rk.push_back(&r.q.bind[i]);
    }
    int got = compare_bind(lk.data(), rk.data(), n);
    // Only the sign is promised, so the result is reduced to -1, 0 or 1 before it is compared.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.lhs[0] << " " << c.rhs[0];
  }
  // With zero keys the arrays are never read, and the records compare equal.
  const qelta_bind_t *none[1] = {};
  EXPECT_EQ(compare_bind(none, none, 0), 0);
}

// Growing one slot per call up to 100000 slots must keep every earlier pointer and size through
// each reallocation.
TEST(AllocRecord, SlotNExistsAndEarlierSlotsAreKept) {
  field_t **rec = nullptr;
  size_t *sizes = nullptr;
  ASSERT_EQ(alloc_record(&rec, &sizes, 0), 0);
  EXPECT_EQ(rec[0], nullptr);
  EXPECT_EQ(sizes[0], 0u);
  // Fill each slot as a tool does, then check that growing kept them.
  std::vector<field_t> marks(100000);
  for (unsigned long n = 0; n < marks.size(); n++) {
    ASSERT_EQ(alloc_record(&rec, &sizes, n), 0);
    ASSERT_EQ(rec[n], nullptr);
    ASSERT_EQ(sizes[n], 0u);
    rec[n] = &marks[n];
    sizes[n] = n;
  }
  for (unsigned long n = 0; n < marks.size(); n++) {
    ASSERT_EQ(rec[n], &marks[n]);
    ASSERT_EQ(sizes[n], n);
  }
  // The next slot after all of them (the sanitizer build checks the
  // write), the size table left as it was.
  ASSERT_EQ(alloc_record(&rec, nullptr, marks.size()), 0);
  EXPECT_EQ(rec[marks.size()], nullptr);
  EXPECT_EQ(rec[marks.size() - 1], &marks.back());
  std::free(rec);
  std::free(sizes);
}

// No allocation can hold ~0UL / 2 pointers. The call should fail with the message numbered 43 and
// leave rec null.
TEST(AllocRecord, ImpossibleSizeIsReported) {
  field_t **rec = nullptr;
  int rc = 0;
  std::string err =
      stderr_of([&] { rc = alloc_record(&rec, nullptr, ~0UL / 2); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("(43): realloc() failed\n"), std::string::npos) << err;
  EXPECT_EQ(rec, nullptr);
}

} // namespace
