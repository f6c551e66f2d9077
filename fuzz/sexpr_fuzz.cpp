// Fuzz target of the s-expression reader: sexpr_parse on arbitrary bytes
// (the text ends at the first NUL, as a loaded file's does). Every input
// must end in a result code, never a crash or a stack overflow; a tree
// that parses is walked whole and released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sexpr/sexpr.h"
#include "util/msg.h"

namespace {

// Visits every cell and atom, checking the shapes the callers rely on.
void walk(const sexpr_t *cell, int depth) {
  if (depth > Sexpr_max_depth)
    std::abort();
  for (; cell != nullptr;
       cell = static_cast<const sexpr_t *>(cell->cdr.value)) {
    if (SEXPR_CDR_TYPE(cell) != list_sexpr)
      std::abort();
    if (SEXPR_CAR_TYPE(cell) == list_sexpr)
      walk(static_cast<const sexpr_t *>(cell->car.value), depth + 1);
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
  return 0;
}
