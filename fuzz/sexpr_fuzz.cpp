// Fuzz target of the s-expression reader: sexpr_parse on arbitrary bytes
// (the text ends at the first NUL, as a loaded file's does), and the same
// bytes read as a control file, whose elements and failures carry the
// file line they lie on. Every input must end in a result code, never a
// crash or a stack overflow; a tree that parses is walked whole (every
// control-file element on a line of the text) and released.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sexpr/sexpr.h"
#include "util/msg.h"

namespace {

// Visits every cell and atom, checking the shapes the callers rely on,
// and, given the tree's line table and the text's line count, that each
// cell has a line of the text.
void walk(const sexpr_t *cell, int depth,
          const sexpr_line_table *table = nullptr, unsigned long lines = 0) {
  if (depth > Sexpr_max_depth)
    std::abort();
  for (; cell != nullptr;
       cell = static_cast<const sexpr_t *>(cell->cdr.value)) {
    if (SEXPR_CDR_TYPE(cell) != list_sexpr)
      std::abort();
    if (table != nullptr &&
        (table->line(cell) == 0 || table->line(cell) > lines))
      std::abort();
    if (SEXPR_CAR_TYPE(cell) == list_sexpr)
      walk(static_cast<const sexpr_t *>(cell->car.value), depth + 1, table,
           lines);
    else if (SEXPR_CAR_TYPE(cell) == string_sexpr)
      (void)std::strlen(static_cast<const char *>(cell->car.value));
    else
      std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  sexpr_t *tree = nullptr;
  const int rc = sexpr_parse(&tree, text.c_str());
  if (rc == 0) {
    walk(tree, 1);
    sexpr_free(tree);
  } else if (rc < 0 || sexpr_error(rc) == nullptr) {
    std::abort();
  }

  // The lines of the text, the last one counted whether or not a newline
  // ends it. Reading ends at a NUL byte, but not at one in a "#" line,
  // which goes whole.
  const unsigned long lines = std::count(text.begin(), text.end(), '\n') + 1;
  sexpr_load_report report;
  const int control_rc =
      sexpr_parse_control(&tree, text.c_str(), text.size(), &report);
  if (control_rc == 0) {
    walk(tree, 1, &report.lines, lines);
    if (report.rest_line > lines)
      std::abort();
    sexpr_free(tree);
  } else if (control_rc < 0 || report.error_line > lines) {
    std::abort();
  }
  return 0;
}
