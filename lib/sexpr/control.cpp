// Helpers that walk control-file trees.
#include "sexpr/control.h"

#include <cstdio>

#include "util/msg.h"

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
