// The transformations of one record: every control-file entry, in file
// order, reads its input field as read and may set its output field: B and
// E replace the first match of their expression through a template with
// group references, R replaces a value equal to its search text, S
// replaces every occurrence of its search text. Results go into each
// entry's own buffer, so a record costs no allocation.
#include "rectrans.h"

#include <cstdio>
#include <cstring>

#include "util/msg.h"
#include "util/strutil.h"

namespace rectrans {

namespace {

// The reference to group i in a template: "\\" and i in decimal.
const char *group_reference(size_t i, size_t *len) {
  static char text[max_regex_nsub + 1][4];
  static bool made = false;
  if (!made) {
    for (size_t n = 1; n <= max_regex_nsub; n++)
      std::snprintf(text[n], sizeof text[n], "\\%hu",
                    static_cast<unsigned short>(n));
    made = true;
  }
  *len = std::strlen(text[i]);
  return text[i];
}

// Puts the text of each subexpression in place of its reference in tmpl
// (*tmpl_len bytes), from group 1 up, as repeated substitutions do: so
// "\1" also matches the start of "\10", text put in for a group is
// searched for the later references, and "\0" or a number above the group
// count stays as written. A group's text is taken where it lies in the
// value, so a long one fails the record only where the template uses it.
// 0, or -1 after a message.
int expand_template(char *tmpl, size_t *tmpl_len, const char *value,
                    size_t value_len, const trnsfrm_t *t) {
  const regmatch_t *match = t->regmatch;
  for (size_t i = 1; i <= t->regex->re_nsub; i++) {
    if (check_regmatch(match[i].rm_so, match[i].rm_eo, value_len) != 0)
      return -1;
    size_t reference_len;
    const char *reference = group_reference(i, &reference_len);
    if (substitute_counted(tmpl, tmpl_len, trnsfrm_buf_size, reference,
                           reference_len, value + match[i].rm_so,
                           size_t(match[i].rm_eo - match[i].rm_so)) != 0)
      return -1;
  }
  return 0;
}

// Sets an S entry's output: the input value, up to its first NUL, with
// every occurrence of the search text replaced. 0, or -1 after a message.
int trnsfrm_substitute(trnsfrm_t *t, const char *value, size_t value_len) {
  if (value_len >= trnsfrm_buf_size) {
    put_msg(62, {"Input field length (", static_cast<unsigned long>(value_len),
                 ") is longer than maximum (",
                 static_cast<unsigned>(trnsfrm_buf_size), ").\n"});
    return -1;
  }
  size_t len = strnlen(value, value_len);
  std::memcpy(t->result, value, len);
  t->result[len] = '\0';
  if (substitute_counted(t->result, &len, trnsfrm_buf_size, t->search,
                         t->search_len, t->replacement,
                         t->replacement_len) != 0)
    return -1;
  *t->output_field_bind->field_buffer = t->result;
  *t->output_field_bind->field_length = len;
  return 0;
}

} // namespace

int check_regmatch(regoff_t start, regoff_t end, size_t length) {
  if (start < 0 || start >= end || size_t(end) > length) {
    put_msg(158, {"regexec() failed to assign regmatch_t properly.\n"});
    return -1;
  }
  return 0;
}

int trnsfrm_regex(char **output_field_value, size_t *output_field_len,
                  const char *input_field_value, size_t input_field_len,
                  trnsfrm_t *trnsfrm) {
  PRECONDITION(output_field_value != nullptr);
  PRECONDITION(output_field_len != nullptr);
  PRECONDITION(input_field_value != nullptr);
  PRECONDITION(trnsfrm != nullptr);
  static const char fn[] = "trnsfrm_regex";
  trace_in(fn);
  trnsfrm_t *t = trnsfrm;
  const size_t nmatch = t->regex->re_nsub + 1;
  // The value ends at its NUL, which the record library always writes.
  const int rc = regexec(t->regex, input_field_value, nmatch, t->regmatch, 0);
  if (rc == REG_NOMATCH) {
    debugf("Field [%s]: value [%s] did not match [%s].\n", t->input_field_name,
           input_field_value, t->search);
    return trace_out(fn, 0);
  }
  if (rc != 0) {
    char text[128];
    regerror(rc, t->regex, text, sizeof text);
    put_msg(69, {"regexec() failed: ", text, "\n"});
    return trace_out(fn, -1);
  }
  if (t->replacement_len > trnsfrm_buf_size - 2) {
    put_msg(82, {"Replacement string length is greater than ",
                 static_cast<unsigned>(trnsfrm_buf_size), ".\n"});
    return trace_out(fn, -1);
  }
  // Without groups the template is the replacement as it stands.
  const char *tmpl = t->replacement;
  size_t tmpl_len = t->replacement_len;
  char work[trnsfrm_buf_size];
  if (t->regex->re_nsub > 0) {
    std::memcpy(work, t->replacement, t->replacement_len + 1);
    if (expand_template(work, &tmpl_len, input_field_value, input_field_len,
                        t) != 0)
      return trace_out(fn, -1);
    tmpl = work;
  }
  const regmatch_t &whole = t->regmatch[0];
  if (check_regmatch(whole.rm_so, whole.rm_eo, input_field_len) != 0)
    return trace_out(fn, -1);
  const size_t before = size_t(whole.rm_so);
  const char *rest = input_field_value + whole.rm_eo;
  const size_t after = std::strlen(rest);
  const size_t total = before + tmpl_len + after;
  if (total > trnsfrm_buf_size - 1) {
    put_msg(129, {"Result length is longer than ",
                  static_cast<unsigned>(trnsfrm_buf_size), ".\n"});
    return trace_out(fn, -1);
  }
  std::memcpy(t->result, input_field_value, before);
  std::memcpy(t->result + before, tmpl, tmpl_len);
  std::memcpy(t->result + before + tmpl_len, rest, after + 1);
  *output_field_value = t->result;
  *output_field_len = total;
  debugf("Field [%s], [%s]: replacing [%s] with [%s].\n", t->input_field_name,
         t->output_field_name, input_field_value, t->result);
  return trace_out(fn, 0);
}

int process_trnsfrm(trnsfrm_t *trnsfrm, unsigned short trnsfrm_cnt,
                    unsigned short *failed) {
  PRECONDITION(trnsfrm != nullptr);
  static const char fn[] = "process_trnsfrm";
  trace_in(fn);
  auto fail = [&](unsigned short i) {
    if (failed != nullptr)
      *failed = i;
    return trace_out(fn, -1);
  };
  for (unsigned short i = 0; i < trnsfrm_cnt; i++) {
    trnsfrm_t *t = &trnsfrm[i];
    const char *value = *t->input_field_bind->field_buffer;
    const size_t value_len = *t->input_field_bind->field_length;
    qelta_bind_t *out = t->output_field_bind;
    switch (t->search_flag) {
    case 'B':
    case 'E':
      if (trnsfrm_regex(out->field_buffer, out->field_length, value,
                        value_len, t) != 0)
        return fail(i);
      break;
    case 'R':
      if (value_len == t->search_len &&
          std::memcmp(value, t->search, value_len) == 0) {
        *out->field_buffer = t->replacement;
        *out->field_length = t->replacement_len;
      }
      break;
    case 'S':
      if (trnsfrm_substitute(t, value, value_len) != 0)
        return fail(i);
      break;
    default:
      programming_error("a control-file entry with an unknown search flag");
    }
  }
  return trace_out(fn, 0);
}

} // namespace rectrans
