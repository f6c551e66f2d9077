// Filter evaluation: decides whether the current record of a record file
// satisfies a compiled filter, reading each field's value (and length,
// where its bind has a length slot) in place through the handle's binds.
// It runs once per record, so nothing here allocates: a field compared as a
// number is copied into a 24-byte buffer on the stack, an IN list is one
// hash lookup, a LIKE pattern was compiled beforehand. The tree is walked
// down to its comparisons and back up by the parents, without recursion,
// however deep its and, or and not nest.
//
// Also the texts of the filter language's result codes.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "filter/where_int.h"
#include "util/hashtab.h"
#include "util/msg.h"
#include "util/strutil.h"

static int _where_compare_condition(int *ret_result,
                                    multi_datum_t *multi_datum);
static int _where_in_condition(where_result_t *result, in_cond_t *in_cond);
static int _where_like_condition(where_result_t *result,
                                 like_cond_t *like_cond);

namespace {

// The longest field value converted to a number: it is copied into a
// buffer of this many bytes plus the NUL.
constexpr size_t max_number_length = 23;

// debugf with the flag tested before the call (and its arguments).
#define DEBUGF(...) (debug_flag ? debugf(__VA_ARGS__) : (void)0)

const char *operation_name(operation_type_t operation) {
  switch (operation) {
  case Equal:
    return "EQUAL";
  case Greater:
    return "GREATER";
  case Greater_or_equal:
    return "GREATER OR EQUAL";
  case Less:
    return "LESS";
  case Less_or_equal:
    return "LESS OR EQUAL";
  case In:
    return "IN";
  case Like:
    return "LIKE";
  case Not:
    return "NOT";
  case And:
    return "AND";
  case Or:
    return "OR";
  }
  return "UNKNOWN";
}

[[noreturn]] void unknown_operator(operation_type_t operation) {
  put_module_msg("_", 81,
                 {"Programming error--unknown condition operator [",
                  static_cast<int>(operation), "] encountered.\n"});
  std::abort();
}

void check_result(where_result_t result) {
  PRECONDITION_SRC("_",
                   result == Where_result_true || result == Where_result_false);
}

where_result_t as_result(bool holds) {
  return holds ? Where_result_true : Where_result_false;
}

bool is_real(const datum_t *datum) {
  return datum->type == Constant && datum->const_type == Real;
}

// A value whose bind has a length slot is exactly that many bytes (it need
// not be NUL-terminated); compared with a NUL-terminated IN literal.
int counted_literal_cmp(const void *value, const void *literal) {
  const auto *text = static_cast<const vchar_t *>(value);
  const auto *lit = static_cast<const char *>(literal);
  return strnlen(lit, text->len + 1) == text->len &&
                 std::memcmp(lit, text->str, text->len) == 0
             ? 0
             : 1;
}

int literal_cmp(const void *value, const void *literal) {
  return std::strcmp(static_cast<const char *>(value),
                     static_cast<const char *>(literal));
}

// Makes room for a copy of at least size bytes in a LIKE condition's
// scratch buffer: at least doubled, so that a run of growing values costs
// few allocations. 0, or -1 after the report.
int grow_scratch(like_cond_t *like_cond, size_t size) {
  const size_t grown = std::max(size, 2 * like_cond->scratch_size);
  auto *scratch = static_cast<char *>(std::realloc(like_cond->scratch, grown));
  if (scratch == nullptr) {
    unix_error("realloc() failed", "", 66);
    return -1;
  }
  like_cond->scratch = scratch;
  like_cond->scratch_size = grown;
  return 0;
}

// The comparison, in or like after node in written order among the
// sub-conditions of top; NULL after the last.
condition_t *next_test(condition_t *node, const condition_t *top) {
  for (; node != top; node = node->parent)
    if (condition_t *next = next_sub_condition(node)) {
      while (has_sub_conditions(next))
        next = next->multi_cond.condition;
      return next;
    }
  return nullptr;
}

// The operand that the evaluation of condition that just failed could not
// take as a number, found by its mark, which is cleared; NULL when there is
// none.
const datum_t *take_not_a_number(condition_t *condition) {
  condition_t *node = condition;
  while (has_sub_conditions(node))
    node = node->multi_cond.condition;
  for (; node != nullptr; node = next_test(node, condition)) {
    if (node->operation == In || node->operation == Like)
      continue; // no number compared
    for (unsigned long i = 0; i < node->multi_datum.datum_cnt; ++i) {
      datum_t *datum = &node->multi_datum.datum[i];
      if (datum->not_a_number) {
        datum->not_a_number = false;
        return datum;
      }
    }
  }
  return nullptr;
}

} // namespace

int where_condition(where_result_t *result, char *errbuf, size_t errlen,
                    void *condition) {
  PRECONDITION_SRC("_", result != nullptr);
  PRECONDITION_SRC("_", condition != nullptr);
  trace_in("where_condition");

  where_result_t evaluated = Where_result_false;
  const int rc =
      _where_condition(&evaluated, static_cast<condition_t *>(condition));
  if (rc == 0) {
    *result = evaluated;
  } else {
    _where_copy_error(errbuf, errlen, where_error(rc));
    static_cast<where_root_t *>(condition)->failed =
        rc == 3 ? take_not_a_number(static_cast<condition_t *>(condition))
                : nullptr;
  }
  return trace_out("where_condition", rc);
}

void where_set_file_name(void *condition, const char *file_name) {
  PRECONDITION_SRC("_", condition != nullptr);
  static_cast<where_root_t *>(condition)->file_name = file_name;
}

void where_put_failure(const void *condition) {
  PRECONDITION_SRC("_", condition != nullptr);
  const auto *root = static_cast<const where_root_t *>(condition);
  const qelta_t *qelta = root->qelta;
  const bool output = qelta_is_output(qelta);
  const int line = output ? 141 : 140;
  const std::string filter =
      root->file_name != nullptr
          ? std::string("Filter in file [") + root->file_name + "]"
          : std::string("Filter");
  const char *on = output ? " failed on the record to be written as record "
                          : " failed on record ";
  const unsigned long record = qelta->record_cnt + (output ? 1 : 0);
  const datum_t *failed = root->failed;
  if (failed == nullptr) {
    put_msg(line, {filter, on, record, " of data file [", qelta->file_name,
                   "] of [", qelta->qelta_name, "].\n"});
  } else if (failed->type == Variable) {
    vchar_t value;
    const qelta_bind_t *bind = failed->variable;
    value.str = *bind->field_buffer;
    value.len = bind->field_length != nullptr ? *bind->field_length
                                              : std::strlen(value.str);
    put_msg(line,
            {filter, on, record, " of data file [", qelta->file_name, "] of [",
             qelta->qelta_name, "]: field [", bind->field_name, "] value [",
             shown_value{std::string_view(value.str, value.len)},
             "] is not a number.\n"});
  } else {
    put_msg(line, {filter, on, record, " of data file [", qelta->file_name,
                   "] of [", qelta->qelta_name, "]: constant [",
                   shown_value{std::string_view(failed->literal.str,
                                                failed->literal.len)},
                   "] is not a number.\n"});
  }
}

const char *where_error(int code) {
  return result_text("where_error", code,
                     {"no error", "syntax error", "unknown variable encountered",
                      "failed to convert ASCII value to number",
                      "failed to compile regular expression",
                      "hash algorithm inadequate for IN values"});
}

void _where_copy_error(char *errbuf, size_t errlen, const char *text) {
  if (errbuf == nullptr || errlen == 0)
    return;
  std::strncpy(errbuf, text, errlen - 1);
  errbuf[errlen - 1] = '\0';
}

// Evaluates a comparison, in or like into *result. 0, or 3 or 4.
static int evaluate_test(where_result_t *result, condition_t *condition) {
  int order = 0;
  int rc = 0;
  switch (condition->operation) {
  case Equal:
  case Greater:
  case Greater_or_equal:
  case Less:
  case Less_or_equal:
    rc = _where_compare_condition(&order, &condition->multi_datum);
    if (rc != 0)
      return rc;
    switch (condition->operation) {
    case Equal:
      *result = as_result(order == 0);
      break;
    case Greater:
      *result = as_result(order > 0);
      break;
    case Greater_or_equal:
      *result = as_result(order >= 0);
      break;
    case Less:
      *result = as_result(order < 0);
      break;
    default:
      *result = as_result(order <= 0);
      break;
    }
    return 0;
  case In:
    return _where_in_condition(result, &condition->in_cond);
  case Like:
    return _where_like_condition(result, &condition->like_cond);
  default:
    unknown_operator(condition->operation);
  }
}

// The lines that end the evaluation of condition as result.
static void decided(const condition_t *condition, where_result_t result) {
  check_result(result);
  DEBUGF("Performed %s operation.\n", operation_name(condition->operation));
  DEBUGF("Condition was %s",
         result == Where_result_true ? "true.\n" : "false.\n");
  trace_out("_where_condition", 0);
}

// Ends the traces of a failed evaluation from node up to top, as each
// condition on the way fails with it.
static int failed(const condition_t *node, const condition_t *top, int rc) {
  if (debug_flag) [[unlikely]]
    for (;; node = node->parent) {
      trace_out("_where_condition", rc);
      if (node == top)
        break;
      if (node->parent->operation != Not)
        trace_out("_where_multi_condition", rc);
    }
  return rc;
}

// Evaluates one condition into *ret_result. 0, or 3 or 4 with *ret_result
// untouched. An and or an or takes its sub-conditions in written order up
// to the first false (and) or true (or), so that later ones are never
// evaluated; its result is that of the last one evaluated.
int _where_condition(where_result_t *ret_result, condition_t *condition) {
  PRECONDITION_SRC("_", ret_result != nullptr);
  PRECONDITION_SRC("_", condition != nullptr);

  condition_t *node = condition;
  where_result_t result = Where_result_false;
  for (;;) {
    // Down to the first comparison, in or like under node.
    trace_in("_where_condition");
    while (has_sub_conditions(node)) {
      if (node->operation != Not)
        trace_in("_where_multi_condition");
      node = node->multi_cond.condition;
      trace_in("_where_condition");
    }
    const int rc = evaluate_test(&result, node);
    if (rc != 0)
      return failed(node, condition, rc);
    // Up past every and, or and not that this result decides.
    for (;;) {
      decided(node, result);
      if (node == condition) {
        *ret_result = result;
        return 0;
      }
      condition_t *parent = node->parent;
      if (parent->operation == Not) {
        result = as_result(result == Where_result_false);
      } else {
        const where_result_t decisive =
            parent->operation == And ? Where_result_false : Where_result_true;
        condition_t *next = next_sub_condition(node);
        if (result != decisive && next != nullptr) {
          node = next;
          break;
        }
        DEBUGF(result == Where_result_true ? "true\n" : "false\n");
        trace_out("_where_multi_condition", 0);
      }
      node = parent;
    }
  }
}

// Orders the two operands: as numbers when either is a numeric constant
// (so a NaN equals every number), otherwise as counted byte strings.
// 0 with *ret_result negative, 0 or positive; 3 when a number fails.
static int _where_compare_condition(int *ret_result,
                                    multi_datum_t *multi_datum) {
  PRECONDITION_SRC("_", ret_result != nullptr);
  PRECONDITION_SRC("_", multi_datum != nullptr);
  PRECONDITION_SRC("_", multi_datum->datum_cnt == 2);
  trace_in("_where_compare_condition");

  datum_t *lhs = &multi_datum->datum[0];
  datum_t *rhs = &multi_datum->datum[1];
  if (is_real(lhs) || is_real(rhs)) {
    if (compare_numeric_datum(ret_result, lhs, rhs) != 0)
      return trace_out("_where_compare_condition", 3);
  } else {
    vchar_t lhs_text;
    vchar_t rhs_text;
    assign_string(&lhs_text, lhs);
    assign_string(&rhs_text, rhs);
    DEBUGF("compared string values [%*.*s], [%*.*s]\n",
           static_cast<int>(lhs_text.len), static_cast<int>(lhs_text.len),
           lhs_text.str, static_cast<int>(rhs_text.len),
           static_cast<int>(rhs_text.len), rhs_text.str);
    *ret_result =
        strnncmp(lhs_text.str, lhs_text.len, rhs_text.str, rhs_text.len);
  }
  DEBUGF("result = %d\n", *ret_result);
  return trace_out("_where_compare_condition", 0);
}

// IN: one hash lookup of the field's value among the literals. A value
// with a length slot is looked up by exactly its counted bytes (aschkey
// gives the key strhkey gives for the same text).
static int _where_in_condition(where_result_t *result, in_cond_t *in_cond) {
  PRECONDITION_SRC("_", result != nullptr);
  PRECONDITION_SRC("_", in_cond != nullptr);
  trace_in("_where_in_condition");

  const qelta_bind_t *bind = in_cond->variable;
  const char *value = *bind->field_buffer;
  const void *found;
  if (bind->field_length != nullptr) {
    const vchar_t text = {value, *bind->field_length};
    found = dhfind(&text, in_cond->hash_table, aschkey(text.str, text.len, 0),
                   counted_literal_cmp);
  } else {
    found = dhfind(value, in_cond->hash_table, strhkey(value), literal_cmp);
  }
  *result = as_result(found != nullptr);
  DEBUGF(found != nullptr ? "result is true\n" : "result is false\n");
  return trace_out("_where_in_condition", 0);
}

// LIKE: the compiled expression against the field's value; a value with a
// length slot is matched over exactly its counted bytes.
static int _where_like_condition(where_result_t *result,
                                 like_cond_t *like_cond) {
  PRECONDITION_SRC("_", result != nullptr);
  PRECONDITION_SRC("_", like_cond != nullptr);
  trace_in("_where_like_condition");

  const qelta_bind_t *bind = like_cond->variable;
  const char *value = *bind->field_buffer;
  int rc;
  if (bind->field_length != nullptr) {
    const size_t length = *bind->field_length;
    if (length >= like_cond->scratch_size &&
        grow_scratch(like_cond, length + 1) != 0)
      return trace_out("_where_like_condition", -1);
    std::memcpy(like_cond->scratch, value, length);
    like_cond->scratch[length] = '\0';
    // The span makes bytes after a NUL inside the value count as well.
    regmatch_t span[1];
    span[0].rm_so = 0;
    span[0].rm_eo = static_cast<regoff_t>(length);
    rc = regexec(like_cond->regex, like_cond->scratch, 1, span, REG_STARTEND);
  } else {
    rc = regexec(like_cond->regex, value, 0, nullptr, 0);
  }
  if (rc != 0 && rc != REG_NOMATCH) {
    char text[256]; // regerror keeps at most 255 characters
    regerror(rc, like_cond->regex, text, sizeof text);
    put_msg(57, {"regexec() failed [", text, "]\n"});
    return trace_out("_where_like_condition", 4);
  }
  *result = as_result(rc == 0);
  DEBUGF(rc == 0 ? "result is true\n" : "result is false\n");
  return trace_out("_where_like_condition", 0);
}

int compare_numeric_datum(int *ret_result, datum_t *lhs, datum_t *rhs) {
  double lhs_value;
  double rhs_value;
  if (assign_numeric(&lhs_value, lhs) != 0) {
    lhs->not_a_number = true;
    return -1;
  }
  if (assign_numeric(&rhs_value, rhs) != 0) {
    rhs->not_a_number = true;
    return -1;
  }
  DEBUGF("compared numeric values %g, %g\n", lhs_value, rhs_value);
  *ret_result = lhs_value < rhs_value ? -1 : lhs_value > rhs_value ? 1 : 0;
  return 0;
}

void assign_string(vchar_t *result, datum_t *datum) {
  PRECONDITION_SRC("_", datum->type == Constant || datum->type == Variable);
  PRECONDITION_SRC("_", !is_real(datum));
  if (datum->type == Constant) {
    *result = datum->literal;
    return;
  }
  const qelta_bind_t *bind = datum->variable;
  const char *value = *bind->field_buffer;
  *result = {value, bind->field_length != nullptr ? *bind->field_length
                                                  : std::strlen(value)};
}

int assign_numeric(double *result, datum_t *datum) {
  PRECONDITION_SRC("_", datum->type == Constant || datum->type == Variable);
  if (datum->type == Constant)
    return datum->const_type == Real
               ? (*result = datum->real, 0)
               : ascii_to_double(result, datum->literal.str);

  const qelta_bind_t *bind = datum->variable;
  const char *value = *bind->field_buffer;
  if (bind->field_length == nullptr)
    return ascii_to_double(result, value);
  // A counted value need not end in a NUL: convert a terminated copy.
  const size_t length = *bind->field_length;
  if (length > max_number_length) {
    put_msg(132, {"Length of number [", static_cast<unsigned long>(length),
                  "] exceeded max length [",
                  static_cast<unsigned long>(max_number_length), "].\n"});
    return -1;
  }
  char number[max_number_length + 1];
  std::memcpy(number, value, length);
  number[length] = '\0';
  return ascii_to_double(result, number);
}

int ascii_to_double(double *result, const char *text) {
  char *end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0')
    return -1;
  *result = value;
  return 0;
}
