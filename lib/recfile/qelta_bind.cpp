// Field binding: a handle's bind table (one entry per layout field, each
// pointing at the slots that hold the field's value pointer and length),
// the same entries ordered by name without regard to case for every lookup
// by name, and the binding of a program's own variables onto the layout.
#include "recfile/qelta_int.h"

#include "util/msg.h"
#include "util/sorts.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {

// Layouts up to this many fields are ordered by insertion sort, larger ones
// by shell sort.
constexpr unsigned short kInsertionSortMax = 16;

// What a value slot holds until a record is read or a program sets it.
char empty_value[] = "";

} // namespace

int qelta_bind_field_name_cmp(const void *x, const void *y) {
  PRECONDITION(x != nullptr);
  PRECONDITION(y != nullptr);
  const qelta_bind_t *lhs = *static_cast<const qelta_bind_t *const *>(x);
  const qelta_bind_t *rhs = *static_cast<const qelta_bind_t *const *>(y);
  PRECONDITION(lhs != nullptr);
  PRECONDITION(rhs != nullptr);
  PRECONDITION(lhs->field_name != nullptr);
  PRECONDITION(rhs->field_name != nullptr);
  return strcasecmp(lhs->field_name, rhs->field_name);
}

qelta_bind_t *qelta_find_bind(qelta_bind_t *const *sorted_bind,
                              unsigned short bind_cnt, const char *field_name) {
  PRECONDITION(field_name != nullptr);
  PRECONDITION(bind_cnt == 0 || sorted_bind != nullptr);
  // The halving of the C library's bsearch, so that a layout naming one
  // field twice resolves to the same bind as it always did.
  size_t low = 0;
  size_t high = bind_cnt;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    const int order = strcasecmp(field_name, sorted_bind[mid]->field_name);
    if (order < 0)
      high = mid;
    else if (order > 0)
      low = mid + 1;
    else
      return sorted_bind[mid];
  }
  return nullptr;
}

int _qelta_alloc_bind_fields(qelta_bind_t *bind_tbl,
                             unsigned short bind_tbl_cnt) {
  PRECONDITION(bind_tbl != nullptr);
  PRECONDITION(bind_tbl_cnt > 0);
  trace_start("_qelta_alloc_bind_fields");
  // The slots are never freed: other handles' binds may point at them.
  auto values =
      static_cast<char **>(std::malloc(bind_tbl_cnt * sizeof(char *)));
  if (values == nullptr) {
    unix_error("malloc() failed", "", 49);
    return trace_end_d("_qelta_alloc_bind_fields", -1);
  }
  auto lengths =
      static_cast<size_t *>(std::malloc(bind_tbl_cnt * sizeof(size_t)));
  if (lengths == nullptr) {
    unix_error("malloc() failed", "", 56);
    std::free(values);
    return trace_end_d("_qelta_alloc_bind_fields", -1);
  }
  for (unsigned short i = 0; i < bind_tbl_cnt; i++) {
    values[i] = empty_value;
    lengths[i] = 0;
    bind_tbl[i].field_buffer = &values[i];
    bind_tbl[i].field_length = &lengths[i];
  }
  return trace_end_d("_qelta_alloc_bind_fields", 0);
}

int _qelta_bind(qelta_bind_t **cfg_bind, unsigned short cfg_bind_cnt,
                const qelta_bind_t *bind, unsigned short bind_cnt) {
  PRECONDITION(cfg_bind != nullptr);
  PRECONDITION(cfg_bind_cnt > 0);
  trace_start("_qelta_bind");
  int rc = 0;
  // Every unmatched name is reported before the open fails.
  for (unsigned short i = 0; i < bind_cnt; i++) {
    qelta_bind_t *found =
        qelta_find_bind(cfg_bind, cfg_bind_cnt, bind[i].field_name);
    if (found == nullptr) {
      put_msg(62, {"Failed to match program bind variable [",
                   bind[i].field_name, "] with record layout.\n"});
      rc = -1;
      continue;
    }
    debugf("[%s], %p %p\n", bind[i].field_name,
           static_cast<void *>(bind[i].field_buffer),
           static_cast<void *>(bind[i].field_length));
    found->field_buffer = bind[i].field_buffer;
    found->field_length = bind[i].field_length;
  }
  return trace_end_d("_qelta_bind", rc);
}

int _qelta_build_binds(qelta_t *qelta, const qelta_cfg_t *cfg,
                       const qelta_bind_t *bind, unsigned short bind_cnt) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(cfg != nullptr);
  PRECONDITION(cfg->field != nullptr);
  PRECONDITION(cfg->field_cnt > 0);
  unsigned short n = cfg->field_cnt;
  qelta->bind =
      static_cast<qelta_bind_t *>(std::calloc(n, sizeof(qelta_bind_t)));
  if (qelta->bind == nullptr) {
    unix_error("malloc() failed", "", 70);
    return -1;
  }
  qelta->bind_cnt = n;
  if (_qelta_alloc_bind_fields(qelta->bind, n) == -1)
    return -1;
  qelta->sorted_bind =
      static_cast<qelta_bind_t **>(std::malloc(n * sizeof(qelta_bind_t *)));
  if (qelta->sorted_bind == nullptr) {
    unix_error("malloc() failed", "", 82);
    return -1;
  }
  for (unsigned short i = 0; i < n; i++) {
    qelta->bind[i].field_name = cfg->field[i];
    qelta->sorted_bind[i] = &qelta->bind[i];
  }
  int sorted =
      n <= kInsertionSortMax
          ? insertion_sort(qelta->sorted_bind, n, sizeof(qelta_bind_t *),
                           qelta_bind_field_name_cmp)
          : shell_sort(qelta->sorted_bind, n, sizeof(qelta_bind_t *),
                       qelta_bind_field_name_cmp);
  if (sorted == -1)
    return -1;
  if (bind_cnt > 0 && _qelta_bind(qelta->sorted_bind, n, bind, bind_cnt) != 0) {
    put_msg(63, {"The layout file of Qelta [", cfg->qelta_name, "] is [",
                 qelta_layout_file(cfg->record_layout_path), "].\n"});
    return -1;
  }
  return 0;
}
