// Opening the partition tool's input and finding its partition field.
#include <cstdio>
#include <cstdlib>

#include "recpart.h"
#include "util/msg.h"

namespace recpart {

// Opens the named input with the -u and -t tags, then looks up the partition field among its
// binds. It returns 0 with *qelta and *key_field set, or -1 with both left null.
int open_input(rectool::run_files *files, qelta_t **qelta, char ***key_field,
               qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
               qelta_tag_t *input_qelta_tag_tbl,
               unsigned short input_qelta_tag_tbl_cnt, int thread_input_flag,
               const char *qelta_name, const char *partition_field_name) {
  static const char fn[] = "open_input";
  trace_start(fn);
  PRECONDITION(files != nullptr);
  PRECONDITION(qelta != nullptr);
  PRECONDITION(key_field != nullptr);
  PRECONDITION(qelta_name != nullptr);
  PRECONDITION(partition_field_name != nullptr);
  *qelta = nullptr;
  *key_field = nullptr;

  // The -u tags come first, so they are substituted before the -t tags.
  qelta_tag_t *tag_tbl = nullptr;
  unsigned short tag_cnt = 0;
  if (append_tag(&tag_tbl, &tag_cnt, input_qelta_tag_tbl,
                 input_qelta_tag_tbl_cnt) == -1 ||
      append_tag(&tag_tbl, &tag_cnt, qelta_tag_tbl, qelta_tag_tbl_cnt) == -1)
    return trace_end_d(fn, -1);

  // 4 I/O blocks, and 4 buffers with -r.
  qelta_t *input;
  const int rc = files->open_input(
      &input, qelta_name, tag_tbl, tag_cnt,
      {4, static_cast<unsigned short>(thread_input_flag ? 4 : 1)}, 138);
  // The merged table is freed right after the open, whether or not the open succeeded.
  free(tag_tbl);
  if (rc != 0)
    return trace_end_d(fn, -1);

  // *key_field gets the bind's value slot, not a copy of a value, so the caller reads the field's
  // current value through it.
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

} // namespace recpart
