// Loading and the sort code: records loaded from a file carry converted
// numbers and the leading bytes of their keys' order-preserving code, and
// sorting them must give exactly the order that a debug run gives, which
// compares the values themselves on every comparison, equal keys included,
// with every algorithm.
#include "recsort.h"
#include "util/test_support.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/msg.h"

using namespace recsort;

namespace {

using qelta_test::CfgPathDir;

// Values whose 8-byte prefixes tie, differ only past the eighth byte,
// hold bytes above 0x7F or a NUL, or are empty.
const std::vector<std::string> texts = {"abcdefgh",
                                        "abcdefghi",
                                        "abcdefgh\x01",
                                        "abcdefgg\xff",
                                        "",
                                        "ab",
                                        std::string("ab\0", 3),
                                        "\xff\xff\xff\xff\xff\xff\xff\xff",
                                        "\xff\xff\xff\xff\xff\xff\xff\xff\xff",
                                        "B",
                                        "a",
                                        "az",
                                        "za",
                                        "z\x80",
                                        "abcdefghijklmnopq",
                                        "abcdefghijklmnopr",
                                        "abcdefghijklmnop"};
const std::vector<std::string> numbers = {
    "1", "1.0", "nan", "-0", "0", "", "abc", "2e0", "-inf", "NaN", "10", "9"};

struct loaded {
  sort_table_t table{};
  unsigned short *key_ndx = nullptr;
};

// Writes 240 records (serial, text, number) and loads them as the sort
// tool does, keyed on keys.
loaded load(CfgPathDir &dir, order_by_t *keys, unsigned short key_cnt) {
  dir.write("qelta.cfg", "in:|:10::rec.lay:" + dir.path("in.dat") +
                             "\nout:|:10::rec.lay:" + dir.path("out.dat") +
                             "\n");
  dir.write("rec.lay", "serial\ntext\nnumber\n");
  std::string data;
  for (int i = 0; i < 240; i++)
    data += std::to_string(i) + "|" + texts[(i * 5) % texts.size()] + "|" +
            numbers[(i * 7) % numbers.size()] + "\n";
  dir.write("in.dat", data);

  loaded l;
  qelta_t *out = nullptr;
  rectool::run_files files;
  EXPECT_EQ(open_output(&out, "out", nullptr, 0, 0, nullptr, nullptr, &files),
            0);
  EXPECT_EQ(assign_order_by_field_offset(&l.key_ndx, keys, key_cnt, out->bind,
                                         out->bind_cnt, out->sorted_bind),
            0);
  EXPECT_EQ(load_sort(&l.table, "in", nullptr, 0, 0, nullptr, 0,
                      out->sorted_bind, out->bind, out->bind_cnt, keys,
                      l.key_ndx, key_cnt, &files, nullptr),
            0);
  return l;
}

std::string serials(const sort_table_t &table) {
  std::string s;
  for (unsigned long i = 0; i < table.count; i++) {
    const char *rec = table_record(&table, table.entries + i * table.entry_size);
    s += std::string(record_field(&table, rec, 0).value) + " ";
  }
  return s;
}

TEST(SortCode, SortsLikeTheValuesThemselves) {
  char text[] = "text", number[] = "number", serial[] = "serial";
  const std::vector<std::vector<order_by_t>> key_sets = {
      {{text, 'A', 'A'}},
      {{text, 'D', 'H'}},
      {{number, 'D', 'N'}},
      {{number, 'A', 'N'}, {text, 'A', 'H'}},
      {{text, 'A', 'H'}, {number, 'D', 'N'}, {serial, 'D', 'A'}},
      {{text, 'D', 'A'}, {text, 'A', 'H'}},
      // numeric keys alone: the code is the keys
      {{number, 'A', 'N'}, {serial, 'D', 'N'}},
      {{number, 'D', 'N'}, {number, 'A', 'N'}, {serial, 'A', 'N'}},
  };
  for (auto keys : key_sets) {
    const auto key_cnt = static_cast<unsigned short>(keys.size());
    for (char letter : {'H', 'I', 'M', 'Q', 'S'}) {
      CfgPathDir dir;
      loaded fast = load(dir, keys.data(), key_cnt);
      ASSERT_EQ(fast.table.count, 240u);
      ASSERT_EQ(
          sort_records(&fast.table, keys.data(), fast.key_ndx, key_cnt, letter),
          0);
      loaded traced;
      debug_flag = 1;
      stderr_of([&] {
        traced = load(dir, keys.data(), key_cnt);
        EXPECT_EQ(sort_records(&traced.table, keys.data(), traced.key_ndx,
                               key_cnt, letter),
                  0);
      });
      debug_flag = 0;
      EXPECT_EQ(serials(fast.table), serials(traced.table))
          << letter << " " << keys[0].field_name << keys[0].value_type;
    }
  }
}

TEST(SortCode, LoadedRecordsHoldTheOutputLayout) {
  CfgPathDir dir;
  order_by_t key{const_cast<char *>("serial"), 'A', 'N'};
  const loaded l = load(dir, &key, 1);
  ASSERT_EQ(l.table.count, 240u);
  field_t rec[3];
  record_fields(&l.table, table_record(&l.table, l.table.entries + 3 * l.table.entry_size), rec);
  EXPECT_STREQ(rec[0].value, "3");
  EXPECT_EQ(rec[0].length, 1u);
  EXPECT_EQ(std::string(rec[1].value, rec[1].length), texts[15 % texts.size()]);
  EXPECT_EQ(rec[1].value[rec[1].length], '\0');
  EXPECT_STREQ(rec[2].value, numbers[21 % numbers.size()].c_str());
}

} // namespace
