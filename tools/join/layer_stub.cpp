// TEMPORARY: stands in for the shared message writer until it lands.
#include "layer_stub.h"
#include "util/msg.h"

#include <cstdio>

// Writes the source prefix for line with an empty module name, then each piece in order with no
// separator. Nothing ends the line, so each message's last piece carries its own newline.
void put_msg(int line, std::initializer_list<const char *> pieces) {
  fput_src_code("", line, stderr);
  for (const char *piece : pieces)
    std::fputs(piece, stderr);
}

#include <cstdlib>

// Runs a binary search on the bind pointers by field name, so sorted_bind must be in
// qelta_bind_field_name_cmp's order. The comparator is handed pointers to elements, which are
// themselves pointers, so the key is passed as the address of a pointer. Returns null when no bind
// has the name or bind_cnt is 0.
qelta_bind_t *qelta_find_bind(qelta_bind_t *const *sorted_bind,
                              unsigned short bind_cnt, const char *name) {
  qelta_bind_t key{name, nullptr, nullptr};
  const qelta_bind_t *key_ptr = &key;
  auto found = static_cast<qelta_bind_t **>(
      std::bsearch(&key_ptr, sorted_bind, bind_cnt, sizeof(qelta_bind_t *),
                   qelta_bind_field_name_cmp));
  return found == nullptr ? nullptr : *found;
}

sexpr_t *sexpr_next(const sexpr_t *cell) {
  return static_cast<sexpr_t *>(cell->cdr.value);
}
void control_syntax_error(const char *msg, const char *module_name, int line,
                          unsigned short tuple_no) {
  fput_src_code(module_name, line, stderr);
  std::fprintf(stderr, "syntax error in tuple %hu: %s\n", tuple_no, msg);
}
// Returns the attribute's string. A missing attribute reports empty_text at empty_line, and a
// non-string reports at not_string_line; both errors return null.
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
