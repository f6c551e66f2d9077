// Fuzz target of the filter language: compiles a filter against a small
// fixed layout and evaluates it on one record. The input is the filter
// text, then after a NUL byte the record's values, separated by NUL bytes:
// a and b are NUL-terminated values, n and s counted ones held in buffers of
// exactly their length, so that any read past a value is caught. Every
// input must end in a result code, never a crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "sexpr/sexpr.h"
#include "filter/where.h"
#include "recfile/qelta.h"
#include "util/regex_limit.h"

namespace {

constexpr size_t field_cnt = 4;
const char *const field_names[field_cnt] = {"a", "b", "n", "s"};
const bool counted[field_cnt] = {false, false, true, true};

// The handle: binds in layout order, their name order, and their slots.
struct Layout {
  char *values[field_cnt];
  size_t lengths[field_cnt];
  qelta_bind_t bind[field_cnt];
  qelta_bind_t *sorted[field_cnt];
  qelta_t qelta;

  Layout() : values(), lengths(), bind(), sorted(), qelta() {
    for (size_t i = 0; i < field_cnt; ++i) {
      bind[i] = {field_names[i], &values[i],
                 counted[i] ? &lengths[i] : nullptr};
      sorted[i] = &bind[i];
    }
    std::sort(sorted, sorted + field_cnt, [](auto *x, auto *y) {
      return strcasecmp(x->field_name, y->field_name) < 0;
    });
    qelta.bind = bind;
    qelta.bind_cnt = field_cnt;
    qelta.sorted_bind = sorted;
  }
};

// Matching a like pattern with back-references costs a high power of the
// value's length (a known cost, stated in the filter manual): with one in
// the filter, values are cut short so that a run stays quick.
constexpr size_t backref_value_max = 16;

bool has_back_reference(const std::string &text) {
  for (size_t i = 0; i + 1 < text.size(); i++)
    if (text[i] == '\\' && text[i + 1] >= '1' && text[i + 1] <= '9')
      return true;
  return false;
}

} // namespace

// Patterns are measured against a tighter bound than the tools': one that
// compiles near the tools' bound costs a second or more here, twice
// (measured, then compiled for use), and teaches nothing more about
// filters.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  regex_shared_probe().set_bound(32, 200);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Layout layout;
  // Each input stands for one run of the program: the expressions of the
  // inputs before it were freed.
  regex_shared_probe().restart_totals();
  const char *begin = reinterpret_cast<const char *>(data);
  const char *end = begin + size;
  const char *filter_end = std::find(begin, end, '\0');
  const std::string filter_text(begin, filter_end);

  // The record: the values after the filter, empty where the input has
  // none. Each is a separate allocation of exactly its size.
  std::vector<char *> storage;
  const bool cut = has_back_reference(filter_text);
  const char *pos = filter_end == end ? end : filter_end + 1;
  for (size_t i = 0; i < field_cnt; ++i) {
    const char *value_end = std::find(pos, end, '\0');
    const size_t length = std::min(static_cast<size_t>(value_end - pos),
                                   cut ? backref_value_max : SIZE_MAX);
    char *value = static_cast<char *>(
        std::malloc(length + (counted[i] ? (length == 0) : 1)));
    std::memcpy(value, pos, length);
    if (!counted[i])
      value[length] = '\0';
    storage.push_back(value);
    layout.values[i] = value;
    layout.lengths[i] = length;
    pos = value_end == end ? end : value_end + 1;
  }

  sexpr_t *tree = nullptr;
  if (sexpr_parse(&tree, filter_text.c_str()) == 0) {
    void *filter = nullptr;
    char errbuf[256];
    if (where_compile_sexpr(&filter, errbuf, sizeof errbuf, tree,
                            &layout.qelta) == 0) {
      where_result_t result = Where_result_false;
      const int rc = where_condition(&result, errbuf, sizeof errbuf, filter);
      if (rc == 0 && result != Where_result_true &&
          result != Where_result_false)
        std::abort();
      if (rc != 0 && rc != 3 && rc != 4)
        std::abort();
      where_free(filter);
    } else if (filter != nullptr || errbuf[sizeof errbuf - 1] != '\0') {
      std::abort();
    }
    sexpr_free(tree);
  }
  for (char *value : storage)
    std::free(value);
  return 0;
}
