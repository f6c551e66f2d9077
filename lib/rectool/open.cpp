// Opening record files by logical name, and keeping every output off the
// files its run reads.
#include "rectool/open.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recfile/tail.h"
#include "util/msg.h"

namespace rectool {

namespace {

bool is_std_stream(const char *path) { return std::strcmp(path, "-") == 0; }

// A standard stream that is closed is no file at all.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Whether an output would overwrite a file the run reads, or create the
// file it means to read: the same file, one that holds records or one not
// made yet.
bool would_lose(const qelta_file_id &output, const qelta_file_id &read) {
  return qelta_same_file(output, read) &&
         (read.kind == qelta_file_id::New || read.regular);
}

} // namespace

run_files::~run_files() {
  if (!finished_) {
    cut_back_appends();
    remove_empty_made();
  }
  for (const appended &a : appended_)
    close(a.fd);
}

void run_files::finish() { finished_ = true; }

int run_files::check_announced(size_t from, int line) const {
  const std::vector<qelta_file> &files = files_.files();
  for (size_t i = from; i < files.size(); i++) {
    if (files[i].output)
      continue;
    for (const qelta_file &output : announced_.files()) {
      if (would_lose(output.id, files[i].id))
        return announced_.report(output, files[i], line);
    }
  }
  return 0;
}

int run_files::add_read_file(const char *kind, const char *path, int line) {
  PRECONDITION(kind != nullptr);
  if (path == nullptr)
    return 0;
  if (is_std_stream(path))
    return add_read_stream(kind, path, line);
  const size_t from = files_.files().size();
  if (files_.add_read_path(kind, nullptr, path, line) != 0)
    return -1;
  return check_announced(from, line);
}

int run_files::add_read_stream(const char *kind, const char *path, int line) {
  PRECONDITION(kind != nullptr);
  PRECONDITION(path != nullptr);
  if (!is_open(STDIN_FILENO))
    return 0;
  const size_t from = files_.files().size();
  if (files_.add_read_fd(kind, path, STDIN_FILENO, line) != 0)
    return -1;
  return check_announced(from, line);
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
  const size_t from = files_.files().size();
  if (qelta_cfg(&cfg, qelta_name) != 0 ||
      files_.add_cfg_files(&cfg, line) != 0 || check_announced(from, line) != 0)
    return trace_end_d("open_input", -1);
  qelta_t *opened =
      qelta_read_open(&cfg, nullptr, 0, tag_tbl, tag_cnt,
                      buffers.blocks_per_buffer_cnt, buffers.buffer_cnt);
  if (opened == nullptr)
    return trace_end_d("open_input", -1);
  if (files_.add_input(opened, line) != 0 ||
      check_announced(files_.files().size() - 1, line) != 0) {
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
  const size_t from = files_.files().size();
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
  return rc != 0 ? rc : check_announced(from, line);
}

int run_files::add_configuration(const char *qelta_name, int line) {
  PRECONDITION(qelta_name != nullptr);
  const size_t from = files_.files().size();
  qelta_cfg_t cfg{};
  if (qelta_cfg(&cfg, qelta_name) != 0 || files_.add_cfg_files(&cfg, line) != 0)
    return -1;
  return check_announced(from, line);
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
  if (mode == Qelta_append && file.id.kind == qelta_file_id::Existing &&
      file.id.regular && check_append_tail(cfg, file) != 0)
    return trace_end_d("open_output", -1);
  // Appending to a file emptied later writes what truncating at once
  // would have written; an unknown mode is the library's to refuse.
  qelta_t *opened = qelta_write_open(
      &cfg, bind, bind_cnt, tag_tbl, tag_cnt, buffers.blocks_per_buffer_cnt,
      buffers.buffer_cnt, mode == Qelta_trunc ? Qelta_append : mode);
  if (opened == nullptr || files_.add_output(opened, line) != 0)
    return trace_end_d("open_output", -1);
  const size_t index = files_.files().size() - 1;
  const bool regular =
      !is_std_stream(opened->file_name) && files_.files()[index].id.regular;
  if (mode == Qelta_trunc && regular)
    to_truncate_.push_back(opened);
  if (file.id.kind == qelta_file_id::New && regular)
    made_.push_back(index);
  if (mode == Qelta_append && regular && remember_append(opened, index) != 0)
    return trace_end_d("open_output", -1);
  *qelta = opened;
  return trace_end_d("open_output", 0);
}

int run_files::check_append_tail(const qelta_cfg_t &cfg,
                                 const qelta_file &file) {
  // Without read access there is nothing to check: the open for writing
  // decides.
  const int fd = open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1)
    return 0;
  struct stat st;
  qelta_tail_t tail = Qelta_tail_whole;
  int rc = 0;
  if (fstat(fd, &st) != 0) {
    unix_error("fstat() failed", "", 213);
    rc = -1;
  } else if (S_ISREG(st.st_mode) &&
             qelta_check_tail(&tail, fd, st.st_size, &cfg,
                              file.path.c_str()) != 0) {
    unix_error("read() failed", "", 214);
    rc = -1;
  }
  close(fd);
  if (rc != 0) {
    put_msg(215, {"Could not read the end of output qelta [", cfg.qelta_name,
                  "] data file [", file.path, "] to append to it.\n"});
    return -1;
  }
  switch (tail) {
  case Qelta_tail_cut_record:
    put_msg(211, {"Output qelta [", cfg.qelta_name, "] data file [",
                  file.path,
                  "] does not end with its record separator: its last record "
                  "was cut short, and the first record appended would run "
                  "into it.\n"});
    return -1;
  case Qelta_tail_cut_member:
    put_msg(212, {"Output qelta [", cfg.qelta_name, "] data file [",
                  file.path,
                  "] does not end with a whole gzip member: the records "
                  "appended to it could not be read.\n"});
    return -1;
  default:
    return 0;
  }
}

int run_files::remember_append(const qelta_t *opened, size_t file) {
  struct stat st;
  if (fstat(opened->fd, &st) != 0) {
    unix_error("fstat() failed", "", 219);
    return -1;
  }
  const int fd = fcntl(opened->fd, F_DUPFD_CLOEXEC, 0);
  if (fd == -1) {
    unix_error("fcntl() failed", "", 220);
    return -1;
  }
  appended_.push_back({file, st.st_size, fd});
  return 0;
}

void run_files::cut_back_appends() {
  for (const appended &a : appended_) {
    // A run that failed before it wrote anything has nothing to undo.
    struct stat st;
    if (fstat(a.fd, &st) == 0 && st.st_size <= a.length)
      continue;
    const qelta_file &output = files_.files()[a.file];
    const unsigned long length = static_cast<unsigned long>(a.length);
    if (ftruncate(a.fd, a.length) != 0) {
      unix_error("ftruncate() failed", "", 217);
      put_msg(218, {"Output qelta [", output.qelta_name, "] data file [",
                    output.path, "] could not be cut back to [", length,
                    "] bytes: it holds records of this failed run.\n"});
      continue;
    }
    put_msg(216, {"Output qelta [", output.qelta_name, "] data file [",
                  output.path, "] was cut back to [", length,
                  "] bytes, its length before this failed run.\n"});
  }
}

void run_files::remove_empty_made() {
  for (size_t index : made_) {
    // Only the file this run made, still at its path and still empty: a
    // link put there since, or records written, are not this cleanup's.
    const qelta_file &made = files_.files()[index];
    struct stat st;
    if (lstat(made.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == made.id.dev && st.st_ino == made.id.ino && st.st_size == 0)
      unlink(made.path.c_str());
  }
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
