// Tests of the saved record: values copied by length into one buffer that
// grows to the longest record and is reused for shorter ones, the key
// slots, the key comparison by length and bytes, the output record pointed
// at the saved values, and copy_record's debug lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "recfile/testutil.h"
#include "recuniq.h"
#include "util/msg.h"

// A handle's value and length slots are kept for the life of the process
// by design (the library never frees them); the tests' layouts keep them
// too.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:_qelta_alloc_bind_fields\n";
}

namespace {

using qelta_test::Layout;

// The saved record's fields as strings (by length, NULs kept).
std::vector<std::string> saved(const field_t *rec, unsigned short cnt) {
  std::vector<std::string> out;
  for (unsigned short i = 0; i < cnt; i++)
    out.emplace_back(rec[i].value, rec[i].length);
  return out;
}

class SavedRecord : public testing::Test {
protected:
  ~SavedRecord() override {
    if (rec != nullptr)
      std::free(rec[0].value);
    std::free(rec);
  }
  // Sets the input's current values and saves them.
  int save(std::vector<std::string> values) {
    current = std::move(values);
    for (unsigned short i = 0; i < current.size(); i++)
      in.set(i, current[i]);
    return recuniq::copy_record(&rec, &rec_size, in.q.bind, in.q.bind_cnt);
  }
  Layout in{{"id", "name", "region"}};
  std::vector<std::string> current;
  field_t *rec = nullptr;
  size_t rec_size = 0;
};

TEST_F(SavedRecord, GrowsToTheLongestRecordAndReusesItsBuffer) {
  ASSERT_EQ(save({"1", "ann", "north"}), 0);
  EXPECT_EQ(rec_size, 1 + 3 + 5 + 3u);
  EXPECT_EQ(saved(rec, 3), current);
  const field_t *vector = rec;

  // Longer: the buffer grows, the vector stays.
  ASSERT_EQ(save({"22", std::string(300, 'x'), "south"}), 0);
  EXPECT_EQ(rec_size, 2 + 300 + 5 + 3u);
  EXPECT_EQ(rec, vector);
  EXPECT_EQ(saved(rec, 3), current);
  const char *buffer = rec[0].value;

  // Shorter, and values holding NULs, separators and newlines: the same
  // buffer, values packed back to back, each followed by a NUL.
  ASSERT_EQ(save({"", std::string("a\0b", 3), "x|y\nz"}), 0);
  EXPECT_EQ(rec_size, 2 + 300 + 5 + 3u);
  EXPECT_EQ(rec[0].value, buffer);
  EXPECT_EQ(saved(rec, 3), current);
  const char packed[] = "\0a\0b\0x|y\nz"; // and the NUL that ends it
  EXPECT_EQ(std::string(buffer, 0 + 1 + 3 + 1 + 5 + 1),
            std::string(packed, sizeof packed));
}

TEST_F(SavedRecord, KeysCompareByLengthAndBytes) {
  // Keys region then id, given in that order.
  qelta_bind_t *key_bind[] = {&in.q.bind[2], &in.q.bind[0]};
  ASSERT_EQ(save({"7", "ann", "north"}), 0);
  field_t **rec_key = nullptr;
  ASSERT_EQ(recuniq::alloc_record_key(&rec_key, 2), 0);
  recuniq::assign_field_key(rec_key, rec, key_bind, 2, in.q.bind);
  EXPECT_EQ(rec_key[0], &rec[2]);
  EXPECT_EQ(rec_key[1], &rec[0]);

  const struct {
    const char *region, *id;
    int sign;
  } cases[] = {
      {"north", "7", 0},  {"north", "07", 1}, {"North", "7", 1},
      {"north ", "7", -1}, {"nort", "7", 1},   {"north", "8", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.region) + "/" + c.id);
    const std::string region = c.region, id = c.id;
    in.set(2, region);
    in.set(0, id);
    const int rc = recuniq::compare_field_bind(
        const_cast<const field_t **>(rec_key),
        const_cast<const qelta_bind_t **>(key_bind), 2);
    EXPECT_EQ((rc > 0) - (rc < 0), c.sign);
  }
  std::free(rec_key);
}

TEST_F(SavedRecord, OutputPointsAtSavedValuesByFieldName) {
  ASSERT_EQ(save({"1", "ann", "north"}), 0);
  // Output layout: REGION, extra (not in the input), ID.
  Layout out{{"REGION", "extra", "ID"}};
  unsigned short *map = nullptr;
  ASSERT_EQ(map_qelta_field_names(&map, out.q.bind, out.q.bind_cnt, in.q.bind,
                                  in.q.sorted_bind, in.q.bind_cnt),
            0);
  recuniq::copy_record_to_bind(out.q.bind, rec, map, out.q.bind_cnt);
  EXPECT_EQ(*out.q.bind[0].field_buffer, rec[2].value);
  EXPECT_EQ(*out.q.bind[0].field_length, 5u);
  EXPECT_STREQ(*out.q.bind[1].field_buffer, "");
  EXPECT_EQ(*out.q.bind[1].field_length, 0u);
  EXPECT_EQ(*out.q.bind[2].field_buffer, rec[0].value);
  EXPECT_EQ(*out.q.bind[2].field_length, 1u);
  std::free(map);
}

TEST_F(SavedRecord, DebugLinesNameEveryAllocationAndCopy) {
  const std::regex pointer("0x[0-9a-f]+|\\(nil\\)");
  auto traced = [&](std::vector<std::string> values) {
    debug_flag = 1;
    std::string err = stderr_of([&] { EXPECT_EQ(save(values), 0); });
    debug_flag = 0;
    err = std::regex_replace(masked(err), pointer, "P");
    return err;
  };
  const std::string start = "copy_record() started at MM/DD/YY hh:mm:ss\n"
                            "sum_field_length() started at MM/DD/YY hh:mm:ss\n";
  const std::string end = "copy complete\n"
                          "End copy_record() returning 0 at MM/DD/YY hh:mm:ss\n";
  EXPECT_EQ(traced({"1", "ab", ""}),
            start +
                "End sum_field_length() returning 3 at MM/DD/YY hh:mm:ss\n"
                "record_size = 6, previous allocated record size 0\n"
                "allocating field_vector\nfield_vector allocated\n"
                "expanding buffer\nbuffer expanded\n"
                "memcpy( P, P, 1 )\nmemcpy( P, P, 2 )\nmemcpy( P, P, 0 )\n" +
                end);
  EXPECT_EQ(traced({"12", "ab", ""}),
            start +
                "End sum_field_length() returning 4 at MM/DD/YY hh:mm:ss\n"
                "record_size = 7, previous allocated record size 6\n"
                "expanding buffer\nbuffer expanded\n"
                "memcpy( P, P, 2 )\nmemcpy( P, P, 2 )\nmemcpy( P, P, 0 )\n" +
                end);
  EXPECT_EQ(traced({"", "", ""}),
            start +
                "End sum_field_length() returning 0 at MM/DD/YY hh:mm:ss\n"
                "record_size = 3, previous allocated record size 7\n"
                "memcpy( P, P, 0 )\nmemcpy( P, P, 0 )\nmemcpy( P, P, 0 )\n" +
                end);
}

} // namespace
