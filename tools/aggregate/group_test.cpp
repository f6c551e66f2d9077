// The grouping loop on real record files: what reaches the output when
// the input fails part way (the group in progress first), and key values
// that outlive the input buffer they were read from.
#include "recagg.h"

#include <gtest/gtest.h>

#include <string>

#include "recfile/testutil.h"
#include "rectool/open.h"

// The tool keeps its tables, key copies and option lists until it ends, as
// the library keeps what qelta_cfg allocates: what the tests build the
// same way is not freed either.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:qelta_cfg\nleak:_qelta_alloc_bind_fields\nleak:parse_list\n"
         "leak:process_file\nleak:copy_bind\nleak:assign_field_bind\n"
         "leak:alloc_func\nleak:cmd_line_parse_tag\n";
}

namespace {

using namespace recagg;
using qelta_test::RecDir;

class Group : public testing::Test {
protected:
  void SetUp() override {
    dir.add_record_file("in", {"id", "region", "amount"}, "|", "10", "",
                        "in.dat");
    dir.add_record_file("out", {"region", "n", "total", "id"}, "|", "10", "",
                        "out.dat");
  }
  // Groups in.dat on region with a count and a sum, then closes the output
  // whatever the loop gave, so that everything it wrote can be read.
  int run(std::string *err) {
    rectool::run_files files;
    qelta_t *in, *out;
    EXPECT_EQ(files.open_input(&in, "in", nullptr, 0, {4, 1}, 9), 0);
    EXPECT_EQ(
        files.open_output(&out, "out", nullptr, 0, {4, 1}, Qelta_trunc, 9), 0);
    char key[] = "region";
    char *keys[] = {key};
    qelta_bind_t **in_key, **out_key;
    EXPECT_EQ(assign_field_bind(&in_key, keys, 1, in->sorted_bind,
                                in->bind_cnt),
              0);
    EXPECT_EQ(assign_field_bind(&out_key, keys, 1, out->sorted_bind,
                                out->bind_cnt),
              0);
    char n[] = "n", amount[] = "amount", total[] = "total", format[] = "%g";
    func_t *func = nullptr;
    unsigned short func_cnt = 0;
    EXPECT_EQ(recagg::alloc_func(&func, &func_cnt, Count, nullptr, n, nullptr), 0);
    EXPECT_EQ(recagg::alloc_func(&func, &func_cnt, Sum, amount, total, format), 0);
    EXPECT_EQ(bind_func(func, func_cnt, in->sorted_bind, in->bind_cnt,
                        out->sorted_bind, out->bind_cnt),
              0);
    int rc = 0;
    *err = stderr_of([&] {
      rc = process_file(out, in, in_key, out_key, 1, func, func_cnt, nullptr,
                        nullptr);
    });
    EXPECT_EQ(qelta_write_close(out), 0);
    qelta_read_close(in);
    return rc;
  }
  RecDir dir;
};

TEST_F(Group, AReadFailureWritesTheGroupInProgressFirst) {
  dir.write("in.dat", "1|a|5\n2|b|6\n3|b|7\n4|b\n5|c|1\n");
  std::string err;
  EXPECT_EQ(run(&err), -1);
  EXPECT_TRUE(err.ends_with("(120): Failed to read all data.\n")) << err;
  // The input's id is never copied to the output's id field.
  EXPECT_EQ(dir.read("out.dat"), "a|1|5|\nb|2|13|\n");
}

// Key values are copied: a long key read from one buffer load stays whole
// while later loads reuse the buffer, and longer keys grow the copy.
TEST_F(Group, KeysOutliveTheInputBuffer) {
  std::string in, want;
  for (int i = 1; i <= 3000; i++) {
    const std::string key(static_cast<size_t>(i % 7 == 0 ? 900 : i % 40), 'k');
    const std::string region = key + std::to_string(i);
    in += std::to_string(i) + "|" + region + "|1\n" +
          std::to_string(i) + "|" + region + "|2\n";
    want += region + "|2|3|\n";
  }
  dir.write("in.dat", in);
  std::string err;
  EXPECT_EQ(run(&err), 0) << err;
  EXPECT_EQ(dir.read("out.dat"), want);
}

} // namespace
