// Opening the sort tool's output, and keeping it from being one of the
// files the run reads.
//
// The output is opened before any input is read, but emptying it then
// would destroy an input that resolves to the same data file (the same
// logical name, or tags that produce the same path). So the output is
// opened through the run's files, which refuse it on the control file and
// the configuration read so far and open it without emptying it; every
// input is then refused (172) when it is the output's file as it is
// opened, and the output is emptied only once the last input is open and
// known to be another file.
#include "recsort.h"

#include "util/msg.h"

namespace recsort {

namespace {

// The lines of the refusal of the output on a file read before it, and of
// an input on the output's file.
constexpr int output_line = 131;
constexpr int input_line = 172;

} // namespace

int append_cmd_line_tags(qelta_tag_t **tag_tbl, unsigned short *tag_cnt,
                         const qelta_tag_t *add_tbl, unsigned short add_cnt,
                         const char *qelta_name) {
  if (!qelta_tag_room(*tag_cnt, add_cnt)) {
    put_msg(64, {"Too many path tags for qelta [", qelta_name,
                 "]: at most 65535 with the -t tags.\n"});
    return -1;
  }
  return append_tag(tag_tbl, tag_cnt, add_tbl, add_cnt);
}

int open_sort_input(rectool::run_files *files, qelta_t **qelta,
                    const sm_qelta_t *entry) {
  PRECONDITION(files != nullptr);
  PRECONDITION(entry != nullptr);
  return files->open_input(
      qelta, entry->qelta_name, entry->tag_tbl, entry->tag_cnt,
      {entry->blocks_per_buffer_cnt, entry->buffer_cnt}, input_line);
}

// Opens the -o output (4 blocks, 3 buffers with -w), or the control file's
// output with its own settings and the -t tags after its own tags, once it
// is known not to be the control file.
int open_output(qelta_t **qelta, const char *output_qelta_name,
                qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
                int thread_output_flag, output_t *output,
                const char *control_file, rectool::run_files *files) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(files != nullptr);
  trace_start("open_output");
  *qelta = nullptr;
  // An input opened later on the output's data file has a message of its
  // own; every other clash the standard one.
  files->set_reporter([](const qelta_file &earlier, const qelta_file &added,
                         int line) {
    if (earlier.output && !added.output && added.kind == nullptr &&
        added.qelta_name != nullptr)
      put_msg(line,
              {"Input qelta [", added.qelta_name, "] data file [", added.path,
               "] is the output data file: it would be lost.\n"});
    else
      qelta_file_set::put_clash(earlier, added, line);
  });
  const char *name = output_qelta_name;
  qelta_tag_t *tag_tbl = qelta_tag_tbl;
  unsigned short tag_cnt = qelta_tag_tbl_cnt;
  rectool::buffers buffers = rectool::tool_buffers(thread_output_flag);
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
    buffers = {output->blocks_per_buffer_cnt, output->buffer_cnt};
    mode = output->qelta_open_mode;
  }
  if (files->add_read_file("control file", control_file, output_line) != 0)
    return trace_end_d("open_output", -1);
  return trace_end_d("open_output",
                     files->open_output(qelta, name, tag_tbl, tag_cnt, buffers,
                                        mode, output_line));
}

} // namespace recsort
