// Opening the sort tool's record files, and keeping the output from being
// one of its own inputs.
//
// The output is opened before any input is read, but emptying it then
// would destroy an input that resolves to the same data file (the same
// logical name, or tags that produce the same path). So an output to be
// truncated is opened without truncation, every input is compared with it
// (same device and inode) as it is opened, and the output is emptied only
// once the last input is open and known to be another file.
#include "recsort.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "recfile/identity.h"
#include "util/alloc.h"
#include "util/msg.h"

namespace {

// A description that outlives every handle opened from it (handles point
// at its names); NULL after the report.
qelta_cfg_t *new_cfg(const char *qelta_name) {
  auto *cfg = new_zeroed_table<qelta_cfg_t>(1, 40);
  if (cfg == nullptr)
    return nullptr;
  if (qelta_cfg(cfg, qelta_name) != 0)
    return nullptr;
  return cfg;
}

} // namespace

int append_cmd_line_tags(qelta_tag_t **tag_tbl, unsigned short *tag_cnt,
                         const qelta_tag_t *add_tbl, unsigned short add_cnt,
                         const char *qelta_name) {
  if (static_cast<unsigned long>(*tag_cnt) + add_cnt > max_item_cnt) {
    put_msg(64, {"Too many path tags for qelta [", qelta_name,
                 "]: at most 65535 with the -t tags.\n"});
    return -1;
  }
  return append_tag(tag_tbl, tag_cnt, add_tbl, add_cnt);
}

int open_input(qelta_t **qelta, const char *qelta_name, qelta_tag_t *tag_tbl,
               unsigned short tag_cnt, unsigned short blocks_per_buffer_cnt,
               unsigned short buffer_cnt) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(qelta_name != nullptr);
  trace_start("open_input");
  *qelta = nullptr;
  const qelta_cfg_t *cfg = new_cfg(qelta_name);
  if (cfg == nullptr)
    return trace_end_d("open_input", -1);
  *qelta = qelta_read_open(cfg, nullptr, 0, tag_tbl, tag_cnt,
                           blocks_per_buffer_cnt, buffer_cnt);
  return trace_end_d("open_input", *qelta != nullptr ? 0 : -1);
}

// Opens the -o output (4 blocks, 3 buffers with -w), or the control file's
// output with its own settings and the -t tags after its own tags.
int open_output(qelta_t **qelta, const char *output_qelta_name,
                qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
                int thread_output_flag, output_t *output,
                output_identity_t *out_id) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(out_id != nullptr);
  trace_start("open_output");
  *qelta = nullptr;
  const char *name = output_qelta_name;
  qelta_tag_t *tag_tbl = qelta_tag_tbl;
  unsigned short tag_cnt = qelta_tag_tbl_cnt;
  unsigned short blocks_per_buffer_cnt = 4;
  unsigned short buffer_cnt = thread_output_flag ? 3 : 1;
  qelta_open_mode_t mode = Qelta_trunc;
  if (name == nullptr) {
    PRECONDITION(output != nullptr);
    PRECONDITION(output->qelta_name != nullptr);
    if (append_cmd_line_tags(&output->tag_tbl, &output->tag_cnt, qelta_tag_tbl,
                             qelta_tag_tbl_cnt, output->qelta_name) != 0)
      return trace_end_d("open_output", -1);
    name = output->qelta_name;
    tag_tbl = output->tag_tbl;
    tag_cnt = output->tag_cnt;
    blocks_per_buffer_cnt = output->blocks_per_buffer_cnt;
    buffer_cnt = output->buffer_cnt;
    mode = output->qelta_open_mode;
  }
  const qelta_cfg_t *cfg = new_cfg(name);
  if (cfg == nullptr)
    return trace_end_d("open_output", -1);
  // Appending writes exactly what truncating would once the file has been
  // emptied, which truncate_output does when the inputs allow it.
  qelta_t *opened =
      qelta_write_open(cfg, nullptr, 0, tag_tbl, tag_cnt, blocks_per_buffer_cnt,
                       buffer_cnt, Qelta_append);
  if (opened == nullptr)
    return trace_end_d("open_output", -1);
  if (qelta_handle_id(&out_id->file, opened, 131) != 0)
    return trace_end_d("open_output", -1);
  // Standard output is never truncated: the library does not open it.
  out_id->truncate_pending = mode == Qelta_trunc && out_id->file.regular &&
                             std::strcmp(opened->file_name, "-") != 0;
  *qelta = opened;
  return trace_end_d("open_output", 0);
}

// -1 after a message when the input's data file is the output's.
int check_input_not_output(const output_identity_t *out_id,
                           const qelta_t *input) {
  PRECONDITION(out_id != nullptr);
  PRECONDITION(input != nullptr);
  // Only a regular file can lose records to itself.
  if (!out_id->file.regular)
    return 0;
  qelta_file_id input_file;
  if (qelta_handle_id(&input_file, input, 167) != 0)
    return -1;
  if (qelta_overwrites(out_id->file, input_file)) {
    put_msg(172, {"Input qelta [", input->qelta_name, "] data file [",
                  input->file_name,
                  "] is the output data file: it would be lost.\n"});
    return -1;
  }
  return 0;
}

// Empties an output opened to be truncated, now that no input is it.
int truncate_output(output_identity_t *out_id, qelta_t *output) {
  PRECONDITION(out_id != nullptr);
  PRECONDITION(output != nullptr);
  if (out_id->truncate_pending) {
    if (ftruncate(output->fd, 0) != 0) {
      unix_error("ftruncate() failed", "", 190);
      return -1;
    }
    out_id->truncate_pending = false;
  }
  return 0;
}
