// Binding the aggregate tool's names to its two record files: the -k list
// split into key names, each function's source field among the input's
// fields and its result field among the output's, and the refusal of an
// output field that would be both a key and a result.
#include "recagg.h"
#include "rectool/keys.h"

#include <unordered_set>

#include "util/msg.h"
#include "util/strutil.h"

namespace recagg {

int split_sort_key(char ***key_tbl, unsigned short *key_cnt,
                   const char *sort_key) {
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(key_cnt != nullptr);
  *key_tbl = nullptr;
  *key_cnt = 0;
  if (sort_key == nullptr)
    return 0;
  // No name is no key (the whole input one group). The key count is 16
  // bits: more names would wrap it, and 65536 would become no key at all.
  unsigned long given;
  switch (rectool::split_field_list(key_tbl, key_cnt, &given, sort_key)) {
  case rectool::Field_list_ok:
  case rectool::Field_list_empty:
    return 0;
  case rectool::Field_list_too_long:
    put_msg(76, {"Too many key fields: ", given, " given, at most ",
                 max_item_cnt, ".\n"});
    break;
  }
  return -1;
}

int find_field_bind(qelta_bind_t **found, qelta_bind_t **sorted_bind,
                    unsigned short bind_cnt, const char *field_name,
                    const char *label) {
  PRECONDITION(found != nullptr);
  PRECONDITION(field_name != nullptr);
  PRECONDITION(label != nullptr);
  *found = qelta_find_bind(sorted_bind, bind_cnt, field_name);
  if (*found == nullptr) {
    put_msg(68, {label, " field [", field_name, "] was not defined.\n"});
    return -1;
  }
  return 0;
}

int bind_func(func_t *func_tbl, unsigned short func_cnt,
              qelta_bind_t **input_sorted_bind, unsigned short input_bind_cnt,
              qelta_bind_t **output_sorted_bind,
              unsigned short output_bind_cnt) {
  PRECONDITION(func_tbl != nullptr);
  PRECONDITION(input_sorted_bind != nullptr);
  PRECONDITION(output_sorted_bind != nullptr);
  trace_start("bind_func");
  for (unsigned short i = 0; i < func_cnt; i++) {
    func_t &f = func_tbl[i];
    if (f.func_type != Count &&
        find_field_bind(&f.src_bind, input_sorted_bind, input_bind_cnt,
                        f.src_field, "Input") != 0)
      return trace_end_d("bind_func", -1);
    if (find_field_bind(&f.result_bind, output_sorted_bind, output_bind_cnt,
                        f.result_field_name, "Output") != 0)
      return trace_end_d("bind_func", -1);
  }
  return trace_end_d("bind_func", 0);
}

int check_key_results(const func_t *func_tbl, unsigned short func_cnt,
                      qelta_bind_t *const *output_key_bind,
                      unsigned short key_cnt) {
  PRECONDITION(func_tbl != nullptr);
  PRECONDITION(key_cnt == 0 || output_key_bind != nullptr);
  const std::unordered_set<const qelta_bind_t *> keys(
      output_key_bind, output_key_bind + key_cnt);
  for (unsigned short i = 0; i < func_cnt; i++)
    if (keys.contains(func_tbl[i].result_bind)) {
      put_msg(69, {"Output field [", func_tbl[i].result_bind->field_name,
                   "] cannot be both a key field and an aggregate result "
                   "field.\n"});
      return -1;
    }
  return 0;
}

} // namespace recagg
