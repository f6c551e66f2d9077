// Tests of the four array sorts (one order for every element size,
// stability, equal elements, work-space failure, traces) and the binary
// searches.
#include "util/sorts.h"

#include "util/msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

// An element of Size bytes: a key that the comparators look at and an id
// that tells equal elements apart. The sizes below take both the
// fixed-size copies (8, 16) and the generic one (12, 24).
template <size_t Size> struct Elem {
  int key;
  int id;
  char pad[Size - 2 * sizeof(int)];
};
template <> struct Elem<8> {
  int key;
  int id;
};

int by_key(const void *a, const void *b) {
  const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}
// The extreme values a comparator may return; turning them around must
// not overflow.
int by_key_extreme(const void *a, const void *b) {
  const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? INT_MIN : x > y ? INT_MAX : 0;
}

struct Sort {
  const char *name;
  int (*fn)(void *, size_t, size_t, sort_cmp_t);
};
const Sort sorts[] = {{"insertion", insertion_sort},
                      {"shell", shell_sort},
                      {"heap", heap_sort},
                      {"merge", merge_sort}};

// Sorts keys (ids by position) as Size-byte elements; the ids in the order
// the sort leaves them.
template <size_t Size>
std::vector<int> ids_after(const Sort &s, const std::vector<int> &keys,
                           sort_cmp_t cmp = by_key) {
  std::vector<Elem<Size>> v(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    v[i].key = keys[i];
    v[i].id = int(i);
  }
  EXPECT_EQ(s.fn(v.data(), v.size(), Size, cmp), 0) << s.name;
  std::vector<int> ids;
  for (const auto &e : v)
    ids.push_back(e.id);
  return ids;
}

std::vector<int> random_keys(size_t n, int range, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(0, range - 1);
  std::vector<int> keys(n);
  for (int &k : keys)
    k = d(gen);
  return keys;
}

TEST(Sorts, SortAndEveryElementSizeGivesTheSameOrder) {
  const size_t counts[] = {2,  3,  15, 16, 17,  31,  32,   33,  47,
                           48, 49, 64, 65, 100, 257, 1000, 4099};
  for (const Sort &s : sorts)
    for (size_t n : counts)
      for (int range : {3, 1 << 20}) { // many ties, and almost none
        const std::vector<int> keys = random_keys(n, range, unsigned(n));
        const std::vector<int> ids = ids_after<8>(s, keys);
        std::vector<int> seen(ids);
        std::sort(seen.begin(), seen.end());
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(seen[i], int(i)) << s.name << " lost an element, n=" << n;
          if (i > 0) {
            ASSERT_LE(keys[ids[i - 1]], keys[ids[i]])
                << s.name << " n=" << n << " at " << i;
          }
        }
        EXPECT_EQ(ids_after<12>(s, keys), ids) << s.name << " n=" << n;
        EXPECT_EQ(ids_after<16>(s, keys), ids) << s.name << " n=" << n;
        EXPECT_EQ(ids_after<24>(s, keys), ids) << s.name << " n=" << n;
        EXPECT_EQ(ids_after<8>(s, keys, by_key_extreme), ids)
            << s.name << " n=" << n;
      }
}

TEST(Sorts, InsertionSortIsStable) {
  const std::vector<int> keys = random_keys(500, 5, 42);
  std::vector<int> want(keys.size());
  for (size_t i = 0; i < want.size(); ++i)
    want[i] = int(i);
  std::stable_sort(want.begin(), want.end(),
                   [&](int a, int b) { return keys[a] < keys[b]; });
  EXPECT_EQ(ids_after<8>(sorts[0], keys), want);
}

TEST(Sorts, OrderOfEqualElements) {
  std::vector<int> forty(40, 0), merged;
  for (int i = 0; i <= 15; ++i)
    merged.push_back(i);
  for (int i = 39; i >= 24; --i)
    merged.push_back(i);
  for (int i = 16; i <= 23; ++i)
    merged.push_back(i);
  const struct {
    const Sort &sort;
    std::vector<int> keys, ids;
  } cases[] = {
      {sorts[2], {0, 0, 0}, {2, 0, 1}},
      {sorts[3], forty, merged},
      // Keys 1 0 1 0 (ids a b c d): each sort has its own result.
      {sorts[0], {1, 0, 1, 0}, {1, 3, 0, 2}},
      {sorts[1], {1, 0, 1, 0}, {3, 1, 2, 0}}, // the gap-3 pass swaps a, d
      {sorts[2], {1, 0, 1, 0}, {1, 3, 0, 2}},
      {sorts[3], {1, 0, 1, 0}, {1, 3, 0, 2}}, // 16 or fewer: insertion
  };
  for (const auto &c : cases)
    EXPECT_EQ(ids_after<8>(c.sort, c.keys), c.ids) << c.sort.name;
}

TEST(Sorts, MergeOfSeventeenIsOnePassOverSixteenAndOne) {
  // The last element is below all: read from the right end, it is merged
  // first, and the first sixteen follow in their stable order.
  std::vector<int> keys = random_keys(16, 4, 7);
  for (int &k : keys)
    k += 1;
  keys.push_back(0);
  std::vector<int> want = ids_after<8>(sorts[0], keys);
  EXPECT_EQ(ids_after<8>(sorts[3], keys), want);
  EXPECT_EQ(want.front(), 16);
}

TEST(Sorts, TooFewElementsAndZeroSize) {
  int a[2] = {2, 1};
  for (const Sort &s : sorts) {
    EXPECT_EQ(s.fn(a, 0, sizeof(int), by_key), 0) << s.name;
    EXPECT_EQ(s.fn(a, 1, sizeof(int), by_key), 0) << s.name;
    EXPECT_EQ(s.fn(a, 2, 0, by_key), -1) << s.name;
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[1], 1);
  }
}

TEST(Sorts, MergeWorkSpaceFailureIsReportedAndLeavesArray) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer allocator aborts on impossible sizes";
#else
  std::int64_t a[2] = {2, 1};
  int rc = 0;
  testing::internal::CaptureStderr();
  rc = merge_sort(a, SIZE_MAX / 16, sizeof a[0], by_key);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(a[0], 2);
  EXPECT_TRUE(
      std::regex_search(err, std::regex(" \\(65\\): malloc\\(\\) failed\n")))
      << err;
#endif
}

TEST(Sorts, TraceDumpsArgumentsAsUnsigned) {
  int a[3] = {3, 1, 2};
  debug_flag = 1;
  testing::internal::CaptureStderr();
  insertion_sort(a, 3, sizeof(int), by_key);
  heap_sort(a, 1, sizeof(int), by_key);
  const std::string err = testing::internal::GetCapturedStderr();
  debug_flag = 0;
  const std::string p = "0x[0-9a-f]+", t = "[0-9/]{8} [0-9:]{8}";
  EXPECT_TRUE(std::regex_match(
      err,
      std::regex("insertion_sort\\( " + p + ", 3, 4, " + p + " \\)\n" +
                 "insertion_sort\\(\\) started at " + t + "\n" +
                 "internal_insertion_sort\\( " + p + ", 3, 4, " + p + ", " + p +
                 " \\)\n" + "internal_insertion_sort\\(\\) started at " + t +
                 "\n" + "End internal_insertion_sort\\(\\) returning void at " +
                 t + "\n" + "End insertion_sort\\(\\) returning 0 at " + t +
                 "\n" + "heap_sort\\( " + p + ", 1, 4, " + p + " \\)\n" +
                 "heap_sort\\(\\) started at " + t + "\n" +
                 "Not enough elements to sort.\n" +
                 "End heap_sort\\(\\) returning 0 at " + t + "\n")))
      << err;
  EXPECT_EQ(a[0], 1);
}

TEST(Nubsearch, FirstOfARunThenEachNext) {
  const int a[] = {1, 2, 2, 2, 3};
  const int key = 2;
  const int *first =
      static_cast<const int *>(nubsearch(&key, a, 5, sizeof(int), by_key));
  ASSERT_EQ(first, &a[1]);
  const int *next = static_cast<const int *>(
      nubsearch_next(first, a, 5, sizeof(int), by_key));
  EXPECT_EQ(next, &a[2]);
  next =
      static_cast<const int *>(nubsearch_next(next, a, 5, sizeof(int), by_key));
  EXPECT_EQ(next, &a[3]);
  EXPECT_EQ(nubsearch_next(next, a, 5, sizeof(int), by_key), nullptr);
  EXPECT_EQ(nubsearch_next(&a[4], a, 5, sizeof(int), by_key), nullptr);
  const int absent = 4;
  EXPECT_EQ(nubsearch(&absent, a, 5, sizeof(int), by_key), nullptr);
  EXPECT_EQ(nubsearch(&absent, a, 0, sizeof(int), by_key), nullptr);

  // However far into a long run bsearch lands, the run's start is found.
  const std::vector<int> same(101, 2);
  EXPECT_EQ(nubsearch(&key, same.data(), same.size(), sizeof(int), by_key),
            same.data());
}

TEST(Psearch, EqualElseGreatestBelowElseFirst) {
  const int a[] = {10, 20, 30};
  const struct {
    int key, want;
  } cases[] = {{25, 20}, {5, 10}, {35, 30}, {20, 20}, {10, 10}, {30, 30}};
  for (const auto &c : cases)
    EXPECT_EQ(
        *static_cast<const int *>(psearch(&c.key, a, 3, sizeof(int), by_key)),
        c.want)
        << c.key;

  // Every key against every table size up to 40 (even values 0, 2, ...).
  for (int n = 1; n <= 40; ++n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
      v[i] = 2 * i;
    for (int key = -1; key <= 2 * n; ++key) {
      const int want = key < 0 ? 0 : std::min(key, 2 * n - 2) / 2 * 2;
      EXPECT_EQ(*static_cast<const int *>(
                    psearch(&key, v.data(), v.size(), sizeof(int), by_key)),
                want)
          << "n=" << n << " key=" << key;
    }
  }
}

} // namespace
