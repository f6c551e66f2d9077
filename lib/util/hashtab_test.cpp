// Tests of the string hash keys (known values, NUL bytes, traces), the
// primes behind the table size, and the double-hashing table: storing,
// Brent's moves, deletion, the collision limit and growth.
#include "util/hashtab.h"

#include "util/msg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Strhkey, KnownValues) {
  struct Case {
    std::string text;
    unsigned long key;
  } cases[] = {
      {"", 0},
      {"a", 97},
      {"abc", 26499},
      {"abcdefgh", 144358056},
      {"\xff", 255},      // bytes count unsigned
      {"\x80\xff", 2303}, // 128 * 16 + 255
      // Bits 28-31 fold back on every step, but a carry out of bit 31
      // stays in the key and keeps shifting up.
      {"9lKKL7KKOa", 4294967377UL},
      {"9lKKL7KKOaz", 68719478154UL},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(strhkey(c.text.c_str()), c.key) << c.text;
    EXPECT_EQ(aschkey(c.text.data(), c.text.size(), 0), c.key) << c.text;
  }
}

TEST(Strhkey, AschkeyContinuesAndCountsNulBytes) {
  const char whole[] = "9lKKL7KKOaz";
  const unsigned long head = aschkey(whole, 4, 0);
  EXPECT_EQ(aschkey(whole + 4, std::strlen(whole) - 4, head), strhkey(whole));
  EXPECT_EQ(aschkey("a\0b", 3, 0), 24930UL); // (97 * 16 + 0) * 16 + 98
}

TEST(Strhkey, TraceLinesWithDebugFlag) {
  debug_flag = 1;
  testing::internal::CaptureStderr();
  aschkey("abX", 2, 0);
  strhkey("ab");
  const std::string err = testing::internal::GetCapturedStderr();
  debug_flag = 0;
  const std::string t = "[0-9/]{8} [0-9:]{8}";
  EXPECT_TRUE(
      std::regex_match(err, std::regex("aschkey\\( \\[ab\\], 2, 0 \\)\n"
                                       "aschkey\\(\\) started at " +
                                       t +
                                       "\n"
                                       "End aschkey\\(\\) returning 1650 at " +
                                       t +
                                       "\n"
                                       "strhkey\\( \\[ab\\] \\)\n"
                                       "strhkey\\(\\) started at " +
                                       t +
                                       "\n"
                                       "End strhkey\\(\\) returning 1650 at " +
                                       t + "\n")))
      << err;
}

TEST(Primes, IsPrimeAndWitness) {
  const unsigned long primes[] = {
      2, 3, 5, 7, 13, 31, 1021, 65537, 4294967291UL}; // largest below 2^32
  const unsigned long composites[] = {0,   1,    4,    9,    15,          25,
                                      561, 1105, 1729, 8911, 4294967295UL};
  for (unsigned long n : primes)
    EXPECT_EQ(is_prime(n, 0), 1) << n;
  for (unsigned long n : composites)
    EXPECT_EQ(is_prime(n, 10), 0) << n;
  // 2^560 mod 561 is 1 (a Carmichael number), but the squaring passes a
  // non-trivial square root of 1.
  EXPECT_EQ(prime_witness(2, 561), 1);
  EXPECT_EQ(prime_witness(2, 15), 1); // 2^14 mod 15 is 4
  EXPECT_EQ(prime_witness(3, 13), 0);
  EXPECT_EQ(prime_witness(1, 15), 0); // base 1 proves nothing
}

TEST(Primes, ApplyDeltaWraps) {
  EXPECT_EQ(apply_delta_ndx(2, 2, 5), 4UL);
  EXPECT_EQ(apply_delta_ndx(3, 2, 5), 0UL);
  EXPECT_EQ(apply_delta_ndx(4, 3, 5), 2UL);
}

TEST(DhCreate, BucketCountIsLargerTwinPrime) {
  const struct {
    unsigned long size, n;
  } cases[] = {{1, 5},     {2, 5},     {4, 7},      {6, 13},
               {8, 13},    {10, 13},   {20, 31},    {40, 43},
               {100, 103}, {200, 229}, {1000, 1021}};
  for (const auto &c : cases) {
    void *t = dhcreate(c.size, 10);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dhtotal_buckets(t), c.n) << c.size;
    EXPECT_EQ(dhused_buckets(t), 0UL);
    EXPECT_EQ(dhallowed_collisions(t), 10UL);
    std::free(t);
  }
  void *t = dhcreate(2, 0); // 0 allows every bucket
  EXPECT_EQ(dhallowed_collisions(t), 5UL);
  std::free(t);
}

TEST(DhCreate, RefusesTablesBeyondThePrimeTestRange) {
  EXPECT_EQ(dhcreate(1UL << 40, 10), nullptr);
  EXPECT_EQ(dherror(), 1);
}

// Elements whose key the test chooses, to place them exactly.
struct Item {
  unsigned long key;
  int id;
};
unsigned long item_key(const void *p) {
  return static_cast<const Item *>(p)->key;
}
int item_cmp(const void *a, const void *b) {
  return static_cast<const Item *>(a)->id - static_cast<const Item *>(b)->id;
}

// The elements of a table by bucket, -1 for empty and -2 for deleted.
std::vector<int> layout(const void *t) {
  const void *table;
  unsigned long n;
  dhtable(t, &table, &n);
  const void *const *b = static_cast<const void *const *>(table);
  std::vector<int> ids;
  for (unsigned long i = 0; i < n; ++i)
    ids.push_back(dhbucket_used(b[i]) ? static_cast<const Item *>(b[i])->id
                  : b[i] == nullptr   ? -1
                                      : -2);
  return ids;
}

unsigned long str_key(const void *p) {
  return strhkey(static_cast<const char *>(p));
}
int str_cmp(const void *a, const void *b) {
  return std::strcmp(static_cast<const char *>(a),
                     static_cast<const char *>(b));
}

TEST(DhSearch, SameTextIsStoredOnce) {
  void *t = dhcreate(2, 10);
  char first[] = "same", second[] = "same";
  void *b1 = dhsearch(first, t, str_key, str_cmp);
  void *b2 = dhsearch(second, t, str_key, str_cmp);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b2, b1);
  EXPECT_EQ(*static_cast<void **>(b2), first);
  EXPECT_EQ(dhused_buckets(t), 1UL);
  EXPECT_EQ(dhfind(second, t, strhkey(second), str_cmp), b1);
  std::free(t);
}

// In 5 buckets, key 0 probes 0,1,2,... (step 1), key 3 starts at 3, and
// key 5 probes 0,3,1,... (step 3).
TEST(DhSearch, BrentMovesAnElementForwardToShortenThePath) {
  Item a{0, 1}, x{3, 2}, d{5, 3};
  void *t = dhcreate(2, 10);
  dhsearch(&a, t, item_key, item_cmp);
  dhsearch(&x, t, item_key, item_cmp);
  // d passes a and x and would land in bucket 1; a can step there on its
  // own sequence instead, and d takes a's bucket.
  void *b = dhsearch(&d, t, item_key, item_cmp);
  EXPECT_EQ(layout(t), (std::vector<int>{3, 1, -1, 2, -1}));
  EXPECT_EQ(b, dhfind(&d, t, 5, item_cmp));
  EXPECT_NE(dhfind(&a, t, 0, item_cmp), nullptr);
  EXPECT_EQ(dhused_buckets(t), 3UL);
  std::free(t);
}

TEST(DhSearch, NoRoomWithinAllowedCollisionsIsError2) {
  Item a{0, 1}, x{3, 2}, d{5, 3};
  void *t = dhcreate(2, 1);
  dhsearch(&a, t, item_key, item_cmp);
  dhsearch(&x, t, item_key, item_cmp);
  // Two occupied buckets to pass with one allowed, and none can move.
  EXPECT_EQ(dhsearch(&d, t, item_key, item_cmp), nullptr);
  EXPECT_EQ(dherror(), 2);
  EXPECT_EQ(layout(t), (std::vector<int>{1, -1, -1, 2, -1}));
  std::free(t);
}

TEST(DhDelete, DeletedIsPassedByFindAndReusedWithinAllowedProbes) {
  Item e[4] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
  void *t = dhcreate(2, 1);
  dhsearch(&e[0], t, item_key, item_cmp);
  dhsearch(&e[1], t, item_key, item_cmp);
  EXPECT_EQ(dhdelete(&e[0], t, 0, item_cmp), &e[0]);
  EXPECT_EQ(dhdelete(&e[0], t, 0, item_cmp), nullptr);
  EXPECT_EQ(dhfind(&e[0], t, 0, item_cmp), nullptr);
  EXPECT_NE(dhfind(&e[1], t, 0, item_cmp), nullptr); // past the deleted one
  // The deleted bucket is the first probe: reused, though the walk goes on
  // to make sure the element is not stored further along.
  dhsearch(&e[2], t, item_key, item_cmp);
  EXPECT_EQ(layout(t), (std::vector<int>{2, 1, -1, -1, -1}));
  EXPECT_EQ(dhused_buckets(t), 3UL); // deletions do not lower it
  std::free(t);

  // A deleted bucket beyond the allowed probes is not reused.
  t = dhcreate(2, 2);
  for (int i = 0; i < 3; ++i)
    dhsearch(&e[i], t, item_key, item_cmp);
  dhdelete(&e[2], t, 0, item_cmp);
  EXPECT_EQ(dhsearch(&e[3], t, item_key, item_cmp), nullptr);
  EXPECT_EQ(dherror(), 2);
  EXPECT_EQ(layout(t), (std::vector<int>{0, 1, -2, -1, -1}));
  std::free(t);
}

TEST(DhEsearch, OneKeyHoldsAllowedPlusOneInEveryTableSize) {
  std::vector<Item> items;
  for (int i = 0; i < 5; ++i)
    items.push_back({7, i});
  void *t = dhcreate(2, 3);
  for (int i = 0; i < 4; ++i)
    ASSERT_NE(dhesearch(&items[i], &t, item_key, item_cmp), nullptr);
  EXPECT_EQ(dhtotal_buckets(t), 5UL);
  // Three searches and three growths: 5 -> 13 -> 19 -> 31 buckets.
  EXPECT_EQ(dhesearch(&items[4], &t, item_key, item_cmp), nullptr);
  EXPECT_EQ(dherror(), 2);
  EXPECT_EQ(dhtotal_buckets(t), 31UL);
  EXPECT_EQ(dhallowed_collisions(t), 3UL);
  EXPECT_EQ(dhused_buckets(t), 4UL);
  for (int i = 0; i < 4; ++i)
    EXPECT_NE(dhfind(&items[i], t, 7, item_cmp), nullptr) << i;
  std::free(t);
}

TEST(DhEsearch, GrowsToHoldManyTexts) {
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i)
    texts.push_back("value-" + std::to_string(i * 7919));
  void *t = dhcreate(2, 10);
  for (const std::string &s : texts)
    ASSERT_NE(dhesearch(s.c_str(), &t, str_key, str_cmp), nullptr) << s;
  EXPECT_GE(dhtotal_buckets(t), texts.size());
  EXPECT_EQ(dhused_buckets(t), texts.size());
  std::set<std::string> stored;
  const void *table;
  unsigned long n;
  dhtable(t, &table, &n);
  for (unsigned long i = 0; i < n; ++i) {
    const void *b = static_cast<const void *const *>(table)[i];
    if (dhbucket_used(b))
      stored.insert(static_cast<const char *>(b));
  }
  EXPECT_EQ(stored, std::set<std::string>(texts.begin(), texts.end()));
  for (const std::string &s : texts)
    EXPECT_NE(dhfind(s.c_str(), t, strhkey(s.c_str()), str_cmp), nullptr);
  EXPECT_EQ(dhfind("value-1", t, strhkey("value-1"), str_cmp), nullptr);
  std::free(t);
}

} // namespace
