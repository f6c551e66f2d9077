// Tests of numbered partition values: their width and zero padding.
#include "util/partval.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each pair checks the last count before a width change and the first after it: 10 keeps width 1,
// but 11 needs 2 for its value "10".
TEST(PartitionValues, WidthGrowsAtEachPowerOfTen) {
  const struct {
    unsigned short count;
    int width;
  } cases[] = {{1, 1},    {10, 1},   {11, 2},    {100, 2},   {101, 3},
               {1000, 3}, {1001, 4}, {10000, 4}, {10001, 5}, {65535, 5}};
  for (const auto &c : cases)
    EXPECT_EQ(hash_value_width(c.count), c.width) << c.count;
}

// The values of count partitions, freeing the table.
std::vector<std::string> values(unsigned short count) {
  char **table = nullptr;
  // The loop frees each text and then the table, since the header gives both to the caller.
  EXPECT_EQ(format_hash_values(&table, count), 0);
  std::vector<std::string> v;
  for (unsigned short i = 0; i < count; ++i) {
    v.emplace_back(table[i]);
    std::free(table[i]);
  }
  std::free(table);
  return v;
}

TEST(PartitionValues, ZeroPaddedToTheCountsWidth) {
  EXPECT_EQ(values(1), std::vector<std::string>{"0"});
  EXPECT_EQ(values(10).back(), "9");
  const std::vector<std::string> eleven = values(11);
  EXPECT_EQ(eleven.front(), "00");
  EXPECT_EQ(eleven[7], "07");
  EXPECT_EQ(eleven.back(), "10");
  // 65535 is the largest unsigned short count. Its last value 65534 still fits five digits.
  const std::vector<std::string> most = values(65535);
  EXPECT_EQ(most.front(), "00000");
  EXPECT_EQ(most[12345], "12345");
  EXPECT_EQ(most.back(), "65534");
}

} // namespace
