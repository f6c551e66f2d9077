// Tests of a step's files as its processes check the files they opened.
#include "own_files.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

namespace {

using jobs_test::TempDir;
using jobs_test::write_file;

// A file that another partition's name led to counts while the name
// still leads there; once it is gone, its inode number may be another
// file's, which no partition's name named.
TEST(StepFiles, AnotherPartitionsFileCountsWhileItsNameLeadsToIt) {
  TempDir dir;
  const std::string out0 = dir / "out_0", out1 = dir / "out_1";
  write_file(out0, "0\n");
  step_t step{};
  step.name = const_cast<char *>("s");
  char zero[] = "0", one[] = "1";
  char *text[] = {zero, one};
  step_files files;
  ASSERT_TRUE(files.add(step, text, path_file_id(out0.c_str()),
                        {Std_out, out0, 0}));
  ASSERT_EQ(link(out0.c_str(), out1.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(out1.c_str(), &st), 0);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(files.may_write(step, text, {Std_out, out1, 1}, st));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "(44): Step [s]: the stdout file [" + out0 +
                "] of partition [0] is the stdout file [" + out1 +
                "] of partition [1]; a stdout file is emptied as its "
                "partition starts, so no other partition may write it.\n");
  // Its own partition's file.
  EXPECT_TRUE(files.may_write(step, text, {Std_out, out0, 0}, st));

  ASSERT_EQ(unlink(out0.c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(files.may_write(step, text, {Std_out, out1, 1}, st));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
