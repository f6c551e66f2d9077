// Covers the allocation wrappers' failure reports (the caller's line and
// the call's name), a failed operator new's, and table growth keeping a
// table's elements.
#include "util/alloc.h"
#include "util/msg.h"
#include "util/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace {

// checked_malloc and checked_calloc turn a zero size into one, so each must give a real block even
// where malloc(0) may give NULL.
TEST(CheckedAlloc, ZeroBytesStillGiveABlock) {
  void *m = checked_malloc(0, 10);
  void *c = checked_calloc(0, 4, 11);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(c, nullptr);
  std::free(m);
  std::free(c);
  char *d = checked_strdup("abc", 12);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "abc");
  std::free(d);
}

TEST(CheckedAlloc, FailureNamesTheCallAndTheCallersLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer allocator aborts on impossible sizes";
#endif
  struct Case {
    const char *call;
    int line;
    void *(*attempt)(int line);
  } cases[] = {
      {"malloc() failed", 52,
       [](int line) { return checked_malloc(SIZE_MAX - 64, line); }},
      {"calloc() failed", 53,
       [](int line) { return checked_calloc(SIZE_MAX / 2, 4, line); }},
      {"realloc() failed", 54,
       [](int line) { return checked_realloc(nullptr, SIZE_MAX - 64, line); }},
      {"malloc() failed", 55,
       [](int line) {
         // SIZE_MAX / 4 doubles is past SIZE_MAX / 8, so new_table asks checked_malloc for
         // SIZE_MAX bytes, which fails with ENOMEM and reports as malloc.
         return static_cast<void *>(new_table<double>(SIZE_MAX / 4, line));
       }},
  };
  for (const Case &c : cases) {
    // Starting from a non-null value shows that the attempt itself stored the NULL.
    void *got = reinterpret_cast<void *>(1);
    const std::string err = masked(stderr_of([&] { got = c.attempt(c.line); }));
    EXPECT_EQ(got, nullptr) << c.call;
    EXPECT_EQ(err, unix_report(c.line, c.call, ENOMEM));
  }
}

TEST(TableReserve, GrowsOneAtATimeOrManyAtOnceKeepingEveryElement) {
  unsigned long *table = nullptr;
  unsigned long count = 0;
  for (; count < 5000; count++) {
    // From NULL, a call reallocates only when need passes bit_ceil(count): at count 4 the room is
    // 4, so need 5 grows the table to 8 elements.
    ASSERT_TRUE(table_reserve(&table, count, count + 1, 60));
    table[count] = count * 7;
  }
  // Several at once, past the room of the last power of two.
  ASSERT_TRUE(table_reserve(&table, count, count + 9000, 61));
  // At count 5000 the room is 8192; need 14000 grows it to 16384 in one step.
  for (unsigned long n = count; n < count + 9000; n++)
    table[n] = n * 7;
  for (unsigned long n = 0; n < count + 9000; n++)
    ASSERT_EQ(table[n], n * 7);
  std::free(table);
}

TEST(TableReserve, AnImpossibleSizeFailsWithTheTableUnchanged) {
  int *table = nullptr;
  // With count 0 the room is 0, so need 2 allocates bit_ceil(2) = 2 ints.
  ASSERT_TRUE(table_reserve(&table, 0, 2, 70));
  table[0] = 5;
  int *before = table;
  // SIZE_MAX / 2 is past 2^62 / sizeof(int), so grow_table_bytes sets ENOMEM and reports without
  // calling realloc, leaving the pointer as it was.
  const std::string err = masked(stderr_of(
      [&] { EXPECT_FALSE(table_reserve(&table, 2, SIZE_MAX / 2, 71)); }));
  EXPECT_EQ(table, before);
  EXPECT_EQ(table[0], 5);
  EXPECT_EQ(err, unix_report(71, "realloc() failed", ENOMEM));
  std::free(table);
}

// A failed operator new reports as a failed malloc does, at the caller's
// line, and throws for main to catch; so does the next one, once the block
// set aside for the first is spent.
TEST(FailedNew, ReportsAtTheCallersLineAndThrows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer allocator aborts on impossible sizes";
#endif
  ASSERT_EQ(report_failed_new(56), 0);
  volatile std::size_t impossible = SIZE_MAX / 2;
  // The second attempt runs after the spare block is spent and must report and throw all the same.
  for (int attempt = 0; attempt < 2; attempt++) {
    bool thrown = false;
    const std::string err = masked(stderr_of([&] {
      try {
        ::operator delete(::operator new(impossible));
      } catch (const std::bad_alloc &) {
        thrown = true;
      }
    }));
    EXPECT_TRUE(thrown) << attempt;
    EXPECT_EQ(err, unix_report(56, "malloc() failed", ENOMEM)) << attempt;
  }
  // Later tests must not have their failed allocations reported and thrown through this handler.
  std::set_new_handler(nullptr);
}

TEST(TempDir, WritesReadsAndRemovesEverything) {
  std::string dir;
  {
    qelta_test::TempDir tmp("alloc_test");
    dir = tmp.dir();
    const std::string p = tmp.write("a.txt", "hello");
    EXPECT_EQ(p, dir + "/a.txt");
    EXPECT_EQ(tmp.read("a.txt"), "hello");
    ASSERT_EQ(mkdir(tmp.path("locked").c_str(), 0700), 0);
    tmp.write("locked/b", "x");
    // With the directory unreadable, leaving the scope must still remove it and its file, as the
    // check after it expects.
    ASSERT_EQ(chmod(tmp.path("locked").c_str(), 0), 0);
  }
  EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

TEST(ScopedEnv, RestoresTheValueOrItsAbsence) {
  // Starting from absence lets the last check see that the outer guard brings that absence back.
  unsetenv("QELTA_TEST_VAR");
  {
    qelta_test::ScopedEnv env("QELTA_TEST_VAR", "one");
    EXPECT_STREQ(std::getenv("QELTA_TEST_VAR"), "one");
    {
      qelta_test::ScopedEnv inner("QELTA_TEST_VAR", "two");
      EXPECT_STREQ(std::getenv("QELTA_TEST_VAR"), "two");
    }
    EXPECT_STREQ(std::getenv("QELTA_TEST_VAR"), "one");
  }
  EXPECT_EQ(std::getenv("QELTA_TEST_VAR"), nullptr);
}

} // namespace
