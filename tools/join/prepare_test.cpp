// Join preparation's name resolution (aliases written in either order, the
// pass-through map) and the record functions of the engine: loading a join
// record's values into a reused buffer and comparing a loaded key, NUL
// bytes included, with the input's.
#include "recjoin.h"

#include "recfile/testutil.h"
#include "util/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace recjoin;

using qelta_test::Layout;

namespace {

// The fields are in the order find_field_alias reads them: direction and name of one side, then of
// the other. The const_cast is needed only because the struct holds char pointers.
map_field_t alias(const char *d1, const char *n1, const char *d2,
                  const char *n2) {
  return {const_cast<char *>(d1), const_cast<char *>(n1),
          const_cast<char *>(d2), const_cast<char *>(n2)};
}

std::string aliased(const char *name, const std::vector<map_field_t> &tbl,
                    const char *source, const char *target) {
  // The result is seeded with a non-null value, so a null result proves that find_field_alias
  // cleared it when no entry matched.
  char *result = reinterpret_cast<char *>(1);
  find_field_alias(&result, name, tbl.data(),
                   static_cast<unsigned short>(tbl.size()), source, target);
  return result != nullptr ? result : "(none)";
}

} // namespace

TEST(FieldAlias, AppliesEitherOrderIgnoringCaseFirstAliasWins) {
  const std::vector<map_field_t> tbl = {
      alias("join", "jid", "input", "id"),
      alias("OUTPUT", "b", "Input", "a"),
      alias("input", "a", "output", "c"), // a later alias of a: never used
      alias("join", "x", "output", "y"),
  };
  EXPECT_EQ(aliased("jid", tbl, "join", "input"), "id");
  EXPECT_EQ(aliased("JID", tbl, "join", "input"), "id");
  EXPECT_EQ(aliased("id", tbl, "input", "join"), "jid");
  // For b from output to input, OUTPUT matches output regardless of case, so field_name1 b yields
  // a.
  EXPECT_EQ(aliased("b", tbl, "output", "input"), "a");
  // For a from input to output, the second entry matches when read in reverse. The search stops
  // there, so the third entry's c is never returned.
  EXPECT_EQ(aliased("a", tbl, "input", "output"), "b");
  EXPECT_EQ(aliased("x", tbl, "join", "input"), "(none)");
  EXPECT_EQ(aliased("y", tbl, "output", "join"), "x");
  EXPECT_EQ(aliased("jid", tbl, "join", "output"), "(none)");
}

TEST(PassThroughMap, PairsOutputFieldsWithTheirAliasedInputFields) {
  Layout in({"id", "name", "b"});
  Layout out({"id", "b", "other", "Name"});
  ASSERT_EQ(in.rc, 0);
  ASSERT_EQ(out.rc, 0);
  // Output b is fed by input name, although the input has a b too.
  const std::vector<map_field_t> tbl = {alias("input", "name", "output", "b")};
  qelta_bind_t **from, **to;
  unsigned short cnt;
  // Output names are looked up backward, from output to input. The alias from input name to output
  // b therefore sends output b to input name rather than to input b.
  ASSERT_EQ(map_field_names_with_alias(&from, &to, &cnt, out.q.bind, 4,
                                       in.q.sorted_bind, 3, tbl.data(), 1,
                                       "input", "output"),
            0);
  // There are three pairs: other has no input field and is skipped, and the pairs stay packed.
  ASSERT_EQ(cnt, 3);
  EXPECT_EQ(to[0], &out.q.bind[0]);
  EXPECT_EQ(from[0], &in.q.bind[0]);
  EXPECT_EQ(to[1], &out.q.bind[1]);
  EXPECT_EQ(from[1], &in.q.bind[1]);
  EXPECT_EQ(to[2], &out.q.bind[3]);
  // Name has no alias, and the test expects its lookup to find input name regardless of case, so
  // one input bind feeds two output fields.
  EXPECT_EQ(from[2], &in.q.bind[1]);
  std::free(from);
  std::free(to);
}

TEST(MapFields, ReportsTheNameAsWrittenWhenItsAliasIsMissing) {
  Layout in({"id"});
  const std::vector<map_field_t> tbl = {alias("join", "k", "input", "nosuch")};
  char *names[] = {const_cast<char *>("k")};
  qelta_bind_t **binds = nullptr;
  const std::string err = stderr_of([&] {
    EXPECT_EQ(map_fields(&binds, names, 1, in.q.sorted_bind, 1, tbl.data(), 1,
                         "join", "input"),
              -1);
  });
  // The lookup was of the alias nosuch, but the message names k as written. The table is freed, so
  // binds stays null.
  EXPECT_EQ(err, "(72): Key field [k] was not defined as a Qelta field.\n");
  EXPECT_EQ(binds, nullptr);
}

TEST(LoadedRecord, CopiesValuesIntoOneBufferThatGrowsAndIsReused) {
  Layout join({"k", "v"});
  const qelta_bind_t *binds[2] = {&join.q.bind[0], &join.q.bind[1]};
  field_t *rec = nullptr;
  size_t size = 0;
  const std::string k1 = "key", v1 = std::string("a\0b", 3);
  join.set(0, k1);
  join.set(1, v1);
  ASSERT_EQ(copy_record(&rec, &size, binds, 2), 0);
  // The size is one NUL per field plus the value lengths: 2 + 3 + 3 = 8.
  EXPECT_EQ(size, 3u + 3 + 2);
  EXPECT_EQ(std::string(rec[1].value, rec[1].length), v1);
  EXPECT_EQ(rec[0].value, rec[1].value - 4); // one buffer, values NUL-ended
  const std::string k2 = "k", v2 = "";
  join.set(0, k2);
  join.set(1, v2);
  char *buffer = rec[0].value;
  ASSERT_EQ(copy_record(&rec, &size, binds, 2), 0);
  // The second record needs 2 + 1 + 0 = 3 bytes, which fit in the 8 already held, so size stays 8
  // and no new buffer is made.
  EXPECT_EQ(rec[0].value, buffer); // smaller: the same buffer
  EXPECT_EQ(size, 8u);
  EXPECT_STREQ(rec[0].value, "k");
  EXPECT_EQ(rec[1].length, 0u);
  // Every value lies in the one buffer that starts at rec[0].value, so that buffer is freed once,
  // and then the field table.
  std::free(rec[0].value);
  std::free(rec);
}

TEST(LoadedRecord, ComparesKeysByValueAndLength) {
  Layout in({"k", "j"});
  const qelta_bind_t *binds[2] = {&in.q.bind[0], &in.q.bind[1]};
  struct Case {
    std::string loaded0, loaded1, input0, input1;
    int sign;
  };
  // In the third case the bytes are equal up to the shorter length, so the longer key sorts after.
  // In the fifth, the first field decides and the second is never compared.
  const Case cases[] = {
      {"a", "x", "a", "x", 0},
      {std::string("a\0b", 3), "x", std::string("a\0c", 3), "x", -1},
      {std::string("a\0b", 3), "x", "a", "x", 1},
      {"ab", "x", "abc", "x", -1},
      {"b", "x", "a", "z", 1},
      {"a", "y", "a", "x", 1},
      {"\xe9", "x", "e", "x", 1}, // bytes compare unsigned
  };
  for (const Case &c : cases) {
    field_t loaded[2] = {
        {const_cast<char *>(c.loaded0.data()), c.loaded0.size()},
        {const_cast<char *>(c.loaded1.data()), c.loaded1.size()}};
    in.set(0, c.input0);
    in.set(1, c.input1);
    const int r = compare_field_bind(loaded, binds, 2);
    // Only the sign is checked, since compare_field_bind may return any magnitude.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.loaded0 << " " << c.input0;
  }
}
