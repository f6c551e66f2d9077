// Tests of the output side: the output tag table, binding outputs to the
// input's slots, and the check that every partition has its own file and
// none writes a file the run reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "recpart.h"
#include "util/test_support.h"

using namespace recpart;

// The tool keeps what qelta_cfg allocates and a handle's value slots until
// it ends; the tests that open an input leave them too.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:qelta_cfg\nleak:_qelta_alloc_bind_fields\n";
}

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
    rectool::run_files files;
    testing::internal::CaptureStderr();
    std::vector<size_t> numbers(values.size());
    int rc = check_output_paths(
        &files, &cfg, tbl.data(), static_cast<unsigned short>(tbl.size()),
        values.data(), static_cast<unsigned short>(values.size()),
        numbers.data());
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
  rectool::run_files files;
  testing::internal::CaptureStderr();
  size_t numbers[2];
  EXPECT_EQ(check_output_paths(&files, &cfg, tbl, 1, values, 2, numbers), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

// A directory of files that partitions' paths may lead to: in.dat (the
// input), a symbolic and a hard link to it, another file, and a
// subdirectory with a symbolic link to it; it is CFGPATH, and its
// qelta.cfg describes the input "in" (layout in.lay) and the filter file
// keep.flt.
class OutputFiles : public testing::Test {
protected:
  void SetUp() override {
    for (const char *f : {"in.dat", "other.dat"})
      tmp_.write(f, "1|a\n");
    tmp_.write("in.lay", "id\nname\n");
    tmp_.write("keep.flt", "(where (= $id 1))\n");
    ASSERT_EQ(symlink("in.dat", (dir_ + "/soft.dat").c_str()), 0);
    ASSERT_EQ(link((dir_ + "/in.dat").c_str(), (dir_ + "/hard.dat").c_str()),
              0);
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink("sub", (dir_ + "/subln").c_str()), 0);
  }
  // Every "@" in text made the test directory.
  std::string at_dir(const char *text) const {
    std::string s;
    for (const char *p = text; *p; ++p)
      s += *p == '@' ? dir_ : std::string(1, *p);
    return s;
  }
  qelta_test::CfgPathDir tmp_{"recpart_output"};
  const std::string dir_ = tmp_.dir();
};

TEST_F(OutputFiles, RefusesTheInputAndTwoSpellingsOfOneFile) {
  const struct {
    const char *input;
    const char *path;  // "@": the test directory
    std::vector<const char *> values;
    const char *err; // nullptr: accepted
  } cases[] = {
      {"@/in.dat", "@/%p.dat", {"0", "1"}, nullptr},
      {"@/in.dat",
       "@/%p.dat",
       {"other", "in"},
       "(141): Partition [in] data file [@/in.dat] is the input data file "
       "[@/in.dat]: it would be lost.\n"},
      {"@/in.dat",
       "@/./%p.dat",
       {"in"},
       "(141): Partition [in] data file [@/./in.dat] is the input data file "
       "[@/in.dat]: it would be lost.\n"},
      {"@/in.dat",
       "@/%p.dat",
       {"soft", "x"},
       "(141): Partition [soft] data file [@/soft.dat] is the input data "
       "file [@/in.dat]: it would be lost.\n"},
      {"@/soft.dat",
       "@/%p.dat",
       {"hard"},
       "(141): Partition [hard] data file [@/hard.dat] is the input data "
       "file [@/soft.dat]: it would be lost.\n"},
      // Only a regular file is compared.
      {"/dev/null", "@/%p.dat", {"in"}, nullptr},
      {"/dev/null", "/dev/%p", {"null"}, nullptr},
      {"@/in.dat",
       "@/%p",
       {"other.dat", "./other.dat"},
       "(147): Partitions [other.dat] and [./other.dat] would both write one "
       "file: data files [@/other.dat] and [@/./other.dat].\n"},
      // Every file read is refused, not only the input.
      {"@/in.dat",
       "@/%p",
       {"a", "keep.flt"},
       "(141): Partition [keep.flt] data file [@/keep.flt] is the filter file "
       "[@/keep.flt]: it would be lost.\n"},
      {"@/in.dat",
       "@/%p",
       {"in.lay"},
       "(141): Partition [in.lay] data file [@/in.lay] is the layout file "
       "[@/in.lay] of qelta [in]: it would be lost.\n"},
      {"@/in.dat",
       "@/%p",
       {"qelta.cfg"},
       "(141): Partition [qelta.cfg] data file [@/qelta.cfg] is the "
       "configuration file [@/qelta.cfg]: it would be lost.\n"},
      // A partition on another read file is reported before two partitions
      // on one file, whatever their order.
      {"@/in.dat",
       "@/%p",
       {"x", "./x", "keep.flt"},
       "(141): Partition [keep.flt] data file [@/keep.flt] is the filter file "
       "[@/keep.flt]: it would be lost.\n"},
      // Files not made yet: one directory entry by two spellings...
      {"@/in.dat",
       "@/%p/new.dat",
       {"subln", "sub", "."},
       "(147): Partitions [subln] and [sub] would both write one file: data "
       "files [@/subln/new.dat] and [@/sub/new.dat].\n"},
      {"/dev/null",
       "@/%p",
       {"new.dat", "sub/../new.dat"},
       "(147): Partitions [new.dat] and [sub/../new.dat] would both write "
       "one file: data files [@/new.dat] and [@/sub/../new.dat].\n"},
      // ... but not two names in one directory, nor paths the open fails.
      {"/dev/null", "@/sub/%p", {"a.dat", "b.dat"}, nullptr},
      {"/dev/null", "@/none/%p", {"a", "./a"}, nullptr},
  };
  for (const auto &c : cases) {
    tmp_.write("qelta.cfg", "in:|:10::in.lay:" + at_dir(c.input) + "\n");
    rectool::run_files files;
    qelta_t *input;
    ASSERT_EQ(files.open_input(&input, "in", nullptr, 0, {4, 1}, 138), 0);
    ASSERT_EQ(
        files.add_read_file("filter file", at_dir("@/keep.flt").c_str(), 141),
        0);
    std::string path = at_dir(c.path);
    qelta_cfg_t cfg = {};
    cfg.data_file_path = path.data();
    qelta_tag_t tbl[] = {tag("%p", "%p")};
    std::vector<char *> values;
    for (const char *v : c.values)
      values.push_back(const_cast<char *>(v));
    testing::internal::CaptureStderr();
    std::vector<size_t> numbers(values.size());
    int rc = check_output_paths(&files, &cfg, tbl, 1, values.data(),
                                static_cast<unsigned short>(values.size()),
                                numbers.data());
    std::string err = testing::internal::GetCapturedStderr();
    qelta_read_close(input);
    EXPECT_EQ(rc, c.err ? -1 : 0) << path;
    EXPECT_EQ(err, c.err ? at_dir(c.err) : "") << path;
  }
}

} // namespace
