// Tests of the output side: the output tag table, binding outputs to the
// input's slots, and the check that every partition has its own file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recpart.h"

namespace {

qelta_tag_t tag(const char *t, const char *v) {
  return {const_cast<char *>(t), const_cast<char *>(v)};
}

TEST(AssignOutputTags, PartitionEntryThenOutputTagsThenCommonTags) {
  qelta_tag_t v[] = {tag("%v", "1"), tag("%w", "2")};
  qelta_tag_t t[] = {tag("%t", "3")};
  qelta_tag_t *tbl = nullptr;
  unsigned short cnt = 0;
  ASSERT_EQ(assign_output_tags(&tbl, &cnt, v, 2, t, 1, "PART"), 0);
  ASSERT_EQ(cnt, 4);
  const char *want[][2] = {
      {"PART", "PART"}, {"%v", "1"}, {"%w", "2"}, {"%t", "3"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(tbl[i].tag, want[i][0]);
    EXPECT_STREQ(tbl[i].value, want[i][1]);
  }
  free(tbl);
}

// Bind tables as a handle holds them: entries in layout order, pointers
// sorted by name without regard to case, each entry with its own slots.
struct binds {
  std::vector<qelta_bind_t> bind;
  std::vector<qelta_bind_t *> sorted;
  std::vector<char *> value;
  std::vector<size_t> length;
  explicit binds(std::vector<const char *> sorted_names)
      : bind(sorted_names.size()), value(sorted_names.size()),
        length(sorted_names.size()) {
    for (size_t i = 0; i < bind.size(); ++i) {
      bind[i] = {sorted_names[i], &value[i], &length[i]};
      sorted.push_back(&bind[i]);
    }
  }
  unsigned short cnt() const {
    return static_cast<unsigned short>(bind.size());
  }
};

TEST(MapBind, OutputFieldsShareTheSlotsOfTheirInputNamesakes) {
  binds in({"AMOUNT", "id", "Name", "region"});
  binds out({"comment", "ID", "name", "Region", "zzz"});
  ASSERT_EQ(map_bind(out.sorted.data(), out.cnt(), in.sorted.data(), in.cnt()),
            0);
  const struct {
    int out;
    int in; // -1: keeps its own slots
  } want[] = {{0, -1}, {1, 1}, {2, 2}, {3, 3}, {4, -1}};
  for (const auto &w : want) {
    const qelta_bind_t &b = out.bind[w.out];
    if (w.in < 0) {
      EXPECT_EQ(b.field_buffer, &out.value[w.out]) << b.field_name;
      EXPECT_EQ(b.field_length, &out.length[w.out]) << b.field_name;
    } else {
      EXPECT_EQ(b.field_buffer, &in.value[w.in]) << b.field_name;
      EXPECT_EQ(b.field_length, &in.length[w.in]) << b.field_name;
    }
  }
  // The input's binds are left alone.
  for (size_t i = 0; i < in.bind.size(); ++i)
    EXPECT_EQ(in.bind[i].field_buffer, &in.value[i]);
}

struct path_case {
  const char *path;
  std::vector<const char *> values;
  std::vector<qelta_tag_t> extra; // after the partition entry
  const char *err;                // nullptr: accepted
};

TEST(CheckOutputPaths, RefusesTwoPartitionsOnOneFile) {
  const path_case cases[] = {
      {"/d/out_%p.dat", {"0", "1", "2"}, {}, nullptr},
      {"/d/%p/x_%p.gz", {"a", "m", "z"}, {}, nullptr},
      // A single partition may write anywhere, standard output included.
      {"-", {"0"}, {}, nullptr},
      {"/d/out.dat",
       {"0", "1"},
       {},
       "(134): Partitions [0] and [1] would both write data file "
       "[/d/out.dat].\n"},
      {"-",
       {"0", "1", "2"},
       {},
       "(134): Partitions [0] and [1] would both write data file [-].\n"},
      // A later tag rewrites partition %a's path into partition b's.
      {"/d/%p",
       {"%a", "b", "c"},
       {tag("%a", "c")},
       "(134): Partitions [%a] and [c] would both write data file [/d/c].\n"},
      // Tags replace in table order: the partition value is not searched
      // again for its own tag, and a later tag changes every path alike.
      {"/d/%p_%v", {"%p", "x"}, {tag("%v", "1")}, nullptr},
  };
  for (const auto &c : cases) {
    qelta_cfg_t cfg = {};
    cfg.data_file_path = const_cast<char *>(c.path);
    std::vector<qelta_tag_t> tbl = {tag("%p", "%p")};
    tbl.insert(tbl.end(), c.extra.begin(), c.extra.end());
    std::vector<char *> values;
    for (const char *v : c.values)
      values.push_back(const_cast<char *>(v));
    testing::internal::CaptureStderr();
    int rc = check_output_paths(
        &cfg, tbl.data(), static_cast<unsigned short>(tbl.size()),
        values.data(), static_cast<unsigned short>(values.size()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.err ? -1 : 0) << c.path;
    EXPECT_EQ(err, c.err ? c.err : "") << c.path;
  }
}

TEST(CheckOutputPaths, FailsWhenAPathGrowsTooLong) {
  std::string path = "/" + std::string(4090, 'd') + "/%p";
  qelta_cfg_t cfg = {};
  cfg.data_file_path = path.data();
  qelta_tag_t tbl[] = {tag("%p", "%p")};
  char *values[] = {const_cast<char *>("1"), const_cast<char *>("123456")};
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_output_paths(&cfg, tbl, 1, values, 2), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

} // namespace
