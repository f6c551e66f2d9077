// The loader's steps: pass 1's widths and count, the segment's size with
// its overflow refused before anything is created, pass 2 over a file
// that changed since pass 1 (more records, fewer, a longer value), and the
// read-only mode of a finished table.
#include "recshmload.h"
#include "smtable_testutil.h"

#include "recfile/testutil.h"
#include "rectool/open.h"
#include "util/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace recshmload;

namespace {

// A record file "jn" of three fields in a directory that is CFGPATH.
struct Files {
  qelta_test::RecDir dir;
  Files() {
    dir.add_record_file("jn", {"id", "seg", "score"}, "|", "10", "", "jn.dat");
    dir.add_record_file("other", {"id", "seg", "score"}, "|", "10", "",
                        "other.dat");
  }
  qelta_t *open(const char *name, const std::string &data) {
    dir.write(std::string(name) + ".dat", data);
    qelta_t *q = nullptr;
    rectool::run_files files;
    EXPECT_EQ(files.open_input(&q, name, nullptr, 0, {2, 1}, 9), 0);
    return q;
  }
};

// The segment of a private key, removed when the object goes.
struct Table {
  key_t key = smtable_test::private_key(2);
  std::string text = smtable_test::key_text(key);
  int id = -1;
  ~Table() {
    if (id != -1)
      shmctl(id, IPC_RMID, nullptr);
  }
  // Pass 1 over sizing, the segment, then pass 2 over filling.
  int load(qelta_t *sizing, qelta_t *filling) {
    size_t record_size, record_cnt, *widths;
    EXPECT_EQ(
        get_data_size(&record_size, &record_cnt, &widths, sizing, nullptr), 0);
    EXPECT_EQ(create_shared_memory(&id, text.c_str(), record_size, record_cnt,
                                   widths, 3),
              0);
    const int rc = fill_shared_memory(id, record_size, record_cnt, widths, 3,
                                      filling, nullptr, nullptr, 0);
    std::free(widths);
    return rc;
  }
  const char *bytes() const {
    return static_cast<const char *>(shmat(id, nullptr, SHM_RDONLY));
  }
};

} // namespace

TEST(LoaderPass1, MeasuresTheLongestValueOfEachField) {
  Files f;
  qelta_t *q = f.open("jn", "a|s1|1\nbbb||22\n");
  size_t record_size = 0, record_cnt = 0, *widths = nullptr;
  ASSERT_EQ(get_data_size(&record_size, &record_cnt, &widths, q, nullptr), 0);
  EXPECT_EQ(record_cnt, 2u);
  EXPECT_EQ(record_size, 4u + 3 + 3);
  EXPECT_EQ(widths[0], 4u);
  EXPECT_EQ(widths[1], 3u);
  EXPECT_EQ(widths[2], 3u);
  std::free(widths);

  qelta_t *empty = f.open("other", "");
  ASSERT_EQ(get_data_size(&record_size, &record_cnt, &widths, empty, nullptr),
            0);
  EXPECT_EQ(record_cnt, 0u);
  EXPECT_EQ(record_size, 3u); // every width 1: the NUL alone
  std::free(widths);
}

TEST(LoaderCreate, RefusesASizeBeyondTheAddressSpaceBeforeCreating) {
  Table t;
  const size_t widths[3] = {1, 1, 1};
  const std::string err = stderr_of([&] {
    EXPECT_EQ(
        create_shared_memory(&t.id, t.text.c_str(), SIZE_MAX / 4, 5, widths, 3),
        -1);
  });
  EXPECT_EQ(err, "(68): Shared memory segment [" + t.text +
                     "] for 5 records of " + std::to_string(SIZE_MAX / 4) +
                     " bytes would exceed the addressable size.\n");
  EXPECT_EQ(shmget(t.key, 0, 0), -1);
}

TEST(LoaderFill, WritesTheLayoutAndMakesTheTableReadOnly) {
  Files f;
  Table t;
  ASSERT_EQ(t.load(f.open("jn", "a|s1|1\nbb||22\n"),
                   f.open("other", "a|s1|1\nbb||22\n")),
            0);
  ASSERT_EQ(smtable_readonly(t.id), 0);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(t.id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0440u);
  const smtable_test::Image expected =
      smtable_test::make_image({{"a", "s1", "1"}, {"bb", "", "22"}}, 3);
  ASSERT_EQ(ds.shm_segsz, expected.size);
  const char *seg = t.bytes();
  EXPECT_EQ(
      std::string(seg, expected.size),
      std::string(static_cast<const char *>(expected.data()), expected.size));
  shmdt(seg);
}

TEST(LoaderFill, ReportsAFileThatChangedBetweenThePasses) {
  struct Case {
    const char *second;
    const char *message;
  };
  const Case cases[] = {
      {"a|s1|1\nbb||22\nc|x|3\n",
       "(102): Number of records in file changed during execution.\n"},
      {"a|s1|1\n", "(128): Number of records in file (2 vs. 1) changed during "
                   "execution.\n"},
      {"a|s1|1\nbb|toolong|22\n",
       "(112): Length of field [seg] in record 2 changed during execution.\n"},
  };
  for (const Case &c : cases) {
    Files f;
    Table t;
    const std::string err = stderr_of([&] {
      EXPECT_EQ(
          t.load(f.open("jn", "a|s1|1\nbb||22\n"), f.open("other", c.second)),
          -1);
    });
    EXPECT_EQ(err, c.message);
    // Slot 2's seg field (3 bytes at offset 3) still ends with a NUL: a
    // longer value wrote nothing past the field's width.
    const char *seg = t.bytes();
    EXPECT_EQ(seg[6 * 8 + 9 + 3 + 2], '\0');
    shmdt(seg);
    EXPECT_EQ(remove_shared_memory(t.id), 0);
    EXPECT_EQ(shmget(t.key, 0, 0), -1);
    t.id = -1;
  }
}
