// Key comparison and sorting: the three value types in both directions,
// the place of NaN in the numeric order, the algorithm letters, and the
// order of equal keys, which must not depend on whether the numeric keys
// were converted once per record or on every comparison.
#include "recsort.h"
#include "util/test_support.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/msg.h"

using namespace recsort;

namespace {


int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int cmp_text(const char *l, const char *r, char type, char dir) {
  return sign(compare(l, std::strlen(l), r, std::strlen(r), type, dir));
}

TEST(Compare, ValueTypesAndDirections) {
  const struct {
    const char *lhs, *rhs;
    char type, dir;
    int want;
  } cases[] = {
      {"B", "a", 'A', 'A', -1},    // bytes compare unsigned
      {"ab", "abc", 'A', 'A', -1}, // the shorter first
      {"ab", "abc", 'A', 'D', 1},   {"\xe9", "z", 'A', 'A', 1},
      {"abc", "abc", 'A', 'A', 0},  {"10", "9", 'A', 'A', -1},
      {"10", "9", 'N', 'A', 1},     {"10", "9", 'N', 'D', -1},
      {"", "0", 'N', 'A', 0}, // empty, non-numbers and 0 are all 0
      {"abc", "0", 'N', 'A', 0},    {"12abc", "12", 'N', 'A', 0},
      {"1e3", "1000", 'N', 'A', 0}, {"-0", "0", 'N', 'A', 0},
      {"", "a", 'H', 'A', 1}, // empty values sort high
      {"a", "", 'H', 'A', -1},      {"", "a", 'H', 'D', -1},
      {"", "", 'H', 'A', 0},        {"b", "a", 'H', 'A', 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cmp_text(c.lhs, c.rhs, c.type, c.dir), c.want)
        << c.lhs << " " << c.rhs << " " << c.type << c.dir;
}

// NaN has one place in the numeric order: after every number when
// ascending, equal to any other NaN. Comparing equal to everything made
// the order inconsistent.
TEST(Compare, NanSortsAfterEveryNumber) {
  const struct {
    const char *lhs, *rhs;
    int want;
  } cases[] = {
      {"nan", "1", 1},    {"1", "nan", -1},     {"nan", "NAN", 0},
      {"-nan", "nan", 0}, {"nan", "inf", 1},    {"-inf", "nan", -1},
      {"nan", "", 1},     {"nan(x)", "nan", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(numeric_cmp(c.lhs, c.rhs), c.want) << c.lhs << " " << c.rhs;
    EXPECT_EQ(cmp_text(c.lhs, c.rhs, 'N', 'D'), -c.want)
        << c.lhs << " " << c.rhs;
  }
}

TEST(Compare, DebugShowsValuesAndConversionFailures) {
  debug_flag = 1;
  const std::string err = stderr_of([] { compare("abc", 3, "", 0, 'N', 'A'); });
  debug_flag = 0;
  EXPECT_NE(err.find("[abc], 3, [], 0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to convert [abc] to a floating point number, "
                     "errno = 0.\n"),
            std::string::npos)
      << err;
}

TEST(CompareDeathTest, ImpossibleLettersAbort) {
  EXPECT_DEATH(compare("a", 1, "b", 1, 'X', 'A'),
               "\\(57\\): Programming error: ASCII/Numeric/High value null "
               "value type was \\[X\\]");
  EXPECT_DEATH(compare("a", 1, "b", 1, 'A', 'x'),
               "\\(71\\): Programming error: Ascend/Descend value was \\[x\\]");
}

// A table of records of two fields: a key value and a serial number that
// tells equal keys apart, loaded for the key given to sort_with.
class Records {
public:
  explicit Records(const std::vector<std::string> &keys) : keys_(keys) {}
  // Loads the records for a sort on key; the key's code and converted
  // numbers are made only outside debug runs, as load_sort makes them.
  sort_table_t *load(order_by_t *key) {
    EXPECT_EQ(table_init(&table_, key, &key_ndx_, 1, 2), 0);
    for (size_t i = 0; i < keys_.size(); i++) {
      std::string serial = std::to_string(i);
      const field_t values[2] = {{keys_[i].data(), keys_[i].size()},
                                 {serial.data(), serial.size()}};
      EXPECT_EQ(table_add_record(&table_, values), 0);
    }
    return &table_;
  }
  // The serial numbers in table order.
  std::string order() const { return column(1); }
  std::string keys() const { return column(0); }

private:
  std::string column(unsigned short field) const {
    std::string s;
    for (unsigned long i = 0; i < table_.count; i++) {
      const char *rec =
          table_record(&table_, table_.entries + i * table_.entry_size);
      s += std::string(record_field(&table_, rec, field).value) + " ";
    }
    return s;
  }

  std::vector<std::string> keys_;
  unsigned short key_ndx_ = 0;
  sort_table_t table_{};
};

int sort_with(Records &r, order_by_t key, char letter, std::string *err) {
  unsigned short ndx = 0;
  int rc = 0;
  sort_table_t *table = r.load(&key);
  *err = stderr_of([&] { rc = sort_records(table, &key, &ndx, 1, letter); });
  return rc;
}

TEST(SortRecords, AlgorithmLetters) {
  std::string err;
  for (char letter : {'H', 'i', 'M', 'q', 'S'}) {
    Records r({"c", "a", "b", "a"});
    EXPECT_EQ(sort_with(r, {nullptr, 'A', 'A'}, letter, &err), 0);
    EXPECT_EQ(r.keys(), "a a b c ") << letter;
  }
  Records two({"b", "a"});
  EXPECT_EQ(sort_with(two, {nullptr, 'A', 'A'}, 'x', &err), -1);
  EXPECT_EQ(err, "(91): Unknown sort algorithm [x]--expected H, I, M, Q or "
                 "S.\n");
  // With fewer than two records the letter is never looked at.
  Records one({"a"});
  EXPECT_EQ(sort_with(one, {nullptr, 'A', 'A'}, 'x', &err), 0);
  EXPECT_EQ(err, "");
}

TEST(SortRecords, InsertionSortKeepsEqualKeysInLoadOrder) {
  Records r({"2", "1", "2", "1", "2.0"});
  std::string err;
  EXPECT_EQ(sort_with(r, {nullptr, 'A', 'N'}, 'I', &err), 0);
  EXPECT_EQ(r.order(), "1 3 0 2 4 ");
}

TEST(SortRecords, NanKeysEndUpTogetherAfterTheNumbers) {
  for (char letter : {'H', 'I', 'M', 'Q', 'S'}) {
    Records r({"nan", "3", "nan", "1", "-inf", "nan", "2", "NaN", "0"});
    std::string err;
    EXPECT_EQ(sort_with(r, {nullptr, 'A', 'N'}, letter, &err), 0);
    const std::string keys = r.keys();
    EXPECT_EQ(keys.substr(0, 13), "-inf 0 1 2 3 ") << letter;
    EXPECT_EQ(keys.find_first_of("0123456789", 13), std::string::npos)
        << letter << ": " << keys;
  }
}

// Outside debug runs numeric keys are converted once per record; the
// comparisons, and so the moves of every algorithm, must stay the same as
// in a debug run, which converts on every comparison.
TEST(SortRecords, ConvertingOnceKeepsTheOrderOfEqualKeys) {
  std::vector<std::string> keys;
  const char *texts[] = {"1", "1.0", "01", "2",   "abc", "",    "nan", "-0",
                         "0", "1e0", "x2", "2.5", "-1",  "NAN", "3"};
  for (int i = 0; i < 70; i++)
    keys.push_back(texts[(i * 7) % 15]);
  for (char letter : {'H', 'I', 'M', 'Q', 'S'}) {
    for (order_by_t key :
         {order_by_t{nullptr, 'A', 'N'}, order_by_t{nullptr, 'D', 'N'}}) {
      Records fast(keys);
      Records traced(keys);
      std::string err;
      EXPECT_EQ(sort_with(fast, key, letter, &err), 0);
      debug_flag = 1;
      EXPECT_EQ(sort_with(traced, key, letter, &err), 0);
      debug_flag = 0;
      EXPECT_EQ(fast.order(), traced.order()) << letter << key.ascend_descend;
    }
  }
}

TEST(SortRecords, TextKeysGiveTheSameOrderWithAndWithoutTrace) {
  std::vector<std::string> keys;
  const char *texts[] = {"b", "", "a", "ab", "B", "a", "", "b"};
  for (int i = 0; i < 40; i++)
    keys.push_back(texts[(i * 3) % 8]);
  for (char letter : {'H', 'M', 'Q', 'S'}) {
    for (char type : {'A', 'H'}) {
      Records fast(keys);
      Records traced(keys);
      std::string err;
      EXPECT_EQ(sort_with(fast, {nullptr, 'D', type}, letter, &err), 0);
      debug_flag = 1;
      EXPECT_EQ(sort_with(traced, {nullptr, 'D', type}, letter, &err), 0);
      debug_flag = 0;
      EXPECT_EQ(fast.order(), traced.order()) << letter << type;
    }
  }
}

} // namespace
