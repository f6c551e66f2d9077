// Covers the record-tool skeleton (opening by name with its fixed
// parameters, the two filters and the order of their compilation, the
// field map's empty values, filtered writing and its messages at the
// program's lines) and reading the records a filter accepts.
#include "rectool/records.h"
#include "rectool/skeleton.h"
#include "recfile/testutil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

// This test program's message lines, as each tool defines its own.
const rectool::skeleton_lines rectool::skeleton_message_lines = {51, 65, 52};

// The tools keep what qelta_cfg and the filter compiler allocate until they
// end (the library frees neither), and a handle's value slots for good.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:qelta_cfg\nleak:where_compile_file\n"
         "leak:_qelta_alloc_bind_fields\n";
}

namespace {

using qelta_test::RecDir;
using qelta_test::Row;

unsigned short buffer_count(const qelta_t *q) {
  unsigned short n = 0;
  const qelta_buffer_t *b = q->buffer_base;
  do {
    n++;
    b = b->next;
  } while (b != nullptr && b != q->buffer_base);
  return n;
}

class Skeleton : public testing::Test {
protected:
  void SetUp() override {
    dir.add_record_file("in", {"id", "name", "city"}, "|", "10", "",
                        "in_%p.dat");
    dir.add_record_file("out", {"city", "zip", "ID"}, "|", "10", "",
                        "out_%p.dat");
    dir.write("in_1.dat", "1|ann|oslo\n2|bob|rome\n3|cy|x\n");
  }
  RecDir dir;
  qelta_tag_t tag{const_cast<char *>("%p"), const_cast<char *>("1")};
};

TEST_F(Skeleton, OpensByNameWithFixedParametersAndTruncatesAnOutput) {
  dir.write("out_1.dat", "old\n");
  for (int thread_flag : {0, 1}) {
    qelta_t *in = reinterpret_cast<qelta_t *>(1);
    qelta_t *out = nullptr;
    ASSERT_EQ(rectool::open_qelta(&in, "in", &tag, 1, thread_flag, 'r'), 0);
    ASSERT_EQ(rectool::open_qelta(&out, "OUT", &tag, 1, thread_flag, 'w'), 0);
    EXPECT_EQ(dir.read("out_1.dat"), "");
    EXPECT_EQ(in->io_block_cnt, 4);
    EXPECT_EQ(buffer_count(in), thread_flag ? 3 : 1);
    EXPECT_EQ(buffer_count(out), thread_flag ? 3 : 1);
    EXPECT_STREQ(in->file_name, dir.path("in_1.dat").c_str());
    EXPECT_EQ(qelta_write_close(out), 0);
    EXPECT_EQ(qelta_read_close(in), 0);
  }
  qelta_t *none = reinterpret_cast<qelta_t *>(1);
  const std::string err = stderr_of(
      [&] { EXPECT_EQ(rectool::open_qelta(&none, "nosuch", &tag, 1, 0, 'r'), -1); });
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(err.empty()); // the library's reason
}

TEST_F(Skeleton, AnOutputOnTheInputsDataFileIsRefusedBeforeTruncation) {
  dir.add_record_file("same", {"id"}, "|", "10", "", "in_%p.dat");
  qelta_tag_t other{const_cast<char *>("%p"), const_cast<char *>("2")};
  const std::string input = dir.read("in_1.dat");
  qelta_t *in;
  ASSERT_EQ(rectool::open_qelta(&in, "in", &tag, 1, 0, 'r'), 0);
  const std::string path = dir.path("in_1.dat");
  // Another name on the same file, and the input's own name: both refused,
  // the input left whole.
  for (const std::string name : {"same", "in"}) {
    qelta_t *out = reinterpret_cast<qelta_t *>(1);
    const std::string err = stderr_of([&] {
      EXPECT_EQ(rectool::open_output_apart(&out, name.c_str(), &tag, 1, 0, in,
                                           77),
                -1);
    });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, "(77): Output qelta [" + name + "] data file [" + path +
                       "] is the data file [" + path +
                       "] of input qelta [in]: it would be lost.\n");
    EXPECT_EQ(dir.read("in_1.dat"), input);
  }
  // Other tags lead to another file: it opens (and is truncated) as with
  // open_qelta, with the same buffers.
  dir.write("in_2.dat", "old\n");
  qelta_t *out = nullptr;
  ASSERT_EQ(rectool::open_output_apart(&out, "same", &other, 1, 1, in, 77), 0);
  EXPECT_EQ(buffer_count(out), 3);
  EXPECT_EQ(qelta_write_close(out), 0);
  EXPECT_EQ(dir.read("in_2.dat"), "");
  EXPECT_EQ(qelta_read_close(in), 0);
}

// Runs f with standard output appending to path, then puts it back.
template <typename F> void with_stdout_on(const std::string &path, F f) {
  std::fflush(stdout);
  const int saved = dup(1);
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  close(fd);
  f();
  dup2(saved, 1);
  close(saved);
}

TEST_F(Skeleton, StandardOutputOnTheInputsDataFileIsRefused) {
  dir.add_record_file("stdout", {"id"}, "|", "10", "", "-");
  const std::string input = dir.read("in_1.dat");
  qelta_t *in;
  ASSERT_EQ(rectool::open_qelta(&in, "in", &tag, 1, 0, 'r'), 0);
  with_stdout_on(dir.path("in_1.dat"), [&] {
    qelta_t *out = reinterpret_cast<qelta_t *>(1);
    const std::string err = stderr_of([&] {
      EXPECT_EQ(rectool::open_output_apart(&out, "stdout", &tag, 1, 0, in, 77),
                -1);
    });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, "(77): Output qelta [stdout] data file [-] is the data "
                   "file [" + dir.path("in_1.dat") +
                       "] of input qelta [in]: it would be lost.\n");
  });
  EXPECT_EQ(dir.read("in_1.dat"), input);
  // Elsewhere it opens (and closing it closes the descriptor, a copy here).
  dir.write("elsewhere", "");
  with_stdout_on(dir.path("elsewhere"), [&] {
    qelta_t *out = nullptr;
    ASSERT_EQ(rectool::open_output_apart(&out, "stdout", &tag, 1, 0, in, 77),
              0);
    EXPECT_EQ(qelta_write_close(out), 0);
  });
  EXPECT_EQ(qelta_read_close(in), 0);
}

TEST_F(Skeleton, CopiesByMapAndWritesThroughTheOutputFilter) {
  qelta_t *in, *out;
  ASSERT_EQ(rectool::open_qelta(&in, "in", &tag, 1, 0, 'r'), 0);
  ASSERT_EQ(rectool::open_qelta(&out, "out", &tag, 1, 0, 'w'), 0);
  unsigned short *map;
  ASSERT_EQ(map_qelta_field_names(&map, out->bind, out->bind_cnt, in->bind,
                                  in->sorted_bind, in->bind_cnt),
            0);
  const std::string in_filter = dir.write("in.flt", "(where (not (= $id 2)))");
  const std::string out_filter = dir.write("out.flt", "(where (not (= $city oslo)))");
  void *input_filter, *output_filter;
  ASSERT_EQ(rectool::compile_filters(&input_filter, &output_filter,
                                     in_filter.c_str(), out_filter.c_str(), in,
                                     out),
            0);
  int got;
  while ((got = rectool::read_accepted(in, input_filter, 9)) == 1) {
    rectool::copy_record_to_bind(out->bind, in->bind, map, out->bind_cnt);
    ASSERT_EQ(rectool::output_record(out, output_filter), 0);
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(in->error, Qelta_all_data_processed);
  ASSERT_EQ(qelta_write_close(out), 0);
  // Record 2 filtered out on input, oslo on output; zip is empty.
  EXPECT_EQ(dir.read("out_1.dat"), "x||3\n");
  free(map);
}

TEST_F(Skeleton, NoFilterFilesGiveNoFilters) {
  qelta_t *in, *out;
  ASSERT_EQ(rectool::open_qelta(&in, "in", &tag, 1, 0, 'r'), 0);
  ASSERT_EQ(rectool::open_qelta(&out, "out", &tag, 1, 0, 'w'), 0);
  void *input_filter = &tag, *output_filter = &tag;
  ASSERT_EQ(rectool::compile_filters(&input_filter, &output_filter, nullptr,
                                     nullptr, in, out),
            0);
  EXPECT_EQ(input_filter, nullptr);
  EXPECT_EQ(output_filter, nullptr);
  EXPECT_EQ(rectool::read_accepted(in, nullptr, 9), 1);
  EXPECT_EQ(rectool::output_record(out, nullptr), 0);
  ASSERT_EQ(qelta_write_close(out), 0);
  EXPECT_EQ(dir.read("out_1.dat"), "||\n"); // no field set: all empty
}

TEST_F(Skeleton, FailuresAreReportedAtTheProgramsLines) {
  qelta_t *in, *out;
  ASSERT_EQ(rectool::open_qelta(&in, "in", &tag, 1, 0, 'r'), 0);
  ASSERT_EQ(rectool::open_qelta(&out, "out", &tag, 1, 0, 'w'), 0);
  const std::string bad = dir.write("bad.flt", "(where (= $nosuch 1))");
  const std::string good = dir.write("good.flt", "(where (= $zip 1))");
  void *input_filter, *output_filter;
  // A failed input filter: the output filter file is not even read (a
  // missing file would give a message of its own).
  std::string err = stderr_of([&] {
    EXPECT_EQ(rectool::compile_filters(&input_filter, &output_filter,
                                       bad.c_str(), "/nonexistent/out.flt", in,
                                       out),
              -1);
  });
  const std::string unknown = "(58): Variable [NOSUCH] was not defined.\n";
  EXPECT_EQ(err, unknown + "(51): where_compile_file() failed [" + bad +
                     "]\n\t+ [unknown variable encountered].\n");
  err = stderr_of([&] {
    EXPECT_EQ(rectool::compile_filters(&input_filter, &output_filter,
                                       good.c_str(), bad.c_str(), out, out),
              -1);
  });
  EXPECT_EQ(err, unknown + "(65): where_compile_file() failed [" + bad +
                     "]\n\t+ [unknown variable encountered].\n");
  // One filter alone, at a tool's own line; none without a file name.
  void *one = &tag;
  err = stderr_of([&] {
    EXPECT_EQ(rectool::compile_filter(&one, bad.c_str(), out, 83), -1);
  });
  EXPECT_EQ(err, unknown + "(83): where_compile_file() failed [" + bad +
                     "]\n\t+ [unknown variable encountered].\n");
  EXPECT_EQ(one, nullptr);
  one = &tag;
  EXPECT_EQ(rectool::compile_filter(&one, nullptr, out, 83), 0);
  EXPECT_EQ(one, nullptr);

  // Evaluations that fail: a number expected where the value has none.
  const std::string num = dir.write("num.flt", "(where (> $name 1))");
  void *num_filter;
  ASSERT_EQ(rectool::compile_filters(&num_filter, &output_filter, num.c_str(),
                                     nullptr, in, out),
            0);
  err = stderr_of(
      [&] { EXPECT_EQ(rectool::read_accepted(in, num_filter, 112), -1); });
  EXPECT_EQ(err, "(112): where_condition() failed [failed to convert ASCII "
                 "value to number].\n");
  err = stderr_of([&] {
    EXPECT_EQ(rectool::read_accepted(in, num_filter, 58,
                                     "input where_condition() failed ["),
              -1);
  });
  EXPECT_EQ(err, "(58): input where_condition() failed [failed to convert "
                 "ASCII value to number].\n");
  void *out_num;
  const std::string onum = dir.write("onum.flt", "(where (> $city 1))");
  ASSERT_EQ(rectool::compile_filters(&input_filter, &out_num, nullptr,
                                     onum.c_str(), in, out),
            0);
  *out->bind[0].field_buffer = const_cast<char *>("oslo");
  *out->bind[0].field_length = 4;
  err = stderr_of([&] { EXPECT_EQ(rectool::output_record(out, out_num), -1); });
  EXPECT_EQ(err, "(52): output where_condition() failed [failed to convert "
                 "ASCII value to number].\n");
  ASSERT_EQ(qelta_write_close(out), 0);
  EXPECT_EQ(dir.read("out_1.dat"), "");
}

} // namespace
