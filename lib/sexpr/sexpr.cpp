// The s-expression reader: lexing (white space, quoted strings, bare atoms
// and their backslash escapes), the descent that builds the cell chains,
// and the texts of its result codes. Lists open and close on a stack in the
// heap, not by recursion: a file nested as deep as the reader allows is
// read and released under any stack the program is given.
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
#include <functional>
#include <utility>
#include <vector>

#include "util/loadfile.h"
#include "util/msg.h"
#include "util/table_stack.h"

namespace {
struct line_recorder;

// What _sexpr_assign_car found at the text.
enum element_read {
  Read_value,       // an atom or a quoted string
  Read_open_list,   // a "(": the list's elements follow
  Read_end_of_list, // a ")"
};
} // namespace

// The recorder of the two readers below is NULL but for a file read with
// sexpr_load_control, which notes the line of each element as it is read.
static int _sexpr_assign_car(sexpr_value_t *sexpr_value, element_read *read,
                             const char **str, unsigned long depth,
                             line_recorder *recording);
static int _sexpr_parse_pair(sexpr_t **sexpr, const char **str,
                             unsigned long depth, line_recorder *recording);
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

// A list being read: its chain of cells so far and the line of its "(".
struct open_list {
  sexpr_t *first;
  sexpr_t *last;
  unsigned long line;
};

// A cell and the line on which its element begins, ordered by cell.
using cell_line = sexpr_line_table::entry;
struct cell_before {
  bool operator()(const cell_line &a, const cell_line &b) const {
    return std::less<const sexpr_t *>()(a.first, b.first);
  }
};

// Where the elements of a file stand, noted while it is parsed:
// the line of each cell's element in the parsed text (the file without its
// "#" lines) and the line of the first failure. Each element's line is
// taken before the element is read, in text order, so the count of lines
// only moves forward and the whole text is counted once.
struct line_recorder {
  const char *counted;    // the newlines before this byte are counted
  unsigned long line = 1; // the text line of counted
  std::vector<cell_line> cells;
  unsigned long error_line = 0;
  bool open_list = false;

  explicit line_recorder(const char *text) : counted(text) {}
  unsigned long line_at(const char *pos) {
    PRECONDITION(pos >= counted);
    for (; counted < pos; ++counted)
      line += *counted == '\n';
    return line;
  }
  // The deepest failure is met first; the levels it passes through keep it.
  void fail(unsigned long at_line, bool open) {
    if (error_line == 0) {
      error_line = at_line;
      open_list = open;
    }
  }
};

const char *skip_white_space(const char *pos) {
  while (is_white_space(*pos))
    ++pos;
  return pos;
}

} // namespace

// sexpr_parse, with *str moved past the first expression (and past
// nothing when it fails); recording notes the lines (NULL: not kept).
static int parse_first(sexpr_t **ret_sexpr, const char **str,
                       line_recorder *recording) {
  trace_start("sexpr_parse");
  debugf("parsing s-expr [%s]\n", *str);

  *ret_sexpr = nullptr;
  sexpr_value_t top = {0, nullptr};
  element_read read = Read_value;
  const char *cursor = *str;
  const unsigned long start_line =
      recording != nullptr ? recording->line_at(skip_white_space(cursor)) : 0;
  int rc = _sexpr_assign_car(&top, &read, &cursor, 0, recording);
  if (rc == 0 && read == Read_open_list) {
    sexpr_t *list = nullptr;
    rc = _sexpr_parse_pair(&list, &cursor, 1, recording);
    if (rc == 0)
      top = {list_sexpr, list};
  }
  if (rc == 0 && read == Read_end_of_list) {
    rc = Sexpr_unexpected_paren;
    if (recording != nullptr)
      recording->fail(start_line, false);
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
      if (recording != nullptr)
        recording->cells.emplace_back(cell, start_line);
    }
  }
  if (rc == 0)
    *str = cursor;
  return trace_end_d("sexpr_parse", rc);
}

// Reads file_name (without its "#" lines when comment is '#') and hands
// its text and length to parse; the trace lines carry trace_name. -1 when
// the file cannot be read (load_script_file has said why), with errno
// kept for the caller's sexpr_error(-1).
template <typename Parse>
static int load_and_parse(const char *trace_name, const char *file_name,
                          char comment, Parse parse) {
  trace_start(trace_name);
  debugf("loading file [%s]\n", file_name);
  char *text = nullptr;
  size_t text_len = 0;
  if (load_script_file(&text, &text_len, file_name, comment) != 0) {
    const int saved_errno = errno;
    trace_end_d(trace_name, -1);
    errno = saved_errno;
    return -1;
  }
  const int rc = parse(text, text_len);
  // The tree holds copies of every atom.
  std::free(text);
  return trace_end_d(trace_name, rc);
}

int sexpr_load(sexpr_t **sexpr, const char *file_name) {
  PRECONDITION(sexpr != nullptr);
  PRECONDITION(file_name != nullptr);
  return load_and_parse("sexpr_load", file_name, '#',
                        [&](const char *text, size_t) {
                          const char *after = text;
                          return parse_first(sexpr, &after, nullptr);
                        });
}

int sexpr_load_control(sexpr_t **sexpr, const char *file_name,
                       sexpr_load_report *report) {
  PRECONDITION(sexpr != nullptr);
  PRECONDITION(file_name != nullptr);
  PRECONDITION(report != nullptr);
  *report = sexpr_load_report{};
  // Read whole: the "#" lines go only once their lines are counted.
  return load_and_parse("sexpr_load_control", file_name, '\0',
                        [&](const char *text, size_t len) {
                          return sexpr_parse_control(sexpr, text, len, report);
                        });
}

int sexpr_parse_control(sexpr_t **sexpr, const char *text, size_t len,
                        sexpr_load_report *report) {
  PRECONDITION(sexpr != nullptr);
  PRECONDITION(text != nullptr);
  PRECONDITION(report != nullptr);
  *sexpr = nullptr;
  *report = sexpr_load_report{};

  // The file line of each line that stays once the "#" lines are gone, up
  // to the first NUL byte that stays, where the parsed text ends (a "#"
  // line goes whole, NUL bytes and all). An invisible CR at a line's end
  // would become the last byte of an atom.
  std::vector<unsigned long> file_line;
  const char *const end = text + len;
  unsigned long line_no = 0;
  for (const char *line = text; line < end;) {
    const char *nl = std::find(line, end, '\n');
    ++line_no;
    if (*line != '#') {
      file_line.push_back(line_no);
      if (std::find(line, nl, '\0') != nl)
        break;
      if (nl > line && nl[-1] == '\r') {
        report->error_line = line_no;
        return Sexpr_carriage_return;
      }
    }
    line = nl == end ? end : nl + 1;
  }
  // The text's lines counted from 1, as the file's.
  const auto in_file = [&](unsigned long text_line) {
    return text_line <= file_line.size() ? file_line[text_line - 1] : line_no;
  };

  char *parsed = nullptr;
  size_t parsed_len = 0;
  if (strip_comments(&parsed, &parsed_len, text, len, '#', '\n') != 0)
    return -1;
  line_recorder recorder(parsed);
  const char *after = parsed;
  const int rc = parse_first(sexpr, &after, &recorder);
  if (rc != 0) {
    if (recorder.error_line != 0) {
      report->error_line = in_file(recorder.error_line);
      report->open_list = recorder.open_list;
    }
    std::free(parsed);
    return rc;
  }
  // What the first expression leaves unread; closing parentheses too many
  // lose nothing.
  while (is_white_space(*after) || *after == ')')
    ++after;
  if (*after != '\0') {
    report->rest.assign(after, std::strcspn(after, "\n"));
    report->rest_line = in_file(recorder.line_at(after));
  }
  std::free(parsed);

  for (cell_line &cell : recorder.cells)
    cell.second = in_file(cell.second);
  report->lines = sexpr_line_table(std::move(recorder.cells));
  return 0;
}

sexpr_line_table::sexpr_line_table(std::vector<entry> entries)
    : entries_(std::move(entries)) {}

unsigned long sexpr_line_table::line(const sexpr_t *cell) const {
  // Sorted when a line is first asked for: most trees load, compile and
  // run without a line ever being named.
  if (!sorted_) {
    std::sort(entries_.begin(), entries_.end(), cell_before());
    sorted_ = true;
  }
  const auto at = std::lower_bound(entries_.begin(), entries_.end(),
                                   entry(cell, 0), cell_before());
  return at != entries_.end() && at->first == cell ? at->second : 0;
}

int sexpr_parse(sexpr_t **ret_sexpr, const char *str) {
  PRECONDITION(ret_sexpr != nullptr);
  PRECONDITION(str != nullptr);
  return parse_first(ret_sexpr, &str, nullptr);
}

const char *sexpr_error(int code) {
  static_assert(Sexpr_unexpected_end == 1 && Sexpr_unexpected_paren == 2 &&
                    Sexpr_no_termination == 3 && Sexpr_too_deep == 6 &&
                    Sexpr_carriage_return == 7,
                "the texts below stand in the order of the codes");
  return result_text(
      "sexpr_error", code,
      {"no error", "syntax error--unexpected end of expression",
       "syntax error--right parenthesis unexpected",
       "syntax error--did not find termination character", "not enough space",
       "unknown value", "syntax error--lists nested more than 1000 levels deep",
       "syntax error--a line ends with a carriage return"});
}

void sexpr_free(sexpr_t *sexpr) {
  // A sub-list's cells go ahead of the rest of its list, so that one chain
  // holds every cell still to be released however deep the lists nest.
  while (sexpr != nullptr) {
    auto *next = static_cast<sexpr_t *>(sexpr->cdr.value);
    if (sexpr->car.type == list_sexpr && sexpr->car.value != nullptr) {
      auto *sub = static_cast<sexpr_t *>(sexpr->car.value);
      sexpr_t *last = sub;
      while (last->cdr.value != nullptr)
        last = static_cast<sexpr_t *>(last->cdr.value);
      last->cdr.value = next;
      next = sub;
    } else if (sexpr->car.type == string_sexpr) {
      std::free(sexpr->car.value);
    }
    std::free(sexpr);
    sexpr = next;
  }
}

// Reads one element at *str into *sexpr_value (*read Read_value), or tells
// of a ")" (Read_end_of_list) or of a "(" (Read_open_list): *str moves past
// what was read. depth is the nesting level of the list the element is in
// (0 outside every list). A "(" is left with its trace open: the list is
// _sexpr_parse_pair's to read, and its trace ends when the list does, as if
// the list had been read within. 0, -1, or a parse code; nothing is left
// allocated on failure.
static int _sexpr_assign_car(sexpr_value_t *sexpr_value, element_read *read,
                             const char **str, unsigned long depth,
                             line_recorder *recording) {
  PRECONDITION_SRC("_", sexpr_value != nullptr);
  PRECONDITION_SRC("_", read != nullptr);
  PRECONDITION_SRC("_", str != nullptr);
  PRECONDITION_SRC("_", *str != nullptr);
  trace_start("_sexpr_assign_car");

  *read = Read_value;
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
    if (rc != 0 && recording != nullptr)
      recording->fail(recording->line_at(pos), false);
    if (rc == 0)
      rc = _sexpr_create_string_value(sexpr_value, pos + 1, end);
    if (rc == 0)
      *str = end + 1;
    break;
  case '(':
    debugf("found left parenthesis\n");
    if (depth >= Sexpr_max_depth) {
      rc = Sexpr_too_deep;
      if (recording != nullptr)
        recording->fail(recording->line_at(pos), false);
      break;
    }
    *str = pos + 1;
    *read = Read_open_list;
    return 0;
  case ')':
    debugf("found right parenthesis\n");
    *str = pos + 1;
    *read = Read_end_of_list;
    break;
  default:
    debugf("found unquoted string\n");
    rc = _sexpr_find_end_of_string(&end, pos, bare_atom_delimiters);
    if (rc != 0 && recording != nullptr)
      recording->fail(recording->line_at(pos), false);
    if (rc == 0)
      rc = _sexpr_create_string_value(sexpr_value, pos, end);
    if (rc == 0)
      *str = end;
    break;
  }
  return trace_end_d("_sexpr_assign_car", rc);
}

// Reads the list whose "(" _sexpr_assign_car has just read, at nesting
// level depth, with every list in it, up to its ")": its chain of cells
// goes to *sexpr (NULL for an empty list). The lists open around the one
// being read wait on a stack, so that the nesting costs no recursion. 0,
// -1, or a parse code; every partial chain is released on failure.
static int _sexpr_parse_pair(sexpr_t **sexpr, const char **str,
                             unsigned long depth, line_recorder *recording) {
  PRECONDITION(sexpr != nullptr);
  PRECONDITION(str != nullptr);
  trace_start("_sexpr_parse_pair");
  debugf("depth is %lu\n", depth);

  *sexpr = nullptr;
  // The innermost open list, and the ones around it.
  open_list list = {nullptr, nullptr,
                    recording != nullptr ? recording->line_at(*str - 1) : 0};
  table_stack<open_list> around;
  int rc;
  for (;;) {
    sexpr_value_t element = {0, nullptr};
    unsigned long element_line =
        recording != nullptr ? recording->line_at(skip_white_space(*str)) : 0;
    element_read read = Read_value;
    rc = _sexpr_assign_car(&element, &read, str, depth, recording);
    if (rc == Sexpr_unexpected_end && recording != nullptr)
      recording->fail(list.line, true);
    if (rc != 0)
      break;
    if (read == Read_open_list) {
      if (!around.push(list, 284)) {
        trace_end_d("_sexpr_assign_car", -1);
        rc = -1;
        break;
      }
      list = {nullptr, nullptr, element_line};
      trace_start("_sexpr_parse_pair");
      debugf("depth is %lu\n", ++depth);
      continue;
    }
    if (read == Read_end_of_list) {
      // The sub-list's closing parenthesis is its own business, not an end
      // of the list it is an element of.
      trace_end_d("_sexpr_parse_pair", 0);
      trace_end_d("_sexpr_assign_car", 0);
      if (around.empty()) {
        *sexpr = list.first;
        return 0;
      }
      element = {list_sexpr, list.first};
      element_line = list.line;
      list = around.top();
      around.pop();
      --depth;
    }
    if (**str == '\0') {
      free_value(element);
      rc = Sexpr_unexpected_paren;
      if (recording != nullptr)
        recording->fail(list.line, true);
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
    if (list.last == nullptr)
      list.first = cell;
    else
      list.last->cdr.value = cell;
    list.last = cell;
    if (recording != nullptr)
      recording->cells.emplace_back(cell, element_line);
  }
  // Each open list fails with what failed inside it.
  for (;;) {
    sexpr_free(list.first);
    trace_end_d("_sexpr_parse_pair", rc);
    trace_end_d("_sexpr_assign_car", rc);
    if (around.empty())
      return rc;
    list = around.top();
    around.pop();
  }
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
