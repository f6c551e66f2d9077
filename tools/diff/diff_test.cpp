// Tests of the comparison: the field pairs, the change sequence number and
// its limit, and the merge run through the tool's own opening functions on
// small files (the end-to-end cases cover the program's classification).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "recdiff.h"
#include "util/msg.h"
#include "util/test_support.h"

using namespace recdiff;

// The library keeps what qelta_cfg allocates and a handle's value slots
// for good, as the tool does.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:qelta_cfg\nleak:_qelta_alloc_bind_fields\n";
}

namespace {

// Closes an input and frees its key binds.
void release(input_qelta_t *in) {
  free(in->key_bind_tbl);
  EXPECT_EQ(qelta_read_close(in->qelta), 0);
}

class Diff : public testing::Test {
protected:
  qelta_test::CfgPathDir dir{"recdiff"};
  char id_[3] = "id";
  char *keys_[1] = {id_};

  void SetUp() override {
    std::string cfg;
    for (const char *name : {"orig", "sub", "key", "cd"})
      cfg += std::string(name) + ":|:10::" + name +
             ".lay:" + dir.path(std::string(name) + ".dat") + "\n";
    dir.write("qelta.cfg", cfg);
    dir.write("orig.dat", "");
    dir.write("sub.dat", "");
    dir.write("orig.lay", "id\nName\nonly_orig\namount\n");
    dir.write("sub.lay", "AMOUNT\nID\nname\nonly_sub\n");
    dir.write("key.lay", "id\nchange_seq_nbr\n");
    dir.write("cd.lay",
              "change_seq_nbr\nfield_name\noriginal_value\nsubsequent_value\n");
  }

  input_qelta_t input(const char *name) {
    input_qelta_t in = {};
    in.qelta_name = name;
    rectool::run_files files;
    EXPECT_EQ(prepare_input_qelta(&files, &in, nullptr, 0, keys_, 1, nullptr),
              0);
    return in;
  }

  // Runs the merge with the changed-key and change-data outputs, the first
  // changed key numbered start + 1, then flushes the outputs (whatever the
  // merge gave) so that what it wrote can be read. The merge's result.
  int run(unsigned long start, std::string *err) {
    rectool::run_files files;
    input_qelta_t original = input("orig");
    input_qelta_t subsequent = input("sub");
    output_qelta_t added = {}, deleted = {};
    qelta_t *key = nullptr, *cd = nullptr;
    change_data_t *change_data = nullptr;
    unsigned short *key_map = nullptr;
    qelta_bind_t **pairs = nullptr;
    EXPECT_EQ(open_output_qelta(&files, &key, "key", nullptr, 0, 165), 0);
    EXPECT_EQ(map_qelta_field_names(
                  &key_map, key->bind, key->bind_cnt, original.qelta->bind,
                  original.qelta->sorted_bind, original.qelta->bind_cnt),
              0);
    EXPECT_EQ(assign_non_key_bind(
                  &pairs, original.qelta->bind, original.qelta->bind_cnt, keys_,
                  1, subsequent.qelta->sorted_bind, subsequent.qelta->bind_cnt),
              0);
    EXPECT_EQ(
        open_change_data_qelta(&files, &change_data, &cd, "cd", nullptr, 0), 0);
    qelta_bind_t *seq_bind = nullptr;
    EXPECT_EQ(find_change_seq_bind(&seq_bind, key), 0);
    EXPECT_EQ(files.truncate_outputs(173), 0);
    int rc = 0;
    *err = stderr_of([&] {
      rc = diff_records(&original, &subsequent, &added, &deleted, key, seq_bind,
                        change_data, cd, key_map, 1, pairs, start);
    });
    EXPECT_EQ(qelta_write_close(key), 0);
    EXPECT_EQ(qelta_write_close(cd), 0);
    free(key_map);
    free(pairs);
    release(&original);
    release(&subsequent);
    return rc;
  }
};

TEST_F(Diff, FieldPairsByNameWithoutCaseKeysAndOneSidedFieldsLeftOut) {
  input_qelta_t original = input("orig");
  input_qelta_t subsequent = input("sub");
  qelta_bind_t **pairs = nullptr;
  debug_flag = 1;
  const std::string err = stderr_of([&] {
    EXPECT_EQ(assign_non_key_bind(
                  &pairs, original.qelta->bind, original.qelta->bind_cnt, keys_,
                  1, subsequent.qelta->sorted_bind, subsequent.qelta->bind_cnt),
              0);
  });
  debug_flag = 0;
  ASSERT_NE(pairs, nullptr);
  const qelta_bind_t *sub = subsequent.qelta->bind;
  EXPECT_EQ(pairs[0], nullptr); // id: a key field
  EXPECT_EQ(pairs[1], &sub[2]); // Name and name
  EXPECT_EQ(pairs[2], nullptr); // only_orig
  EXPECT_EQ(pairs[3], &sub[0]); // amount and AMOUNT
  EXPECT_NE(err.find("Field [id] is a key field.\n"), std::string::npos);
  EXPECT_NE(err.find("Field [only_orig] was not defined in both input "
                     "Qeltas.\n"),
            std::string::npos);
  free(pairs);
  release(&original);
  release(&subsequent);
}

TEST(NextChangeSeqNbr, EightDigitsUpTo99999999) {
  const struct {
    unsigned long cnt;
    int rc;
    const char *text;
    std::string err;
  } cases[] = {
      {0, 0, "00000001", ""},
      {41, 0, "00000042", ""},
      {99999998, 0, "99999999", ""},
      {99999999, -1, nullptr,
       "(126): Failed to create change sequence number string.\n"},
  };
  for (const auto &c : cases) {
    change_seq_t seq{c.cnt, ""};
    const std::string err =
        stderr_of([&] { EXPECT_EQ(next_change_seq_nbr(&seq), c.rc); });
    EXPECT_EQ(err, c.err);
    if (c.rc == 0) {
      EXPECT_STREQ(seq.text, c.text);
      EXPECT_EQ(seq.cnt, c.cnt + 1);
    } else {
      EXPECT_EQ(seq.cnt, c.cnt);
    }
  }
}

// 99999999 is the last number: a run whose last changed key takes it ends
// well, and a further changed key fails before any of its records is
// written.
TEST_F(Diff, TheLastNumberIsTakenOnlyByAChangedKey) {
  const struct {
    const char *sub;
    int rc;
    std::string err;
  } cases[] = {
      // Key 1 changes its name, key 2 is equal, and key 3 differs only in
      // a field that the subsequent layout lacks.
      {"10|1|A|y\n20|2|b|y\n30|3|c|y\n", 0, ""},
      // Key 3 changes its amount as well.
      {"10|1|A|y\n20|2|b|y\n31|3|c|y\n", -1,
       "(126): Failed to create change sequence number string.\n"},
  };
  for (const auto &c : cases) {
    dir.write("orig.dat", "1|a|x|10\n2|b|x|20\n3|c|x|30\n");
    dir.write("sub.dat", c.sub);
    std::string err;
    EXPECT_EQ(run(99999998, &err), c.rc);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(dir.read("cd.dat"), "99999999|Name|a|A\n");
    EXPECT_EQ(dir.read("key.dat"), "1|99999999\n");
  }
}

} // namespace
