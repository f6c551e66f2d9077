// Opening record files by logical name, and keeping every output off the
// files its run reads.
#include "rectool/open.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "util/msg.h"

namespace rectool {

namespace {

bool is_std_stream(const char *path) { return std::strcmp(path, "-") == 0; }

// A standard stream that is closed is no file at all.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

} // namespace

int run_files::add_read_file(const char *kind, const char *path, int line) {
  PRECONDITION(kind != nullptr);
  if (path == nullptr)
    return 0;
  return is_std_stream(path) ? add_read_stream(kind, path, line)
                             : files_.add_read_path(kind, nullptr, path, line);
}

int run_files::add_read_stream(const char *kind, const char *path, int line) {
  PRECONDITION(kind != nullptr);
  PRECONDITION(path != nullptr);
  return is_open(STDIN_FILENO)
             ? files_.add_read_fd(kind, path, STDIN_FILENO, line)
             : 0;
}

int run_files::add_read_files(std::initializer_list<read_file> read_files,
                              int line) {
  for (const read_file &f : read_files)
    if (add_read_file(f.kind, f.path, line) != 0)
      return -1;
  return 0;
}

int run_files::open_input(qelta_t **qelta, const char *qelta_name,
                          const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                          buffers buffers, int line) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(qelta_name != nullptr);
  trace_start("open_input");
  *qelta = nullptr;
  // The handle keeps the strings that qelta_cfg allocated (never freed);
  // the record itself may go.
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0 || files_.add_cfg_files(&cfg, line) != 0)
    return trace_end_d("open_input", -1);
  qelta_t *opened =
      qelta_read_open(&cfg, nullptr, 0, tag_tbl, tag_cnt,
                      buffers.blocks_per_buffer_cnt, buffers.buffer_cnt);
  if (opened == nullptr)
    return trace_end_d("open_input", -1);
  if (files_.add_input(opened, line) != 0) {
    // Refused: the handle goes, but standard input stays open.
    if (!is_std_stream(opened->file_name))
      qelta_read_close(opened);
    return trace_end_d("open_input", -1);
  }
  *qelta = opened;
  return trace_end_d("open_input", 0);
}

int run_files::add_input(const char *qelta_name, const qelta_tag_t *tag_tbl,
                         unsigned short tag_cnt, int line) {
  PRECONDITION(qelta_name != nullptr);
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0 || files_.add_cfg_files(&cfg, line) != 0)
    return -1;
  char *path = qelta_data_path(&cfg, tag_tbl, tag_cnt);
  if (path == nullptr)
    return -1;
  int rc = 0;
  if (!is_std_stream(path))
    rc = files_.add_input_path(cfg.qelta_name, path, line);
  else if (is_open(STDIN_FILENO))
    rc = files_.add_input_fd(cfg.qelta_name, path, STDIN_FILENO, line);
  std::free(path);
  return rc;
}

int run_files::add_configuration(const char *qelta_name, int line) {
  PRECONDITION(qelta_name != nullptr);
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0)
    return -1;
  return files_.add_cfg_files(&cfg, line);
}

int run_files::output_path_file(qelta_file *file, const char *qelta_name,
                                const char *path, const char *label, int line) {
  *file = qelta_file{true, qelta_name, path, {}, label};
  if (!is_std_stream(path))
    file->id = qelta_path_id(path);
  else if (is_open(STDOUT_FILENO))
    return qelta_fd_id(&file->id, STDOUT_FILENO, line);
  return 0;
}

int run_files::check_output_path(const char *qelta_name, const char *path,
                                 const char *label, int line) {
  PRECONDITION(path != nullptr);
  qelta_file file;
  if (output_path_file(&file, qelta_name, path, label, line) != 0)
    return -1;
  return files_.check(file, line);
}

int run_files::add_output_path(const char *qelta_name, const char *path,
                               const char *label, int line) {
  PRECONDITION(path != nullptr);
  qelta_file file;
  if (output_path_file(&file, qelta_name, path, label, line) != 0)
    return -1;
  return files_.add(std::move(file), line);
}

int run_files::output_file(qelta_file *file, qelta_cfg_t *cfg,
                           const char *qelta_name, const qelta_tag_t *tag_tbl,
                           unsigned short tag_cnt, int line) {
  if (qelta_cfg(cfg, qelta_name) != 0 || files_.add_cfg_files(cfg, line) != 0)
    return -1;
  char *path = qelta_data_path(cfg, tag_tbl, tag_cnt);
  if (path == nullptr)
    return -1;
  const int rc = output_path_file(file, cfg->qelta_name, path, nullptr, line);
  std::free(path);
  return rc;
}

int run_files::announce_output(const char *qelta_name,
                               const qelta_tag_t *tag_tbl,
                               unsigned short tag_cnt, int line) {
  PRECONDITION(qelta_name != nullptr);
  qelta_file file;
  qelta_cfg_t cfg{};
  if (output_file(&file, &cfg, qelta_name, tag_tbl, tag_cnt, line) != 0 ||
      files_.check(file, line) != 0)
    return -1;
  return announced_.add(std::move(file), line);
}

int run_files::open_output(qelta_t **qelta, const char *qelta_name,
                           const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                           buffers buffers, qelta_open_mode_t mode, int line,
                           const qelta_bind_t *bind, unsigned short bind_cnt) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(qelta_name != nullptr);
  trace_start("open_output");
  *qelta = nullptr;
  // The handle keeps the strings that qelta_cfg allocated (never freed).
  qelta_file file;
  qelta_cfg_t cfg{};
  if (output_file(&file, &cfg, qelta_name, tag_tbl, tag_cnt, line) != 0 ||
      files_.check(file, line) != 0)
    return trace_end_d("open_output", -1);
  // Appending to a file emptied later writes what truncating at once
  // would have written; an unknown mode is the library's to refuse.
  qelta_t *opened = qelta_write_open(
      &cfg, bind, bind_cnt, tag_tbl, tag_cnt, buffers.blocks_per_buffer_cnt,
      buffers.buffer_cnt, mode == Qelta_trunc ? Qelta_append : mode);
  if (opened == nullptr || files_.add_output(opened, line) != 0)
    return trace_end_d("open_output", -1);
  if (mode == Qelta_trunc && !is_std_stream(opened->file_name) &&
      files_.files().back().id.regular)
    to_truncate_.push_back(opened);
  *qelta = opened;
  return trace_end_d("open_output", 0);
}

int run_files::truncate_outputs(int line) {
  for (const qelta_t *output : to_truncate_) {
    if (ftruncate(output->fd, 0) != 0) {
      unix_error("ftruncate() failed", "", line);
      return -1;
    }
  }
  to_truncate_.clear();
  return 0;
}

} // namespace rectool
