// The s-expression reader: lexing (white space, quoted strings, bare atoms
// and their backslash escapes), the recursive descent that builds the cell
// chains, and the texts of its result codes.
//
// Only TAB, LF and SPACE are white space; every other byte (CR included) is
// text. A bare atom ends at the first of " ()\n\t" that is not directly
// preceded by a backslash, a quoted string at the first such '"'. The text
// is read up to its first NUL byte.
#include "sexpr/sexpr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/loadfile.h"
#include "util/msg.h"

static int _sexpr_assign_car(sexpr_value_t *sexpr_value,
                             int *ret_end_of_list_flag, const char **str,
                             unsigned long depth);
static int _sexpr_parse_pair(sexpr_t **sexpr, int *ret_end_of_list_flag,
                             const char **str, unsigned long depth);
static int _sexpr_create_string_value(sexpr_value_t *sexpr_value,
                                      const char *beg, const char *end);
static int _sexpr_find_end_of_string(const char **string_end, const char *str,
                                     const char *delim);

namespace {

constexpr const char *bare_atom_delimiters = " ()\n\t";

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Releases one element: an atom's text or a whole sub-list.
void free_value(const sexpr_value_t &value) {
  if (value.type == string_sexpr)
    std::free(value.value);
  else if (value.type == list_sexpr)
    sexpr_free(static_cast<sexpr_t *>(value.value));
}

} // namespace

// sexpr_parse, with *str moved past the first expression (and past
// nothing when it fails).
static int parse_first(sexpr_t **ret_sexpr, const char **str) {
  trace_start("sexpr_parse");
  debugf("parsing s-expr [%s]\n", *str);

  *ret_sexpr = nullptr;
  sexpr_value_t top = {0, nullptr};
  int end_of_list_flag = 0;
  const char *cursor = *str;
  int rc = _sexpr_assign_car(&top, &end_of_list_flag, &cursor, 0);
  if (rc == 0 && end_of_list_flag) {
    rc = Sexpr_unexpected_paren;
  } else if (rc == 0 && top.type == list_sexpr) {
    *ret_sexpr = static_cast<sexpr_t *>(top.value);
  } else if (rc == 0) {
    // An atom where a list is expected: hand it back inside a one-cell list
    // (see sexpr.h).
    auto *cell = static_cast<sexpr_t *>(std::malloc(sizeof(sexpr_t)));
    if (cell == nullptr) {
      unix_error("malloc() failed", "", 63);
      free_value(top);
      rc = -1;
    } else {
      cell->car = top;
      cell->cdr = {list_sexpr, nullptr};
      *ret_sexpr = cell;
    }
  }
  if (rc == 0)
    *str = cursor;
  return trace_end_d("sexpr_parse", rc);
}

// Copies into rest what follows the first expression from its first byte
// that is neither white space nor ")": closing parentheses too many lose
// nothing, anything else would be elements that no caller reads.
static void copy_rest(char *rest, size_t rest_size, const char *after) {
  while (is_white_space(*after) || *after == ')')
    ++after;
  const size_t len = std::min(std::strlen(after), rest_size - 1);
  std::memcpy(rest, after, len);
  rest[len] = '\0';
}

int sexpr_load(sexpr_t **sexpr, const char *file_name) {
  return sexpr_load_rest(sexpr, file_name, nullptr, 0);
}

int sexpr_load_rest(sexpr_t **sexpr, const char *file_name, char *rest,
                    size_t rest_size) {
  PRECONDITION(sexpr != nullptr);
  PRECONDITION(file_name != nullptr);
  PRECONDITION(rest == nullptr || rest_size > 0);
  trace_start("sexpr_load");
  debugf("loading file [%s]\n", file_name);
  if (rest != nullptr)
    rest[0] = '\0';

  char *script = nullptr;
  size_t script_len = 0;
  if (load_script_file(&script, &script_len, file_name, '#') != 0) {
    // Callers print sexpr_error(-1), the text of this errno value: keep it
    // across the trace line.
    const int saved_errno = errno;
    trace_end_d("sexpr_load", -1);
    errno = saved_errno;
    return -1;
  }
  const char *after = script;
  const int rc = parse_first(sexpr, &after);
  if (rc == 0 && rest != nullptr)
    copy_rest(rest, rest_size, after);
  // The tree holds copies of every atom.
  std::free(script);
  return trace_end_d("sexpr_load", rc);
}

int sexpr_parse(sexpr_t **ret_sexpr, const char *str) {
  PRECONDITION(ret_sexpr != nullptr);
  PRECONDITION(str != nullptr);
  return parse_first(ret_sexpr, &str);
}

const char *sexpr_error(int code) {
  // Taken first: the trace lines may change errno.
  const int saved_errno = errno;
  trace_start("sexpr_error");
  debugf("error code %d\n", code);
  const char *text;
  switch (code) {
  case 0:
    text = "no error";
    break;
  case Sexpr_unexpected_end:
    text = "syntax error--unexpected end of expression";
    break;
  case Sexpr_unexpected_paren:
    text = "syntax error--right parenthesis unexpected";
    break;
  case Sexpr_no_termination:
    text = "syntax error--did not find termination character";
    break;
  case 4:
    text = "not enough space";
    break;
  case 5:
    text = "unknown value";
    break;
  case Sexpr_too_deep:
    text = "syntax error--lists nested more than 1000 levels deep";
    break;
  default:
    text = code < 0 ? std::strerror(saved_errno) : "unknown error";
    break;
  }
  trace_end_ptr("sexpr_error", text);
  return text;
}

void sexpr_free(sexpr_t *sexpr) {
  while (sexpr != nullptr) {
    sexpr_t *next = static_cast<sexpr_t *>(sexpr->cdr.value);
    free_value(sexpr->car);
    std::free(sexpr);
    sexpr = next;
  }
}

// Reads one element at *str into *sexpr_value, or sets the end-of-list flag
// when a ")" comes instead. *str moves past what was read. 0, -1, or a
// parse code; nothing is left allocated on failure.
static int _sexpr_assign_car(sexpr_value_t *sexpr_value,
                             int *ret_end_of_list_flag, const char **str,
                             unsigned long depth) {
  PRECONDITION_SRC("_", sexpr_value != nullptr);
  PRECONDITION_SRC("_", ret_end_of_list_flag != nullptr);
  PRECONDITION_SRC("_", str != nullptr);
  PRECONDITION_SRC("_", *str != nullptr);
  trace_start("_sexpr_assign_car");

  *ret_end_of_list_flag = 0;
  const char *pos = *str;
  while (is_white_space(*pos))
    ++pos;
  *str = pos;

  int rc = 0;
  const char *end = nullptr;
  switch (*pos) {
  case '\0':
    rc = Sexpr_unexpected_end;
    break;
  case '"':
    debugf("found quote character\n");
    rc = _sexpr_find_end_of_string(&end, pos + 1, "\"");
    if (rc == 0)
      rc = _sexpr_create_string_value(sexpr_value, pos + 1, end);
    if (rc == 0)
      *str = end + 1;
    break;
  case '(': {
    debugf("found left parenthesis\n");
    if (depth >= Sexpr_max_depth) {
      rc = Sexpr_too_deep;
      break;
    }
    *str = pos + 1;
    sexpr_t *list = nullptr;
    // The sub-list's closing parenthesis is its own business, not an end
    // of the list this element belongs to.
    int sub_list_end_flag = 0;
    rc = _sexpr_parse_pair(&list, &sub_list_end_flag, str, depth + 1);
    if (rc == 0)
      *sexpr_value = {list_sexpr, list};
    break;
  }
  case ')':
    debugf("found right parenthesis\n");
    *str = pos + 1;
    *ret_end_of_list_flag = 1;
    break;
  default:
    debugf("found unquoted string\n");
    rc = _sexpr_find_end_of_string(&end, pos, bare_atom_delimiters);
    if (rc == 0)
      rc = _sexpr_create_string_value(sexpr_value, pos, end);
    if (rc == 0)
      *str = end;
    break;
  }
  return trace_end_d("_sexpr_assign_car", rc);
}

// Reads the elements of a list up to its ")" into a chain of cells at
// *sexpr (NULL for an empty list). 0, -1, or a parse code; a partial chain
// is released on failure.
static int _sexpr_parse_pair(sexpr_t **sexpr, int *ret_end_of_list_flag,
                             const char **str, unsigned long depth) {
  PRECONDITION(sexpr != nullptr);
  PRECONDITION(ret_end_of_list_flag != nullptr);
  PRECONDITION(str != nullptr);
  trace_start("_sexpr_parse_pair");
  debugf("depth is %lu\n", depth);

  *sexpr = nullptr;
  sexpr_t *last = nullptr;
  int rc;
  for (;;) {
    sexpr_value_t element = {0, nullptr};
    rc = _sexpr_assign_car(&element, ret_end_of_list_flag, str, depth);
    if (rc != 0 || *ret_end_of_list_flag)
      break;
    if (**str == '\0') {
      free_value(element);
      rc = Sexpr_unexpected_paren;
      break;
    }
    auto *cell = static_cast<sexpr_t *>(std::malloc(sizeof(sexpr_t)));
    if (cell == nullptr) {
      unix_error("malloc() failed", "", 63);
      free_value(element);
      rc = -1;
      break;
    }
    cell->car = element;
    cell->cdr = {list_sexpr, nullptr};
    if (last == nullptr)
      *sexpr = cell;
    else
      last->cdr.value = cell;
    last = cell;
  }
  if (rc != 0) {
    sexpr_free(*sexpr);
    *sexpr = nullptr;
  }
  return trace_end_d("_sexpr_parse_pair", rc);
}

// Copies the text from beg up to end into a new string value, applying the
// escapes: backslash-n is LF, backslash-t is TAB, a backslash before any
// other byte gives that byte, and a trailing backslash is dropped.
static int _sexpr_create_string_value(sexpr_value_t *sexpr_value,
                                      const char *beg, const char *end) {
  PRECONDITION(sexpr_value != nullptr);
  PRECONDITION(beg != nullptr);
  PRECONDITION(end != nullptr);
  PRECONDITION(end >= beg);
  trace_start("_sexpr_create_string_value");
  debugf("copying string [%.*s]\n", static_cast<int>(end - beg), beg);

  auto *copy = static_cast<char *>(std::malloc(end - beg + 1));
  if (copy == nullptr) {
    unix_error("malloc() failed", "", 53);
    return trace_end_d("_sexpr_create_string_value", -1);
  }
  char *out = copy;
  for (const char *in = beg; in < end; ++in) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    if (++in == end)
      break;
    *out++ = *in == 'n' ? '\n' : *in == 't' ? '\t' : *in;
  }
  *out = '\0';
  *sexpr_value = {string_sexpr, copy};
  return trace_end_d("_sexpr_create_string_value", 0);
}

// Finds the first byte of delim at or after str that does not directly
// follow a backslash (only the byte before is looked at, so an escaped
// backslash still escapes the delimiter). 0 with *string_end set, or 3.
static int _sexpr_find_end_of_string(const char **string_end, const char *str,
                                     const char *delim) {
  PRECONDITION(string_end != nullptr);
  PRECONDITION(str != nullptr);
  PRECONDITION(delim != nullptr);
  trace_start("_sexpr_find_end_of_string");

  const char *hit = std::strpbrk(str, delim);
  while (hit != nullptr && hit > str && hit[-1] == '\\')
    hit = std::strpbrk(hit + 1, delim);
  if (hit == nullptr) {
    debugf("Did not find termination character [%s].\n", delim);
    return trace_end_d("_sexpr_find_end_of_string", Sexpr_no_termination);
  }
  *string_end = hit;
  return trace_end_d("_sexpr_find_end_of_string", 0);
}
