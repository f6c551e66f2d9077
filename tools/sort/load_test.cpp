// Loading and the key cache: records loaded from a file carry converted
// numbers and 8-byte text prefixes for their leading keys, and sorting them
// must give exactly the order that comparing the values themselves gives,
// equal keys included, with every algorithm.
#include "recsort.h"
#include "testutil.h"

#include <string>
#include <vector>

namespace {

using recsort_test::TempDir;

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
                                        "z\x80"};
const std::vector<std::string> numbers = {
    "1", "1.0", "nan", "-0", "0", "", "abc", "2e0", "-inf", "NaN", "10", "9"};

struct loaded {
  sort_table_t table{};
  unsigned short *key_ndx = nullptr;
};

// Writes 240 records (serial, text, number) and loads them as the sort
// tool does, keyed on keys.
loaded load(TempDir &dir, order_by_t *keys, unsigned short key_cnt) {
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
  output_identity_t out_id{};
  EXPECT_EQ(open_output(&out, "out", nullptr, 0, 0, nullptr, &out_id), 0);
  EXPECT_EQ(assign_order_by_field_offset(&l.key_ndx, keys, key_cnt, out->bind,
                                         out->bind_cnt, out->sorted_bind),
            0);
  EXPECT_EQ(load_sort(&l.table, "in", nullptr, 0, 0, nullptr, 0,
                      out->sorted_bind, out->bind, out->bind_cnt, l.key_ndx,
                      key_cnt, &out_id),
            0);
  return l;
}

std::string serials(field_t **records, unsigned long count) {
  std::string s;
  for (unsigned long i = 0; i < count; i++)
    s += std::string(records[i][0].value) + " ";
  return s;
}

TEST(KeyCache, SortsLikeTheValuesThemselves) {
  const std::vector<std::vector<order_by_t>> key_sets = {
      {{const_cast<char *>("text"), 'A', 'A'}},
      {{const_cast<char *>("text"), 'D', 'H'}},
      {{const_cast<char *>("number"), 'A', 'N'},
       {const_cast<char *>("text"), 'A', 'H'}},
      {{const_cast<char *>("text"), 'A', 'H'},
       {const_cast<char *>("number"), 'D', 'N'},
       {const_cast<char *>("serial"), 'D', 'A'}},
  };
  for (auto keys : key_sets) {
    for (char letter : {'H', 'I', 'M', 'Q', 'S'}) {
      TempDir dir;
      loaded l =
          load(dir, keys.data(), static_cast<unsigned short>(keys.size()));
      ASSERT_EQ(l.table.count, 240u);
      // A table without a key cache is sorted on the values alone.
      std::vector<field_t *> copy(l.table.records,
                                  l.table.records + l.table.count);
      sort_table_t plain{copy.data(), copy.size(), 0, nullptr, 0};
      const auto key_cnt = static_cast<unsigned short>(keys.size());
      ASSERT_EQ(
          sort_records(&l.table, keys.data(), l.key_ndx, key_cnt, letter), 0);
      ASSERT_EQ(sort_records(&plain, keys.data(), l.key_ndx, key_cnt, letter),
                0);
      EXPECT_EQ(serials(l.table.records, l.table.count),
                serials(plain.records, plain.count))
          << letter << " " << keys[0].field_name << keys[0].value_type;
    }
  }
}

TEST(KeyCache, LoadedRecordsHoldTheOutputLayout) {
  TempDir dir;
  order_by_t key{const_cast<char *>("serial"), 'A', 'N'};
  const loaded l = load(dir, &key, 1);
  ASSERT_EQ(l.table.count, 240u);
  const field_t *rec = l.table.records[3];
  EXPECT_STREQ(rec[0].value, "3");
  EXPECT_EQ(rec[0].length, 1u);
  EXPECT_EQ(std::string(rec[1].value, rec[1].length), texts[15 % texts.size()]);
  EXPECT_EQ(rec[1].value[rec[1].length], '\0');
  EXPECT_STREQ(rec[2].value, numbers[21 % numbers.size()].c_str());
}

} // namespace
