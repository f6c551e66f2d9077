// The aggregate functions: folding one input record into a function, and
// formatting a function's result for its group.
//
// Numeric extremes keep the text of the extreme value as it was written in
// the input (the first of equal values), text extremes a copy of the value
// in a buffer that each function reuses and only grows. A source field
// that several numeric functions fold is converted once per record.
#include "recagg.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/msg.h"
#include "util/strutil.h"

namespace recagg {

namespace {

// Exact powers of ten (a double holds each of them exactly).
constexpr double power_of_ten[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,
                                   1e6, 1e7, 1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15};
// At most 15 digits: below 2^53, so the digits make an exact double.
constexpr int max_fast_digits = 15;

// The plain decimals that amounts are written in ("-12345.67"): an
// optional sign, digits, an optional point and digits, with at most 15
// digits in all. Their digits as an integer and the power of ten are both
// exact doubles, so one division is correctly rounded and gives the same
// double as strtod. false for any other text.
bool convert_plain_decimal(double *number, const char *p, const char *end) {
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+'))
    negative = *p++ == '-';
  uint64_t digits = 0;
  int digit_cnt = 0;
  int fraction_cnt = 0;
  bool point = false;
  for (; p < end; ++p) {
    if (*p >= '0' && *p <= '9') {
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
      ++digit_cnt;
      fraction_cnt += point;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digit_cnt == 0 || digit_cnt > max_fast_digits)
    return false;
  const double value =
      static_cast<double>(digits) / power_of_ten[fraction_cnt];
  *number = negative ? -value : value;
  return true;
}

// The source field's current value and length.
const char *source_value(const func_t *agfunc, size_t *length) {
  *length = *agfunc->src_bind->field_length;
  return *agfunc->src_bind->field_buffer;
}

// The current record's source value as a number, converted at most once
// per record when the function shares its conversion.
int source_as_number(func_t *agfunc, double *number) {
  size_t length;
  const char *value = source_value(agfunc, &length);
  source_number *shared = agfunc->number;
  if (shared == nullptr)
    return convert_double(number, value, length);
  if (!shared->converted) {
    if (convert_double(&shared->value, value, length) != 0)
      return -1;
    shared->converted = true;
  }
  *number = shared->value;
  return 0;
}

// Keeps the current value as the group's text extreme.
int keep_extreme(func_t *agfunc) {
  size_t length;
  const char *value = source_value(agfunc, &length);
  if (length >= agfunc->extreme_size) {
    const size_t size = std::max(length + 1, 2 * agfunc->extreme_size);
    auto *grown = static_cast<char *>(std::realloc(agfunc->extreme, size));
    if (grown == nullptr) {
      unix_error("strdup() failed", "", 197);
      return -1;
    }
    agfunc->extreme = grown;
    agfunc->extreme_size = size;
  }
  std::memcpy(agfunc->extreme, value, length);
  agfunc->extreme[length] = '\0';
  agfunc->extreme_length = length;
  return 0;
}

// Folds a numeric extreme: better(new, kept) tells a new extreme.
template <typename Better>
int fold_numeric_extreme(func_t *agfunc, const char *label, Better better) {
  double number;
  if (source_as_number(agfunc, &number) != 0)
    return -1;
  if (agfunc->first || better(number, agfunc->accumulator)) {
    agfunc->accumulator = number;
    size_t length;
    const char *value = source_value(agfunc, &length);
    if (copy_value_text(agfunc->text, sizeof agfunc->text, value, length,
                        label) != 0)
      return -1;
    agfunc->text_length = length;
    agfunc->first = 0;
  }
  return 0;
}

// Folds a text extreme: wanted(order) tells a new extreme from the order
// of the new value against the kept one (byte order, then length).
template <typename Wanted>
int fold_text_extreme(func_t *agfunc, Wanted wanted) {
  if (!agfunc->first) {
    size_t length;
    const char *value = source_value(agfunc, &length);
    if (!wanted(strnncmp(value, length, agfunc->extreme,
                         agfunc->extreme_length)))
      return 0;
  }
  if (keep_extreme(agfunc) != 0)
    return -1;
  agfunc->first = 0;
  return 0;
}

// Formats a Sum or Average result into the function's text. 0, or -1
// after (fail_line) fail_text when nothing could be formatted, or after
// the message of copy_value_text when the text would not fit (a cut
// number would be a wrong one; the message shows at most its first 63
// characters, then "...").
int format_number(func_t *agfunc, double value, int fail_line,
                  const char *fail_text, const char *label) {
  char buf[67];
  constexpr size_t shown = 63;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // The format was checked when its option was read: one conversion of
  // a double.
  const int n = std::snprintf(buf, shown + 1, agfunc->output_format, value);
#pragma GCC diagnostic pop
  if (n < 1) {
    put_msg(fail_line, {fail_text});
    return -1;
  }
  // buf holds the text, or its start and "..." when it is longer.
  size_t length = static_cast<size_t>(n);
  if (length > shown) {
    std::memcpy(buf + shown, "...", 4);
    length = shown + 3;
  }
  if (copy_value_text(agfunc->text, sizeof agfunc->text, buf, length, label) !=
      0)
    return -1;
  agfunc->text_length = static_cast<size_t>(n);
  return 0;
}

// Points the function's result field at value.
void set_result(func_t *agfunc, char *value, size_t length) {
  *agfunc->result_bind->field_buffer = value;
  *agfunc->result_bind->field_length = length;
}

} // namespace

int convert_double(double *number, const char *value, size_t length) {
  PRECONDITION(number != nullptr);
  PRECONDITION(value != nullptr);
  *number = 0.0;
  if (length == 0)
    return 0;
  if (convert_plain_decimal(number, value, value + length))
    return 0;
  char *end;
  *number = std::strtod(value, &end);
  if (end == value || end != value + length) {
    put_msg(183, {"strtod() failed to convert [",
                  shown_value{std::string_view(value, length)}, "].\n"});
    return -1;
  }
  return 0;
}

int convert_double(double *number, const char *value) {
  PRECONDITION(value != nullptr);
  return convert_double(number, value, std::strlen(value));
}

int copy_value_text(char *buffer, size_t size, const char *value,
                    size_t length, const char *label) {
  PRECONDITION(buffer != nullptr);
  PRECONDITION(size > 0);
  PRECONDITION(value != nullptr);
  if (length >= size) {
    put_msg(207,
            {label, " value [", shown_value{std::string_view(value, length)},
             "] exceeded maximum length ", static_cast<unsigned long>(size - 1),
             ".\n"});
    return -1;
  }
  std::memcpy(buffer, value, length);
  buffer[length] = '\0';
  return 0;
}

int process_agfunc(func_t *agfunc) {
  PRECONDITION(agfunc != nullptr);
  trace_in("process_agfunc");
  int rc = 0;
  switch (agfunc->func_type) {
  case Sum:
  case Average: {
    double number;
    rc = source_as_number(agfunc, &number);
    if (rc == 0) {
      agfunc->accumulator = agfunc->first ? number : agfunc->accumulator + number;
      agfunc->first = 0;
    }
    break;
  }
  case Num_min:
    rc = fold_numeric_extreme(agfunc, "minimum",
                              [](double x, double kept) { return x < kept; });
    break;
  case Num_max:
    rc = fold_numeric_extreme(agfunc, "maximum",
                              [](double x, double kept) { return x > kept; });
    break;
  case Str_min:
    rc = fold_text_extreme(agfunc, [](int order) { return order < 0; });
    break;
  case Str_max:
    rc = fold_text_extreme(agfunc, [](int order) { return order > 0; });
    break;
  case Count:
    break;
  default:
    programming_error("process_agfunc(): unknown aggregate function type.");
  }
  return trace_out("process_agfunc", rc);
}

int eval_agfunc(func_t *agfunc, unsigned long rec_cnt) {
  PRECONDITION(agfunc != nullptr);
  trace_in("eval_agfunc");
  switch (agfunc->func_type) {
  case Sum:
    if (format_number(agfunc, agfunc->accumulator, 67,
                      "snprintf() failed to format numeric value.\n",
                      "sum") != 0)
      return trace_out("eval_agfunc", -1);
    set_result(agfunc, agfunc->text, agfunc->text_length);
    break;
  case Average:
    if (format_number(agfunc,
                      agfunc->accumulator / static_cast<double>(rec_cnt), 54,
                      "snprintf() failed to format average.\n",
                      "average") != 0)
      return trace_out("eval_agfunc", -1);
    set_result(agfunc, agfunc->text, agfunc->text_length);
    break;
  case Count: {
    const int n =
        std::snprintf(agfunc->text, sizeof agfunc->text, "%lu", rec_cnt);
    if (n < 1) {
      put_msg(92, {"snprintf() failed to format numeric value.\n"});
      return trace_out("eval_agfunc", -1);
    }
    set_result(agfunc, agfunc->text, static_cast<size_t>(n));
    break;
  }
  case Num_min:
  case Num_max:
    set_result(agfunc, agfunc->text, agfunc->text_length);
    break;
  case Str_min:
  case Str_max:
    set_result(agfunc, agfunc->extreme, agfunc->extreme_length);
    break;
  default:
    programming_error("eval_agfunc(): unknown aggregate function type.");
  }
  return trace_out("eval_agfunc", 0);
}

} // namespace recagg
