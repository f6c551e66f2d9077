// Covers the record-tool skeleton (the two filters and the order of their
// compilation, filter trees loaded and compiled with the file they came
// from named, the field map's empty values, filtered writing and its
// messages at the caller's lines) and reading the records a filter
// accepts.
#include "recfile/testutil.h"
#include "rectool/open.h"
#include "rectool/records.h"
#include "rectool/skeleton.h"

#include <gtest/gtest.h>

#include <string>

// The tools keep what qelta_cfg and the filter compiler allocate until they
// end (the library frees neither), and a handle's value slots for good.
extern "C" const char *__lsan_default_suppressions() {
  // Lists the functions whose allocations the tools keep until exit, so LeakSanitizer does not
  // report them as leaks.
  return "leak:qelta_cfg\nleak:where_compile_file\nleak:where_compile_tree\n"
         "leak:sexpr_load\nleak:_qelta_alloc_bind_fields\n";
}

namespace {

using qelta_test::RecDir;
using qelta_test::Row;

// Two record files of different layouts in a scratch directory. Only in gets data, three records
// under tag %p=1.
class Skeleton : public testing::Test {
protected:
  void SetUp() override {
    dir.add_record_file("in", {"id", "name", "city"}, "|", "10", "",
                        "in_%p.dat");
    // out's city and ID share names with in's city and id. The expected output below shows ID
    // taking id's value and zip, which in lacks, staying empty.
    dir.add_record_file("out", {"city", "zip", "ID"}, "|", "10", "",
                        "out_%p.dat");
    // The data file that in_%p.dat names under tag %p=1.
    dir.write("in_1.dat", "1|ann|oslo\n2|bob|rome\n3|cy|x\n");
  }
  // Opens in and out (emptied) with tag %p=1.
  void open_both(qelta_t **in, qelta_t **out) {
    // out is opened with Qelta_trunc and emptied by truncate_outputs, so each test starts with an
    // empty out_1.dat.
    ASSERT_EQ(files.open_input(in, "in", &tag, 1, {4, 1}, 9), 0);
    ASSERT_EQ(files.open_output(out, "out", &tag, 1, {4, 1}, Qelta_trunc, 9),
              0);
    ASSERT_EQ(files.truncate_outputs(9), 0);
  }
  RecDir dir;
  qelta_tag_t tag{const_cast<char *>("%p"), const_cast<char *>("1")};
  rectool::run_files files;
};

TEST_F(Skeleton, CopiesByMapAndWritesThroughTheOutputFilter) {
  qelta_t *in, *out;
  open_both(&in, &out);
  unsigned short *map;
  // map gives, for each output field, the input field whose value it takes.
  ASSERT_EQ(map_qelta_field_names(&map, out->bind, out->bind_cnt, in->bind,
                                  in->sorted_bind, in->bind_cnt),
            0);
  // The input filter drops id 2. The output filter drops city oslo.
  const std::string in_filter = dir.write("in.flt", "(where (not (= $id 2)))");
  const std::string out_filter = dir.write("out.flt", "(where (not (= $city oslo)))");
  void *input_filter, *output_filter;
  ASSERT_EQ(rectool::compile_filters(&input_filter, &output_filter,
                                     in_filter.c_str(), out_filter.c_str(), in,
                                     out, {51, 65}),
            0);
  int got;
  // Record 1 (1|ann|oslo) passes the input filter but not the output one. Record 2 is dropped on
  // input. Record 3 (3|cy|x) is written as x||3.
  while ((got = rectool::read_accepted(in, input_filter, 9)) == 1) {
    rectool::copy_record_to_bind(out->bind, in->bind, map, out->bind_cnt);
    ASSERT_EQ(rectool::output_record(out, output_filter, 52), 0);
  }
  // The loop ends with 0, and in->error shows it was the normal end, not a failure.
  EXPECT_EQ(got, 0);
  EXPECT_EQ(in->error, Qelta_all_data_processed);
  ASSERT_EQ(qelta_write_close(out), 0);
  // Record 2 filtered out on input, oslo on output; zip is empty.
  EXPECT_EQ(dir.read("out_1.dat"), "x||3\n");
  free(map);
}

TEST_F(Skeleton, NoFilterFilesGiveNoFilters) {
  qelta_t *in, *out;
  open_both(&in, &out);
  // Both filters are preset to a non-NULL value, so the test sees compile_filters clear them.
  void *input_filter = &tag, *output_filter = &tag;
  ASSERT_EQ(rectool::compile_filters(&input_filter, &output_filter, nullptr,
                                     nullptr, in, out, {51, 65}),
            0);
  EXPECT_EQ(input_filter, nullptr);
  EXPECT_EQ(output_filter, nullptr);
  // With no filter the first record is accepted at once. The output's binds are never set, so the
  // written record is all empty fields.
  EXPECT_EQ(rectool::read_accepted(in, nullptr, 9), 1);
  EXPECT_EQ(rectool::output_record(out, nullptr, 52), 0);
  ASSERT_EQ(qelta_write_close(out), 0);
  EXPECT_EQ(dir.read("out_1.dat"), "||\n"); // no field set: all empty
}

TEST_F(Skeleton, FailuresAreReportedAtTheProgramsLines) {
  qelta_t *in, *out;
  open_both(&in, &out);
  const std::string bad = dir.write("bad.flt", "(where (= $nosuch 1))");
  const std::string good = dir.write("good.flt", "(where (= $zip 1))");
  void *input_filter, *output_filter;
  // A failed input filter: the output filter file is not even read (a
  // missing file would give a message of its own).
  std::string err = stderr_of([&] {
    // The bad input filter fails first. The missing output file's absence gives no message, which
    // shows it was never read.
    EXPECT_EQ(rectool::compile_filters(&input_filter, &output_filter,
                                       bad.c_str(), "/nonexistent/out.flt", in,
                                       out, {51, 65}),
              -1);
  });
  // The unknown field, the file whose fields were searched, the line.
  auto unknown = [&](const std::string &qelta) {
    // The bracketed numbers here are not passed by the test. Only the compile message's line (51,
    // 65, 83) comes from the caller.
    return "(58): Variable [NOSUCH] was not defined.\n"
           "(182): The fields searched are those of qelta [" +
           qelta + "], layout file [" + dir.path(qelta + ".lay") +
           "].\n(143): The failing expression begins on line 1 of filter "
           "file [" +
           bad + "].\n";
  };
  EXPECT_EQ(err, unknown("in") + "(51): where_compile_file() failed [" + bad +
                     "]\n\t+ [unknown variable encountered].\n");
  err = stderr_of([&] {
    EXPECT_EQ(rectool::compile_filters(&input_filter, &output_filter,
                                       good.c_str(), bad.c_str(), out, out,
                                       {51, 65}),
              -1);
  });
  EXPECT_EQ(err, unknown("out") + "(65): where_compile_file() failed [" + bad +
                     "]\n\t+ [unknown variable encountered].\n");
  // One filter alone, at a tool's own line; none without a file name.
  void *one = &tag;
  err = stderr_of([&] {
    EXPECT_EQ(rectool::compile_filter(&one, bad.c_str(), out, 83), -1);
  });
  EXPECT_EQ(err, unknown("out") + "(83): where_compile_file() failed [" + bad +
                     "]\n\t+ [unknown variable encountered].\n");
  // A failed compile leaves the filter NULL. The next call shows a NULL file name also gives NULL,
  // with 0.
  EXPECT_EQ(one, nullptr);
  one = &tag;
  EXPECT_EQ(rectool::compile_filter(&one, nullptr, out, 83), 0);
  EXPECT_EQ(one, nullptr);

  // Evaluations that fail: a number expected where the value has none.
  const std::string num = dir.write("num.flt", "(where (> $name 1))");
  void *num_filter;
  ASSERT_EQ(rectool::compile_filters(&num_filter, &output_filter, num.c_str(),
                                     nullptr, in, out, {51, 65}),
            0);
  err = stderr_of(
      [&] { EXPECT_EQ(rectool::read_accepted(in, num_filter, 112), -1); });
  const std::string in_record = "] failed on record 1 of data file [" +
                                dir.path("in_1.dat") + "] of [in]";
  EXPECT_EQ(err, "(112): where_condition() failed [failed to convert ASCII "
                 "value to number].\n(140): Filter in file [" +
                     num + in_record +
                     ": field [name] value [ann] is not a number.\n");
  err = stderr_of([&] {
    // This read starts at record 2, since the failed read had already taken record 1. It also
    // shows a caller's own failed_text prefix.
    EXPECT_EQ(rectool::read_accepted(in, num_filter, 58,
                                     "input where_condition() failed ["),
              -1);
  });
  EXPECT_EQ(err, "(58): input where_condition() failed [failed to convert "
                 "ASCII value to number].\n(140): Filter in file [" +
                     num + "] failed on record 2 of data file [" +
                     dir.path("in_1.dat") +
                     "] of [in]: field [name] value [bob] is not a number.\n");
  void *out_num;
  const std::string onum = dir.write("onum.flt", "(where (> $city 1))");
  ASSERT_EQ(rectool::compile_filters(&input_filter, &out_num, nullptr,
                                     onum.c_str(), in, out, {51, 65}),
            0);
  *out->bind[0].field_buffer = const_cast<char *>("oslo");
  *out->bind[0].field_length = 4;
  // out's city was set by hand to oslo, so the output filter's numeric comparison fails before any
  // write. The message names the record as the one to be written as record 1.
  err = stderr_of(
      [&] { EXPECT_EQ(rectool::output_record(out, out_num, 52), -1); });
  EXPECT_EQ(err,
            "(52): output where_condition() failed [failed to convert "
            "ASCII value to number].\n(141): Filter in file [" +
                onum +
                "] failed on the record to be written as record 1 of "
                "data file [" +
                dir.path("out_1.dat") +
                "] of [out]: field [city] value [oslo] is not a number.\n");
  ASSERT_EQ(qelta_write_close(out), 0);
  // The failed output filter wrote nothing.
  EXPECT_EQ(dir.read("out_1.dat"), "");
}

TEST_F(Skeleton, FilterTreesNameTheFileTheyCameFrom) {
  qelta_t *in, *out;
  open_both(&in, &out);
  // Preset to a non-NULL value to show a failed load clears the tree.
  sexpr_t *tree = reinterpret_cast<sexpr_t *>(&tag);
  sexpr_line_table lines;
  std::string err = stderr_of([&] {
    EXPECT_EQ(rectool::load_filter_file(&tree, &lines,
                                        dir.path("none.flt").c_str(), 57),
              -1);
  });
  EXPECT_EQ(tree, nullptr);
  // Checked with find because where_load_file's own messages come first, and the reader's text in
  // the brackets is not fixed here.
  EXPECT_NE(err.find("\n(57): failed to load s-expression record filter from "
                     "file [" +
                     dir.path("none.flt") + "]: ["),
            std::string::npos)
      << err;

  const std::string good = dir.write("good.flt", "(where (= $id 2))");
  const std::string bad = dir.write("bad.flt", "(where (= $nosuch 1))");
  void *filter = &tag;
  ASSERT_EQ(rectool::load_filter_file(&tree, &lines, good.c_str(), 57), 0);
  // The joining name is given but appears only in a failure's message.
  ASSERT_EQ(rectool::compile_filter_tree(
                &filter, tree, {good.c_str(), &lines, false}, in, "in", 67, 71),
            0);
  // read_accepted skips record 1 and returns record 2, the one whose id is 2.
  EXPECT_EQ(rectool::read_accepted(in, filter, 9), 1);
  EXPECT_EQ(std::string(*in->bind[0].field_buffer, *in->bind[0].field_length),
            "2");

  // The compiler's message, with or without the joining name, then the
  // file's when there is one: of a filter file with the failing line, of
  // a control file's where clause without.
  ASSERT_EQ(rectool::load_filter_file(&tree, &lines, bad.c_str(), 57), 0);
  const std::string unknown =
      "(58): Variable [NOSUCH] was not defined.\n(182): The fields searched "
      "are those of qelta [in], layout file [" +
      dir.path("in.lay") + "].\n";
  // Each case gives the joining name, the origin and the whole expected stderr.
  struct Case {
    const char *joining;
    where_origin origin;
    std::string want;
  } cases[] = {
      {"in",
       {bad.c_str(), &lines, false},
       unknown +
           "(143): The failing expression begins on line 1 of filter file [" +
           bad +
           "].\n(67): where_compile_sexpr() failed for joining qelta [in]\n"
           "\t+ [unknown variable encountered].\n(71): Filter in file [" +
           bad + "] failed to compile.\n"},
      {nullptr,
       {bad.c_str(), &lines, true},
       unknown +
           "(67): where_compile_sexpr() failed\n\t+ [unknown variable "
           "encountered].\n(71): Filter in file [" +
           bad + "] failed to compile.\n"},
      {nullptr,
       {nullptr, nullptr, false},
       unknown + "(67): where_compile_sexpr() failed\n\t+ [unknown variable "
                 "encountered].\n"},
  };
  // filter is preset to a non-NULL value in each case, so every failure is seen to clear it.
  for (const Case &c : cases) {
    filter = &tag;
    err = stderr_of([&] {
      EXPECT_EQ(rectool::compile_filter_tree(&filter, tree, c.origin, in,
                                             c.joining, 67, 71),
                -1);
    });
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(err, c.want);
  }
  // The output is closed so the fixture's handle is finished before the test ends.
  ASSERT_EQ(qelta_write_close(out), 0);
}

} // namespace
