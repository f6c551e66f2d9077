// Tests of the resource line printed after each step.
#include "resource_usage.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

TEST(SplitSeconds, GivesUnboundedHoursAndMinutesAndSecondsBelowSixty) {
  struct Case {
    unsigned long total, hours, minutes, seconds;
  };
  for (const Case &c :
       {Case{0, 0, 0, 0}, Case{59, 0, 0, 59}, Case{3725, 1, 2, 5},
        Case{3600 * 150 + 61, 150, 1, 1}}) {
    // Starting the outputs at 9 makes any output that split_seconds leaves unwritten fail the
    // check.
    unsigned long h = 9, m = 9, s = 9;
    split_seconds(&h, &m, &s, c.total);
    EXPECT_EQ(h, c.hours) << c.total;
    EXPECT_EQ(m, c.minutes) << c.total;
    EXPECT_EQ(s, c.seconds) << c.total;
  }
}

TEST(WriteSystemUsage, PrintsTheTimeTextThenTheThreeDurations) {
  testing::internal::CaptureStdout();
  // The arguments are user 0, system 61 and wall 3725, so the expected line reads real 1h02m05s
  // and system 0h01m01s.
  write_system_usage("sort", 0, 61, 3725);
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(
      line, std::regex("[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                       "real 1h02m05s, user 0h00m00s, system 0h01m01s, "
                       "sort\n")))
      << line;
}

} // namespace
