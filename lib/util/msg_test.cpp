// Tests of messages: the prefix, the number printers and their failures,
// system-call reports, the time text, trace lines, preconditions, and
// put_msg with the inline trace wrappers.
#include "util/msg.h"
#include "util/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <regex>
#include <string>

namespace {

// Matches the shape of format_current_time output: two digits in each of the six fields.
const char kTime[] = "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

TEST(Messages, PrefixIsModuleParenLineParen) {
  EXPECT_EQ(stderr_of([] { fput_src_code("", 240, stderr); }), "(240): ");
  EXPECT_EQ(stderr_of([] { fput_src_code("_", 82, stderr); }), "_(82): ");
}

// The expected strings for LONG_MIN and ULONG_MAX assume a 64-bit long, and those for INT_MIN and
// UINT_MAX a 32-bit int.
TEST(Messages, PrintersUseTheirConversion) {
  struct Case {
    std::string want;
    std::function<int()> put;
  } cases[] = {
      {"-5", [] { return fput_short(-5, stderr); }},
      {"65535", [] { return fput_ushort(65535, stderr); }},
      {"0.5", [] { return fput_double(0.5, stderr); }},
      {"1e+20", [] { return fput_double(1e20, stderr); }},
      {"-9223372036854775808", [] { return fput_long(LONG_MIN, stderr); }},
      {"18446744073709551615", [] { return fput_ulong(ULONG_MAX, stderr); }},
      {"-2147483648", [] { return fput_int(INT_MIN, stderr); }},
      {"4294967295", [] { return fput_uint(UINT_MAX, stderr); }},
  };
  for (auto &c : cases) {
    // Starts at -2, so the check proves the printer returned 0 rather than leaving rc alone.
    int rc = -2;
    EXPECT_EQ(stderr_of([&] { rc = c.put(); }), c.want);
    EXPECT_EQ(rc, 0);
  }
}

TEST(Messages, PrinterFailureIsReportedAndReturnsMinusOne) {
  FILE *ro = std::fopen("/dev/null", "r"); // writes to a read-only stream fail
  ASSERT_NE(ro, nullptr);
  int rc = 0;
  std::string err = stderr_of([&] { rc = fput_int(7, ro); });
  std::fclose(ro);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(std::regex_search(
      err, std::regex(std::string("^") + kTime +
                      " \\(128\\): fprintf\\(\\) for int failed\n   \\+ \\*\\* "
                      "UNIX ERROR [0-9]+ \\*\\*, .*\n$")))
      << err;
}

TEST(Messages, UnixErrorReportsTheSavedErrno) {
  std::string err = stderr_of([] {
    // errno is set inside the captured call, just before unix_error, so nothing in between can
    // change it.
    errno = ENOENT;
    unix_error("open() failed", "", 69);
  });
  std::string want = std::string("^") + kTime +
                     " \\(69\\): open\\(\\) failed\n   \\+ \\*\\* UNIX ERROR " +
                     std::to_string(ENOENT) + " \\*\\*, " +
                     std::strerror(ENOENT) + "\n$";
  EXPECT_TRUE(std::regex_search(err, std::regex(want))) << err;
}

TEST(Messages, UnixErrorIsFramedByTraceLinesInDebug) {
  debug_flag = 1;
  std::string err = stderr_of([] {
    errno = EBADF;
    unix_error("read() failed", "_", 5);
  });
  debug_flag = 0;
  // rfind at position 0 checks that the Start line is the very first text written.
  EXPECT_EQ(err.rfind("Start unix_error()\n", 0), 0u) << err;
  EXPECT_NE(err.find(" _(5): read() failed\n"), std::string::npos);
  EXPECT_TRUE(err.ends_with("End unix_error() returning no value\n")) << err;
}

TEST(Messages, TimeTextHasTheFixedShape) {
  const char *t = format_current_time();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(std::regex_match(t, std::regex(kTime))) << t;
  EXPECT_TRUE(std::regex_match(trace_time_text(), std::regex(kTime)));
}

// The first capture shows that with the flag clear nothing is written. The second checks the exact
// order and format of every kind of trace line.
TEST(Messages, TraceLinesOnlyWithDebugFlag) {
  EXPECT_EQ(stderr_of([] {
              trace_start("f");
              trace_end_d("f", 3);
            }),
            "");
  debug_flag = 1;
  std::string err = stderr_of([] {
    trace_start("cfg_read");
    trace_end_d("cfg_read", -1);
    trace_end_lu("strhkey", 26499);
    trace_end_u("u", 7);
    trace_end_s("s", "txt");
    trace_end_void("v");
  });
  debug_flag = 0;
  std::string t = kTime;
  EXPECT_TRUE(std::regex_match(
      err, std::regex("cfg_read\\(\\) started at " + t +
                      "\nEnd cfg_read\\(\\) returning -1 at " + t +
                      "\nEnd strhkey\\(\\) returning 26499 at " + t +
                      "\nEnd u\\(\\) returning 7 at " + t +
                      "\nEnd s\\(\\) returning txt at " + t +
                      "\nEnd v\\(\\) returning void at " + t + "\n")))
      << err;
}

TEST(Messages, ResultTextByCodeErrnoOrUnknown) {
  const struct {
    int code;
    const char *text;
  } cases[] = {{0, "no error"},        {1, "bad"},
               {2, "unknown error"},   {1000, "unknown error"},
               {-1, std::strerror(EACCES)}};
  for (const auto &c : cases) {
    // errno is set to EACCES before each call, so the -1 case must give strerror(EACCES).
    errno = EACCES;
    EXPECT_STREQ(result_text("f_error", c.code, {"no error", "bad"}), c.text)
        << c.code;
  }
  // Under debug the trace lines come first; a negative code still gives the
  // errno that the caller had.
  debug_flag = 1;
  const char *text = nullptr;
  const std::string err = stderr_of([&] {
    errno = EACCES;
    text = result_text("f_error", -1, {"no error"});
  });
  debug_flag = 0;
  EXPECT_STREQ(text, std::strerror(EACCES));
  EXPECT_NE(err.find("f_error() started at"), std::string::npos) << err;
  EXPECT_NE(err.find("error code -1\n"), std::string::npos) << err;
}

// Its prototype, "needs_pointer(const char*)", appears in the death message through
// __PRETTY_FUNCTION__.
void needs_pointer(const char *p) { PRECONDITION(p != nullptr); }

TEST(MessagesDeathTest, PreconditionAbortsInEveryBuildType) {
  EXPECT_DEATH(needs_pointer(nullptr),
               "needs_pointer\\(const char\\*\\).*p != nullptr");
  EXPECT_DEATH(fput_src_code("", 0, stderr), "line > 0");
}

} // namespace

namespace {

TEST(PutMsg, PrefixThenEveryPieceAsThePrintersWriteIt) {
  const std::string name = "x.dat";
  // The pieces cover a std::string, an unsigned long (4097), an unsigned short (65535), an int
  // (-3) and a double (0.5), each written as its printer writes it.
  EXPECT_EQ(stderr_of([&] {
              put_msg(44, {"file path [", name, "] exceeds maximum length ",
                           4097UL, ", ", static_cast<unsigned short>(65535),
                           " ", -3, " ", 0.5, ".\n"});
            }),
            "(44): file path [x.dat] exceeds maximum length 4097, 65535 -3 "
            "0.5.\n");
  EXPECT_EQ(stderr_of([] { put_module_msg("_", 82, {"gzip"}); }), "_(82): gzip");
  EXPECT_EQ(stderr_of([] {
              // The string_view of length 3 holds "a\0b". The expected string is built with length
              // 10, so the NUL is part of the comparison.
              put_msg(9, {"[", std::string_view("a\0bc", 3), "]"});
            }),
            std::string("(9): [a\0b]", 10));
  EXPECT_EQ(stderr_of([] { put_msg(1, {}); }), "(1): ");
}

// Traced cases: 0x7f is escaped but 0x80 passes unchanged. Exactly 100 bytes get no suffix. With
// 99 bytes plus "\r\n", the shown \r is the 100th byte and the \n falls in the cut. 1 << 20 is
// 1048576.
TEST(PutMsg, ShownValueIsCutAndEscaped) {
  using namespace std::string_literals;
  const std::string hundred(100, 'v');
  struct Case {
    std::string value;
    std::string want;
  } cases[] = {
      {"", ""},
      {"plain \xc3\xa9 text\\1", "plain \xc3\xa9 text\\1"},
      {"a\0b\tc\nd\re"s, "a\\0b\\tc\\nd\\re"},
      {"\x01\x1f\x7f\x80"s, "\\x01\\x1f\\x7f\x80"},
      {hundred, hundred},
      {hundred + "w", hundred + "... (101 bytes)"},
      {std::string(99, 'v') + "\r\n",
       std::string(99, 'v') + "\\r... (101 bytes)"},
      {std::string(1 << 20, 'x'),
       std::string(100, 'x') + "... (1048576 bytes)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(stderr_of([&] {
                put_msg(7, {"[", shown_value{c.value}, "]"});
              }),
              "(7): [" + c.want + "]");
}

// trace_out returns 7 in both modes. Under debug, trace_out_void("g") writes an End line with no
// matching start line.
TEST(PutMsg, TraceWrappersWriteOnlyUnderDebug) {
  debug_flag = 0;
  EXPECT_EQ(stderr_of([] {
              trace_in("f");
              EXPECT_EQ(trace_out("f", 7), 7);
              trace_out_void("f");
            }),
            "");
  debug_flag = 1;
  const std::string err = masked(stderr_of([] {
    trace_in("f");
    EXPECT_EQ(trace_out("f", 7), 7);
    trace_out_void("g");
  }));
  debug_flag = 0;
  EXPECT_EQ(err, "f() started at MM/DD/YY hh:mm:ss\n"
                 "End f() returning 7 at MM/DD/YY hh:mm:ss\n"
                 "End g() returning void at MM/DD/YY hh:mm:ss\n");
}

} // namespace
