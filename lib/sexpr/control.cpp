// Helpers that walk control-file trees, and the messages that say where
// in a control file a fault lies.
#include "sexpr/control.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/msg.h"

namespace {

// Appends an atom as it could be written: as it is, or in double quotes
// with its escapes when it would not read back as that one bare atom.
void append_atom(std::string *out, const char *text) {
  if (*text != '\0' && std::strpbrk(text, " ()\n\t\"\\") == nullptr) {
    *out += text;
    return;
  }
  *out += '"';
  for (; *text != '\0'; ++text) {
    if (*text == '"' || *text == '\\')
      *out += '\\';
    *out += *text;
  }
  *out += '"';
}

// Appends the element held by cell as it could be written: a list in
// parentheses, an atom by append_atom. The lists open around the element
// being written wait on a stack, so that their nesting costs no recursion.
void append_element(std::string *out, const sexpr_t *cell) {
  struct open_list {
    const sexpr_t *next; // the element to write next; NULL at the end
    bool first;
  };
  std::vector<open_list> open;
  for (;;) {
    if (sexpr_is_list(cell)) {
      *out += '(';
      open.push_back({sexpr_list(cell), true});
    } else {
      append_atom(out, sexpr_string(cell));
    }
    // Close the lists that end here, then on to the next element.
    while (!open.empty() && open.back().next == nullptr) {
      *out += ')';
      open.pop_back();
    }
    if (open.empty())
      return;
    open_list &list = open.back();
    if (!list.first)
      *out += ' ';
    list.first = false;
    cell = list.next;
    list.next = sexpr_next(cell);
  }
}

} // namespace

sexpr_t *sexpr_next(const sexpr_t *cell) {
  PRECONDITION(cell != nullptr);
  PRECONDITION(SEXPR_CDR_TYPE(cell) == list_sexpr);
  return static_cast<sexpr_t *>(cell->cdr.value);
}

void control_syntax_error(const char *msg, const char *module_name, int line,
                          unsigned short tuple_no) {
  PRECONDITION(msg != nullptr);
  PRECONDITION(module_name != nullptr);
  trace_start("control_syntax_error");
  put_module_msg(module_name, line,
                 {"syntax error in tuple ", tuple_no, ": ", msg, "\n"});
  trace_end_void("control_syntax_error");
}

const char *sexpr_attribute_word(const sexpr_t *attribute,
                                 unsigned short tuple_no, int empty_line,
                                 const char *empty_text, int not_string_line) {
  if (attribute == nullptr) {
    control_syntax_error(empty_text, "", empty_line, tuple_no);
    return nullptr;
  }
  if (!sexpr_is_string(attribute)) {
    control_syntax_error("expected a string", "", not_string_line, tuple_no);
    return nullptr;
  }
  return sexpr_string(attribute);
}

int sexpr_unknown_attribute(const char *word, int line,
                            unsigned short tuple_no) {
  PRECONDITION(word != nullptr);
  put_msg(line, {"syntax error in tuple ", tuple_no, ": unknown attribute [",
                 word, "]\n"});
  return -1;
}

int control_file_load(sexpr_t **tree, const char *control_file,
                      const control_file_lines &lines,
                      sexpr_load_report *report) {
  PRECONDITION(tree != nullptr);
  PRECONDITION(control_file != nullptr);
  PRECONDITION(report != nullptr);
  const int rc = sexpr_load_control(tree, control_file, report);
  if (rc != 0) {
    put_msg(lines.load, {"failed to load s-expression from file [",
                         control_file, "]: [", sexpr_error(rc), "]\n"});
    if (report->error_line != 0 && report->open_list)
      put_msg(lines.open,
              {"The list that begins on line ", report->error_line,
               " of control file [", control_file, "] is not closed.\n"});
    else if (report->error_line != 0)
      control_line_note(lines, control_file, report->error_line);
    return -1;
  }
  // A parenthesis too many ends the file's list early: what follows would
  // never be read.
  if (lines.rest != 0 && report->rest_line != 0) {
    put_msg(lines.rest, {"syntax error in control file [", control_file,
                         "]: text after the closing parenthesis of its "
                         "list: [",
                         shown_value{report->rest}, "]\n"});
    control_line_note(lines, control_file, report->rest_line);
    return -1;
  }
  return 0;
}

void control_line_note(const control_file_lines &lines,
                       const char *control_file, unsigned long line) {
  PRECONDITION(control_file != nullptr);
  put_msg(lines.at,
          {"That is line ", line, " of control file [", control_file, "].\n"});
}

void control_tuple_note(const control_file_lines &lines,
                        const char *control_file,
                        const sexpr_line_table &tree_lines,
                        const sexpr_t *tuple) {
  PRECONDITION(control_file != nullptr);
  PRECONDITION(tuple != nullptr);
  put_msg(lines.tuple, {"That tuple begins on line ", tree_lines.line(tuple),
                        " of control file [", control_file, "].\n"});
}

int sexpr_unexpected_element(const sexpr_line_table &tree_lines,
                             const sexpr_t *cell, const char *expected,
                             int line, unsigned short tuple_no) {
  PRECONDITION(cell != nullptr);
  PRECONDITION(expected != nullptr);
  std::string element;
  append_element(&element, cell);
  put_msg(line, {"syntax error in tuple ", tuple_no, ": unexpected element [",
                 shown_value{element}, "] on line ", tree_lines.line(cell),
                 "; expected ", expected, "\n"});
  return -1;
}

int sexpr_nothing_after(const sexpr_line_table &tree_lines, const sexpr_t *cell,
                        const char *expected, int line,
                        unsigned short tuple_no) {
  if (cell == nullptr || sexpr_next(cell) == nullptr)
    return 0;
  return sexpr_unexpected_element(tree_lines, sexpr_next(cell), expected, line,
                                  tuple_no);
}
