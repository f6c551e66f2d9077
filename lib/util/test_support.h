// Helpers for the unit tests of every module: standard error captured
// around a call, the time text masked as the end-to-end harness masks it,
// and the two lines of a system-call report.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

// Runs f with standard error captured and returns what it wrote.
template <typename F> std::string stderr_of(F f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Replaces every time text by "MM/DD/YY hh:mm:ss".
inline std::string masked(const std::string &s) {
  static const std::regex time_re(
      "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(s, time_re, "MM/DD/YY hh:mm:ss");
}

// The report of a failed call at line with errno err, time text masked.
inline std::string unix_report(int line, const char *call, int err) {
  return "MM/DD/YY hh:mm:ss (" + std::to_string(line) + "): " + call +
         "\n   + ** UNIX ERROR " + std::to_string(err) + " **, " +
         std::strerror(err) + "\n";
}
