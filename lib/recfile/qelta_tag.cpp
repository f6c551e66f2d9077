// Path tags: the table of tag texts and values that a program passes when
// it opens a record file, filled from -t options or merged from another
// table, and their substitution into the configured data file path.
#include "recfile/qelta_int.h"

#include "util/alloc.h"
#include "util/msg.h"
#include "util/strutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Tag counts are unsigned short.
constexpr unsigned long kMaxTagCnt = 65535;
// The longest data file path, and its work buffer with the NUL.
constexpr size_t kMaxPathLen = 4096;
constexpr size_t kPathBufSize = kMaxPathLen + 1;

} // namespace

bool qelta_tag_room(unsigned short tag_cnt, unsigned long add_cnt) {
  return add_cnt <= kMaxTagCnt - tag_cnt;
}

int cmd_line_parse_tag(qelta_tag_t **qelta_tag_tbl,
                       unsigned short *qelta_tag_tbl_cnt, char *tag_str) {
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(tag_str != nullptr);
  trace_start("cmd_line_parse_tag");
  // "%", any one character, "=" and the value (which may be empty).
  if (std::strlen(tag_str) < 3 || tag_str[0] != '%' || tag_str[2] != '=') {
    put_msg(47, {"tag [", tag_str, "] is not in correct format.\n"});
    return trace_end_d("cmd_line_parse_tag", -1);
  }
  if (!qelta_tag_room(*qelta_tag_tbl_cnt, 1)) {
    put_msg(53, {"tag [", tag_str, "] would pass the maximum of ", kMaxTagCnt,
                 " tags.\n"});
    return trace_end_d("cmd_line_parse_tag", -1);
  }
  // A command line may hold thousands of -t options: grow geometrically.
  if (!table_reserve(qelta_tag_tbl, *qelta_tag_tbl_cnt,
                     *qelta_tag_tbl_cnt + 1UL, 62))
    return trace_end_d("cmd_line_parse_tag", -1);
  qelta_tag_t *grown = *qelta_tag_tbl;
  tag_str[2] = '\0';
  grown[*qelta_tag_tbl_cnt].tag = tag_str;
  grown[*qelta_tag_tbl_cnt].value = tag_str + 3;
  ++*qelta_tag_tbl_cnt;
  return trace_end_d("cmd_line_parse_tag", 0);
}

int append_tag(qelta_tag_t **tag_tbl, unsigned short *tag_cnt,
               const qelta_tag_t *add_tbl, unsigned short add_cnt) {
  trace_start("append_tag");
  if (add_cnt == 0)
    return trace_end_d("append_tag", 0);
  if (!qelta_tag_room(*tag_cnt, add_cnt)) {
    put_msg(38, {"Adding ", add_cnt, " tags to a table of ",
                 static_cast<unsigned short>(*tag_cnt),
                 " would pass the maximum of ", kMaxTagCnt, " tags.\n"});
    return trace_end_d("append_tag", -1);
  }
  const unsigned long new_cnt = static_cast<unsigned long>(*tag_cnt) + add_cnt;
  if (!table_reserve(tag_tbl, *tag_cnt, new_cnt, 45))
    return trace_end_d("append_tag", -1);
  std::memcpy(*tag_tbl + *tag_cnt, add_tbl, add_cnt * sizeof(qelta_tag_t));
  *tag_cnt = static_cast<unsigned short>(new_cnt);
  return trace_end_d("append_tag", 0);
}

char *_qelta_sub_tags(const char *data_file_path, const qelta_tag_t *tag_tbl,
                      unsigned short tag_cnt) {
  PRECONDITION(data_file_path != nullptr);
  PRECONDITION(tag_cnt == 0 || tag_tbl != nullptr);
  trace_start("_qelta_sub_tags");
  size_t len = std::strlen(data_file_path);
  if (len > kMaxPathLen) {
    put_msg(44, {"file path [", data_file_path, "] exceeds maximum length ",
                 static_cast<unsigned long>(kPathBufSize), ".\n"});
    return trace_end_ptr("_qelta_sub_tags", (char *)nullptr);
  }
  char path[kPathBufSize];
  std::memcpy(path, data_file_path, len + 1);
  // Each tag in table order over the whole text: a value that an earlier
  // tag put in is searched by the later tags.
  for (unsigned short i = 0; i < tag_cnt; i++) {
    if (substitute_str(path, sizeof path, tag_tbl[i].tag, tag_tbl[i].value) ==
        -1)
      return trace_end_ptr("_qelta_sub_tags", (char *)nullptr);
  }
  char *result = strdup(path);
  if (result == nullptr)
    unix_error("strdup() failed", "", 64);
  return trace_end_ptr("_qelta_sub_tags", result);
}

char *qelta_data_path(const qelta_cfg_t *cfg, const qelta_tag_t *tag_tbl,
                      unsigned short tag_cnt) {
  PRECONDITION(cfg != nullptr);
  PRECONDITION(cfg->data_file_path != nullptr);
  return _qelta_sub_tags(cfg->data_file_path, tag_tbl, tag_cnt);
}
