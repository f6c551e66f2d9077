// Covers what the tools' own tests of their record savers leave out: a
// failed growth leaves the saved record as it was, and a table of chosen
// binds saves in its own order with either placement of the debug line
// that ends a copy.
#include "rectool/saved_record.h"

#include "recfile/testutil.h"
#include "util/msg.h"
#include "util/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using qelta_test::Layout;

constexpr rectool::save_report report{71, 93, false};

struct Saved {
  field_t *rec = nullptr;
  size_t size = 0;
  Saved() = default;
  Saved(const Saved &) = delete;
  Saved &operator=(const Saved &) = delete;
  ~Saved() {
    if (rec != nullptr)
      std::free(rec[0].value);
    std::free(rec);
  }
  std::string field(unsigned short i) const {
    return {rec[i].value, rec[i].length};
  }
};

TEST(SaveRecord, AFailedGrowthLeavesTheRecordAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer allocator aborts on impossible sizes";
#endif
  Layout in({"k", "v"});
  const std::string k = "key", v = "value";
  in.set(0, k);
  in.set(1, v);
  Saved s;
  // The first save: no vector is left behind.
  std::string err = masked(stderr_of([&] {
    EXPECT_EQ(
        rectool::save_record(&s.rec, &s.size, SIZE_MAX, in.q.bind, 2, report),
        -1);
  }));
  EXPECT_EQ(err, unix_report(93, "realloc() failed", ENOMEM));
  EXPECT_EQ(s.rec, nullptr);
  EXPECT_EQ(s.size, 0u);

  ASSERT_EQ(rectool::save_record(&s.rec, &s.size, 10, in.q.bind, 2, report), 0);
  const field_t *vector = s.rec;
  const char *buffer = s.rec[0].value;
  // A later save: the saved values, buffer and size stay.
  err = masked(stderr_of([&] {
    EXPECT_EQ(
        rectool::save_record(&s.rec, &s.size, SIZE_MAX, in.q.bind, 2, report),
        -1);
  }));
  EXPECT_EQ(err, unix_report(93, "realloc() failed", ENOMEM));
  EXPECT_EQ(s.rec, vector);
  EXPECT_EQ(s.rec[0].value, buffer);
  EXPECT_EQ(s.size, 10u);
  EXPECT_EQ(s.field(0), k);
  EXPECT_EQ(s.field(1), v);
}

TEST(SaveRecord, ChosenBindsSaveInTheirOrderTracingEachFieldOrTheEnd) {
  Layout in({"a", "b", "c"});
  const std::string a = "ab", c = std::string("x\0", 2);
  in.set(0, a);
  in.set(2, c);
  const qelta_bind_t *chosen[] = {&in.q.bind[2], &in.q.bind[0]};
  const std::string head = "record_size = 6, previous allocated record size 0\n"
                           "allocating field_vector\nfield_vector allocated\n"
                           "expanding buffer\nbuffer expanded\n";
  const struct {
    bool per_field;
    std::string copies;
  } cases[] = {
      {false, "memcpy( P, P, 2 )\nmemcpy( P, P, 2 )\ncopy complete\n"},
      {true, "memcpy( P, P, 2 )\ncopy complete\n"
             "memcpy( P, P, 2 )\ncopy complete\n"},
  };
  const std::regex pointer("0x[0-9a-f]+|\\(nil\\)");
  for (const auto &t : cases) {
    SCOPED_TRACE(t.per_field ? "per field" : "once");
    Saved s;
    debug_flag = 1;
    const std::string err = stderr_of([&] {
      EXPECT_EQ(rectool::save_record(&s.rec, &s.size, 6, chosen, 2,
                                     {78, 100, t.per_field}),
                0);
    });
    debug_flag = 0;
    EXPECT_EQ(std::regex_replace(err, pointer, "P"), head + t.copies);
    EXPECT_EQ(s.field(0), c);
    EXPECT_EQ(s.field(1), a);
    EXPECT_EQ(s.rec[1].value, s.rec[0].value + 3); // back to back, NUL-ended
  }
}

} // namespace
