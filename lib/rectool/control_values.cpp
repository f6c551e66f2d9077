// The readers of the values that the sort and join control files share.
#include "rectool/control_values.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "util/alloc.h"
#include "util/msg.h"

namespace {

// Counts and numbers of the control files are unsigned shorts.
constexpr unsigned long kMaxUshort = 0xFFFF;

// Returns -1 so that each reader can pass the report straight to trace_end_d as its result.
int syntax_error(const char *msg, int line, unsigned short tuple_no) {
  control_syntax_error(msg, "", line, tuple_no);
  return -1;
}

// The checks every value reader makes first: a value is there and is a
// string. false after the syntax error.
bool value_is_string(const sexpr_t *value, const sexpr_value_lines &lines,
                     unsigned short tuple_no) {
  // A missing value gets its own message only when the file gives it a line; with missing at 0 a
  // null value falls through to the next check and is reported as not a string.
  if (value == nullptr && lines.missing != 0) {
    syntax_error("expected a value", lines.missing, tuple_no);
    return false;
  }
  if (value == nullptr || !sexpr_is_string(value)) {
    syntax_error("expected a string", lines.not_string, tuple_no);
    return false;
  }
  return true;
}

// Refuses an element after a value that stands alone in its attribute.
bool value_stands_alone(const sexpr_t *value, const sexpr_value_lines &lines,
                        const sexpr_line_table &tree_lines,
                        unsigned short tuple_no) {
  // sexpr_nothing_after returns 0 when no element follows value, and reports the first extra one
  // at lines.extra otherwise.
  return sexpr_nothing_after(tree_lines, value, "one value", lines.extra,
                             tuple_no) == 0;
}

} // namespace

int assign_tag(qelta_tag_t **tag, unsigned short *tag_cnt, sexpr_t *pairs,
               const sexpr_tag_lines &lines, unsigned short tuple_no) {
  PRECONDITION(tag != nullptr && tag_cnt != nullptr);
  trace_start("assign_tag");
  // With no_pairs at 0, a null pairs skips the loop and returns 0, leaving *tag and *tag_cnt as
  // they were.
  if (pairs == nullptr && lines.no_pairs != 0)
    return trace_end_d("assign_tag", syntax_error("expected tag pairs",
                                                  lines.no_pairs, tuple_no));
  // Each cell must be a list whose elements are the tag and its value, as in (NAME VALUE).
  for (sexpr_t *cell = pairs; cell != nullptr; cell = sexpr_next(cell)) {
    if (!sexpr_is_list(cell))
      return trace_end_d("assign_tag", syntax_error("expected a list",
                                                    lines.not_list, tuple_no));
    sexpr_t *pair = sexpr_list(cell);
    // Without an empty_pair line, an empty list falls to the next check and is reported at
    // not_string.
    if (pair == nullptr && lines.empty_pair != 0)
      return trace_end_d(
          "assign_tag",
          syntax_error("empty tag pair", lines.empty_pair, tuple_no));
    if (pair == nullptr || !sexpr_is_string(pair))
      return trace_end_d(
          "assign_tag",
          syntax_error("expected a string", lines.not_string, tuple_no));
    // Checked before the count grows: at 65535 entries one more would wrap the unsigned short to
    // 0.
    if (*tag_cnt == kMaxUshort)
      return trace_end_d(
          "assign_tag",
          syntax_error("more than 65535 tags", lines.too_many, tuple_no));
    // Grows the table to at least *tag_cnt + 1 entries; on failure the count is unchanged and -1
    // is returned.
    if (!table_reserve(tag, *tag_cnt, *tag_cnt + 1UL, lines.realloc_failed))
      return trace_end_d("assign_tag", -1);
    // The entry is counted before its value is checked, so its value stays nullptr if the checks
    // below fail.
    qelta_tag_t &new_tag = (*tag)[(*tag_cnt)++];
    new_tag = {sexpr_string(pair), nullptr};
    sexpr_t *value = sexpr_next(pair);
    if (value == nullptr)
      return trace_end_d("assign_tag",
                         syntax_error("expected tag to have two values",
                                      lines.one_value, tuple_no));
    if (!sexpr_is_string(value))
      return trace_end_d("assign_tag",
                         syntax_error("expected a string",
                                      lines.value_not_string, tuple_no));
    new_tag.value = sexpr_string(value);
    // A third element, as in (a b c), is refused, so a pair has exactly two strings.
    if (sexpr_next(value) != nullptr)
      return trace_end_d("assign_tag",
                         syntax_error("expected tag to have two values",
                                      lines.extra_value, tuple_no));
    debugf("tag: [%s] = [%s]\n", new_tag.tag, new_tag.value);
  }
  return trace_end_d("assign_tag", 0);
}

int assign_ushort(unsigned short *result, sexpr_t *value,
                  const sexpr_value_lines &lines,
                  const sexpr_line_table &tree_lines, unsigned short tuple_no) {
  PRECONDITION(result != nullptr);
  trace_start("assign_ushort");
  if (!value_is_string(value, lines, tuple_no))
    return trace_end_d("assign_ushort", -1);
  const char *text = sexpr_string(value);
  // strtoul takes a minus sign and negates what follows, so that
  // "-18446744073709551615" would read as 1: a count has no sign.
  char *end;
  // Cleared so that ERANGE can come only from this strtoul call.
  errno = 0;
  const unsigned long number = std::strtoul(text, &end, 10);
  // For example "" leaves end at text, "12x" leaves end at 'x', and "70000" parses but exceeds
  // 65535; all three give the same message.
  if (end == text || *end != '\0' || errno == ERANGE ||
      std::strchr(text, '-') != nullptr || number > kMaxUshort)
    return trace_end_d("assign_ushort", syntax_error("expected ushort value",
                                                     lines.bad_value,
                                                     tuple_no));
  // Runs after the number is accepted, so a bad number is reported before an extra element, and
  // *result is written only once both checks pass.
  if (!value_stands_alone(value, lines, tree_lines, tuple_no))
    return trace_end_d("assign_ushort", -1);
  *result = static_cast<unsigned short>(number);
  debugf("ushort value [%hu]\n", *result);
  return trace_end_d("assign_ushort", 0);
}

int assign_open_mode(qelta_open_mode_t *result, sexpr_t *value,
                     const sexpr_value_lines &lines,
                     const sexpr_line_table &tree_lines,
                     unsigned short tuple_no) {
  PRECONDITION(result != nullptr);
  trace_start("assign_open_mode");
  if (!value_is_string(value, lines, tuple_no))
    return trace_end_d("assign_open_mode", -1);
  const char *text = sexpr_string(value);
  debugf("open-mode is [%s]\n", text);
  qelta_open_mode_t mode;
  // strcasecmp ignores case, so "Append" and "TRUNCATE" are accepted too.
  if (strcasecmp(text, "truncate") == 0)
    mode = Qelta_trunc;
  else if (strcasecmp(text, "append") == 0)
    mode = Qelta_append;
  else
    return trace_end_d(
        "assign_open_mode",
        syntax_error("expected open-mode to be truncate or append",
                     lines.bad_value, tuple_no));
  // As in assign_ushort, *result is left unchanged unless the word is valid and stands alone.
  if (!value_stands_alone(value, lines, tree_lines, tuple_no))
    return trace_end_d("assign_open_mode", -1);
  *result = mode;
  return trace_end_d("assign_open_mode", 0);
}
