// The aggregate functions: numeric conversion (against strtod), each kind's
// fold with its ties and empty values, the formatted results and the
// texts that do not fit.
#include "recagg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/test_support.h"

namespace {

using namespace recagg;

// One function over a source field and a result field of its own, fed
// values one record at a time.
class Fold {
public:
  Fold(int type, const char *format = nullptr) {
    f_.func_type = type;
    f_.first = 1;
    f_.output_format = const_cast<char *>(format);
    f_.src_bind = &src_;
    f_.result_bind = &result_;
  }
  ~Fold() { std::free(f_.extreme); }
  Fold(const Fold &) = delete;
  Fold &operator=(const Fold &) = delete;
  // Folds each value as one record; the first failure's result.
  int feed(const std::vector<std::string> &values) {
    for (const std::string &v : values) {
      held_.push_back(v);
      value_ = held_.back().data();
      length_ = held_.back().size();
      number_.converted = false;
      if (int rc = process_agfunc(&f_); rc != 0)
        return rc;
    }
    return 0;
  }
  // The result for a group of rec_cnt records, or "FAILED".
  std::string result(unsigned long rec_cnt) {
    if (eval_agfunc(&f_, rec_cnt) != 0)
      return "FAILED";
    return std::string(out_, out_length_);
  }
  func_t &func() { return f_; }
  void share_number() { f_.number = &number_; }

private:
  std::vector<std::string> held_{};
  char *value_ = nullptr;
  size_t length_ = 0;
  char *out_ = nullptr;
  size_t out_length_ = 0;
  qelta_bind_t src_{"src", &value_, &length_};
  qelta_bind_t result_{"res", &out_, &out_length_};
  source_number number_{};
  func_t f_{};
};

TEST(ConvertDouble, TakesTheWholeTextOrFails) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"", true, 0.0},       {"5", true, 5.0},        {"  5", true, 5.0},
      {"-12.50", true, -12.5}, {"+.5", true, 0.5},    {"5.", true, 5.0},
      {"1e3", true, 1000.0}, {"0x10", true, 16.0},    {"5 ", false, 0},
      {"x", false, 0},       {"-", false, 0},         {".", false, 0},
      {" ", false, 0},       {"1,5", false, 0},       {"1.2.3", false, 0},
      {std::string("5\0x", 3), false, 0},
  };
  for (const Case &c : cases) {
    double d = -1;
    const std::string err = stderr_of([&] {
      EXPECT_EQ(convert_double(&d, c.text.c_str(), c.text.size()),
                c.ok ? 0 : -1)
          << "[" << c.text << "]";
    });
    if (c.ok) {
      EXPECT_EQ(d, c.value) << "[" << c.text << "]";
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.rfind("(183): strtod() failed to convert [", 0), 0u);
    }
  }
  // The message shows the whole value, control characters escaped.
  double d;
  EXPECT_EQ(stderr_of([&] { convert_double(&d, "5\0x\r", 4); }),
            "(183): strtod() failed to convert [5\\0x\\r].\n");
  EXPECT_EQ(convert_double(&d, "2.25"), 0);
  EXPECT_EQ(d, 2.25);
  EXPECT_TRUE(std::signbit((convert_double(&d, "-0"), d)));
}

// Plain decimals take a shortcut past strtod: it must give the same double
// to the last bit, at every digit count and decimal position.
TEST(ConvertDouble, PlainDecimalsGiveStrtodsDouble) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; i++) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::string text = rng() % 4 == 0 ? "-" : "";
    for (int k = 0; k < digits; k++)
      text += static_cast<char>('0' + rng() % 10);
    if (rng() % 8 != 0)
      text.insert(text.size() - rng() % (digits + 1), ".");
    double d;
    ASSERT_EQ(convert_double(&d, text.c_str(), text.size()), 0) << text;
    const double want = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&d, &want, sizeof d), 0) << text;
  }
}

TEST(CopyValueText, TwentyThreeCharactersFit) {
  char buf[24];
  const std::string fits(23, '9');
  EXPECT_EQ(copy_value_text(buf, sizeof buf, fits.c_str(), 23, "maximum"), 0);
  EXPECT_EQ(std::string(buf), fits);
  const std::string too_long(24, '9');
  EXPECT_EQ(stderr_of([&] {
              EXPECT_EQ(copy_value_text(buf, sizeof buf, too_long.c_str(), 24,
                                        "minimum"),
                        -1);
            }),
            "(207): minimum value [" + too_long +
                "] exceeded maximum length 23.\n");
}

TEST(Fold, EachKindOverAGroupWithTiesAndEmptyValues) {
  struct Case {
    int type;
    const char *format;
    std::vector<std::string> values;
    std::string result;
  };
  const Case cases[] = {
      {Sum, "%g", {"5", "", "7.5"}, "12.5"},
      {Sum, "%g", {"1234567"}, "1.23457e+06"}, // six significant digits
      {Sum, "%.2f", {"0.1", "0.2"}, "0.30"},
      {Average, "%g", {"5", "", "7"}, "4"}, // the empty value counts as 0
      {Num_min, nullptr, {"10", "9.0", "9", "09"}, "9.0"},
      {Num_max, nullptr, {"-1", "-1.00", "-2"}, "-1"},
      {Num_min, nullptr, {"3", "", "-0"}, ""}, // the empty value is 0
      {Str_min, nullptr, {"b", "B", "a"}, "B"},
      {Str_max, nullptr, {"ab", "abc", "abb", "abc"}, "abc"},
      {Str_min, nullptr, {"ab", "a", "abc"}, "a"},
      {Count, nullptr, {"x", "y", "z"}, "3"},
  };
  for (const Case &c : cases) {
    Fold fold(c.type, c.format);
    ASSERT_EQ(fold.feed(c.values), 0);
    EXPECT_EQ(fold.result(c.values.size()), c.result)
        << "type " << c.type << ", first value " << c.values[0];
  }
}

TEST(Fold, TextExtremesKeepNulBytesAndStartAfreshEachGroup) {
  Fold fold(Str_max);
  ASSERT_EQ(fold.feed({std::string("a\0z", 3), std::string("a\0b", 3)}), 0);
  EXPECT_EQ(fold.result(2), std::string("a\0z", 3));
  fold.func().first = 1; // the next group
  ASSERT_EQ(fold.feed({"0", "1"}), 0);
  EXPECT_EQ(fold.result(2), "1");
}

TEST(Fold, ASharedConversionServesEveryRecordOnce) {
  Fold fold(Sum, "%g");
  fold.share_number();
  ASSERT_EQ(fold.feed({"1", "2", "3"}), 0);
  EXPECT_EQ(fold.result(3), "6");
}

TEST(Fold, BadNumbersAndLongTextsFailTheGroup) {
  Fold sum(Sum, "%g");
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(sum.feed({"5", "x"}), -1); }),
            "(183): strtod() failed to convert [x].\n");

  // A long value that never becomes the maximum does no harm.
  const std::string long_value = "0000000000000000000000000001"; // 28 chars
  Fold max(Num_max);
  ASSERT_EQ(max.feed({"5", long_value}), 0);
  EXPECT_EQ(max.result(2), "5");
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(max.feed({"6" + long_value}), -1); }),
            "(207): maximum value [6" + long_value +
                "] exceeded maximum length 23.\n");
  // A huge value is shown cut.
  const std::string huge = "1" + std::string(1 << 20, '0');
  Fold min(Num_min);
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(min.feed({huge}), -1); }),
            "(207): minimum value [" + huge.substr(0, 100) +
                "... (1048577 bytes)] exceeded maximum length 23.\n");
}

// A formatted sum or average that would not fit is refused rather than
// cut into a wrong number; exactly 23 characters still fit.
TEST(Eval, FormattedResultsThatDoNotFitFailTheGroup) {
  struct Case {
    int type;
    const char *format;
    std::string value;
    std::string result;
    std::string err;
  };
  const Case cases[] = {
      {Sum, "%.17f", "12345", "12345.00000000000000000", ""},
      {Sum, "%.18f", "12345", "FAILED",
       "(207): sum value [12345.000000000000000000] exceeded maximum length "
       "23.\n"},
      {Average, "%030.1f", "1", "FAILED",
       "(207): average value [0000000000000000000000000001.0] exceeded "
       "maximum length 23.\n"},
      {Sum, "%.100f", "1", "FAILED",
       "(207): sum value [1." + std::string(61, '0') +
           "...] exceeded maximum length 23.\n"},
      {Sum, "", "1", "FAILED", "(67): snprintf() failed to format numeric value.\n"},
      {Average, "", "1", "FAILED", "(54): snprintf() failed to format average.\n"},
  };
  for (const Case &c : cases) {
    Fold fold(c.type, c.format);
    ASSERT_EQ(fold.feed({c.value}), 0);
    std::string result;
    EXPECT_EQ(stderr_of([&] { result = fold.result(1); }), c.err) << c.format;
    EXPECT_EQ(result, c.result) << c.format;
  }
}

} // namespace
