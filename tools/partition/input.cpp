// Opening the partition tool's input and finding its partition field.
#include <cstdio>
#include <cstdlib>

#include "recpart.h"
#include "util/msg.h"

int open_input(qelta_t **qelta, char ***key_field, qelta_tag_t *qelta_tag_tbl,
               unsigned short qelta_tag_tbl_cnt,
               qelta_tag_t *input_qelta_tag_tbl,
               unsigned short input_qelta_tag_tbl_cnt, int thread_input_flag,
               const char *qelta_name, const char *partition_field_name) {
  static const char fn[] = "open_input";
  trace_start(fn);
  PRECONDITION(qelta != nullptr);
  PRECONDITION(key_field != nullptr);
  PRECONDITION(qelta_name != nullptr);
  PRECONDITION(partition_field_name != nullptr);
  *qelta = nullptr;
  *key_field = nullptr;

  // The handle keeps pointers to the description's strings, which
  // qelta_cfg allocates and nothing frees.
  static qelta_cfg_t cfg_storage;
  qelta_cfg_t *cfg = &cfg_storage;
  if (qelta_cfg(cfg, qelta_name) == -1)
    return trace_end_d(fn, -1);

  // The -u tags come first, so they are substituted before the -t tags.
  qelta_tag_t *tag_tbl = nullptr;
  unsigned short tag_cnt = 0;
  if (append_tag(&tag_tbl, &tag_cnt, input_qelta_tag_tbl,
                 input_qelta_tag_tbl_cnt) == -1 ||
      append_tag(&tag_tbl, &tag_cnt, qelta_tag_tbl, qelta_tag_tbl_cnt) == -1)
    return trace_end_d(fn, -1);

  qelta_t *input = qelta_read_open(cfg, nullptr, 0, tag_tbl, tag_cnt, 4,
                                   thread_input_flag ? 4 : 1);
  free(tag_tbl);
  if (input == nullptr)
    return trace_end_d(fn, -1);

  const qelta_bind_t *found =
      qelta_find_bind(input->sorted_bind, input->bind_cnt, partition_field_name);
  if (found == nullptr) {
    put_msg(71, {"partition field [", partition_field_name,
                 "] was not found in record layout.\n"});
    return trace_end_d(fn, -1);
  }
  *qelta = input;
  *key_field = found->field_buffer;
  return trace_end_d(fn, 0);
}
