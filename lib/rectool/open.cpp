// Opening record files by logical name, and keeping every output off the
// files its run reads.
//
// What the run reads is registered as it becomes known: the control,
// filter and range files named on the command line, and with each record
// file its data file and its configuration (its field layout file and
// "qelta.cfg"). An output is checked against every file registered before
// it, whatever spelling, link, tag or redirection of standard output leads
// there, and every file read registered after it is checked against it: an
// output on a file the run reads would destroy that file before its first
// record is read.
#include "rectool/open.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recfile/tail.h"
#include "util/fileid.h"
#include "util/inherit.h"
#include "util/msg.h"

namespace rectool {

namespace {

bool is_std_stream(const char *path) { return std::strcmp(path, "-") == 0; }

// The opens of one output that a lock may find removed or replaced, one
// after another, before the run gives up.
constexpr int kMaxHoldTurns = 16;

// Whether an output would overwrite a file the run reads, or create the
// file it means to read: the same file, one that holds records or one not
// made yet.
bool would_lose(const file_id &output, const file_id &read) {
  return same_file(output, read) && (read.kind == file_id::New || read.regular);
}

// Removes the file that the run made at path and holds locked on fd, when
// it is empty and path still leads to it: a file put there since, or
// records written, are not this clean-up's.
void remove_if_empty(int fd, const char *path) {
  struct stat st, at;
  if (fstat(fd, &st) == 0 && st.st_size == 0 && lstat(path, &at) == 0 &&
      S_ISREG(at.st_mode) && same_inode(at, st))
    unlink(path);
}

} // namespace

run_files::~run_files() {
  if (!finished_) {
    cut_back_appends();
    remove_empty_made();
  }
  for (const held_output &o : outputs_)
    if (o.fd >= 0)
      close(o.fd);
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

// Standard input is one stream: the first file that reads it would take
// what a second needs. So one file of a run at most reads it, from
// descriptor 0 ("-") or through a path to the pipe, FIFO or socket that
// descriptor 0 is (/dev/stdin); a second is refused as it is registered,
// so that a tool that registers its files before it reads them refuses
// before it reads or empties anything.
bool run_files::is_stdin_stream(const file_id &id) {
  if (!stdin_looked_at_) {
    // Only a stream is read away: another open of a regular file or a
    // device that descriptor 0 is reads it from its own start.
    struct stat st;
    if (fstat(STDIN_FILENO, &st) == 0 &&
        (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
      stdin_stream_ = stat_file_id(st);
    stdin_looked_at_ = true;
  }
  return same_file(id, stdin_stream_);
}

void run_files::stdin_replaced() {
  struct stat st;
  if (stdin_looked_at_ && fstat(STDIN_FILENO, &st) == 0 &&
      same_file(stat_file_id(st), stdin_stream_))
    return;
  stdin_reader_ = no_reader;
  stdin_looked_at_ = false;
}

int run_files::check_stdin_free(const qelta_file &reader) const {
  if (stdin_reader_ == no_reader)
    return 0;
  put_msg(272, {"Standard input would be read as both the ",
                qelta_file_set::describe(files_.files()[stdin_reader_]),
                " and the ", qelta_file_set::describe(reader),
                ": the first read would take what the other needs.\n"});
  return -1;
}

int run_files::take_stdin(size_t index, bool descriptor_0) {
  const qelta_file &file = files_.files()[index];
  if (!descriptor_0 && !is_stdin_stream(file.id))
    return 0;
  if (check_stdin_free(file) != 0)
    return -1;
  stdin_reader_ = index;
  return 0;
}

int run_files::add_read_file(const char *kind, const char *path, int line) {
  return add_read({kind, path}, line);
}

int run_files::add_read(const read_file &f, int line) {
  PRECONDITION(f.kind != nullptr);
  if (f.path == nullptr)
    return 0;
  if (is_std_stream(f.path) && !f.by_name)
    return add_stream(f.kind, f.path, !f.unread, line);
  const size_t from = files_.files().size();
  qelta_file file{false, nullptr, f.path, path_file_id(f.path), nullptr};
  file.kind = f.kind;
  if (files_.add(std::move(file), line) != 0 || check_announced(from, line) != 0)
    return -1;
  return f.unread ? 0 : take_stdin(from, false);
}

int run_files::add_read_stream(const char *kind, const char *path, int line) {
  return add_stream(kind, path, true, line);
}

int run_files::add_stream(const char *kind, const char *path, bool takes_stdin,
                          int line) {
  PRECONDITION(kind != nullptr);
  PRECONDITION(path != nullptr);
  if (!fd_is_open(STDIN_FILENO))
    return 0; // a closed standard input is no file at all
  const size_t from = files_.files().size();
  if (files_.add_read_fd(kind, path, STDIN_FILENO, line) != 0 ||
      check_announced(from, line) != 0)
    return -1;
  return takes_stdin ? take_stdin(from, true) : 0;
}

int run_files::add_read_files(std::initializer_list<read_file> read_files,
                              int line) {
  for (const read_file &f : read_files)
    if (add_read(f, line) != 0)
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
  // Standard input once read (or closed) is refused before the open would
  // find it so; so is a path to its pipe, which the open of a gzip file
  // would read its header from (and the open of a FIFO whose writers are
  // gone would wait on).
  if (stdin_reader_ != no_reader) {
    char *path = qelta_data_path(&cfg, tag_tbl, tag_cnt);
    if (path == nullptr)
      return trace_end_d("open_input", -1);
    qelta_file reader{false, cfg.qelta_name, path, {}, nullptr};
    std::free(path);
    const bool std_stream = is_std_stream(reader.path.c_str());
    if (!std_stream)
      reader.id = path_file_id(reader.path.c_str());
    if ((std_stream || is_stdin_stream(reader.id)) &&
        check_stdin_free(reader) != 0)
      return trace_end_d("open_input", -1);
  }
  qelta_t *opened =
      qelta_read_open(&cfg, nullptr, 0, tag_tbl, tag_cnt,
                      buffers.blocks_per_buffer_cnt, buffers.buffer_cnt);
  if (opened == nullptr)
    return trace_end_d("open_input", -1);
  if (files_.add_input(opened, line) != 0 ||
      check_announced(files_.files().size() - 1, line) != 0 ||
      take_stdin(files_.files().size() - 1,
                 is_std_stream(opened->file_name)) != 0) {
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
  else if (fd_is_open(STDIN_FILENO))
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
    file->id = path_file_id(path);
  else if (fd_is_open(STDOUT_FILENO))
    return fd_file_id(&file->id, STDOUT_FILENO, line);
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
                               const char *label, int line, size_t *output) {
  PRECONDITION(path != nullptr);
  qelta_file file;
  if (output_path_file(&file, qelta_name, path, label, line) != 0 ||
      files_.add(std::move(file), line) != 0)
    return -1;
  outputs_.emplace_back();
  outputs_.back().file = files_.files().size() - 1;
  if (output != nullptr)
    *output = outputs_.size() - 1;
  return 0;
}

// Every output that is a regular file is locked against other runs from
// its open until the run has finished with it (an exclusive flock, taken
// without waiting, on a descriptor that the run keeps until it ends): a run
// that finds an output locked is refused before it changes anything, so
// that two runs never write one file at once. Standard output, pipes,
// terminals and devices are not locked: concurrent runs may share them.
// The file is created by an exclusive create (qelta_open_data_file), so
// the run knows whether it made the file.
int run_files::hold(held_output *o, const char *qelta_name,
                    const std::string &path,
                    const std::function<int(int fd)> &check_opened) {
  for (int turn = 0; turn < kMaxHoldTurns; turn++) {
    int fd;
    bool made;
    std::string made_path;
    if (qelta_open_data_file(&fd, &made, &made_path, path.c_str()) != 0)
      return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      unix_error("fstat() failed", "", 228);
      close(fd);
      return -1;
    }
    if (check_opened && check_opened(fd) != 0) {
      close(fd);
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      o->fd = fd;
      return 0;
    }
    int locked;
    do
      locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) {
        put_msg(221, {"Output qelta [", qelta_name, "] data file [", path,
                      "] is locked: another run is writing it.\n"});
      } else {
        unix_error("flock() failed", "", 222);
        put_msg(224, {"Output qelta [", qelta_name, "] data file [", path,
                      "] could not be locked against other runs.\n"});
      }
      // Not this run's to remove, even when it made it: another run that
      // holds the lock may be writing it.
      close(fd);
      return -1;
    }
    // Locked. Between the open and the lock another run may have removed
    // the file it had made (its run failed): then the name leads to
    // another file, or none, and this open is tried again.
    struct stat at;
    if (stat(path.c_str(), &at) == 0 && same_inode(at, st)) {
      o->fd = fd;
      o->locked = true;
      o->made = made;
      if (made)
        o->made_path = std::move(made_path);
      return 0;
    }
    close(fd);
  }
  put_msg(227, {"Output qelta [", qelta_name, "] data file [", path,
                "] was removed or replaced each time it was opened: other "
                "programs are making and removing it.\n"});
  return -1;
}

int run_files::hold_output(size_t number, int line) {
  PRECONDITION(number < outputs_.size());
  held_output &o = outputs_[number];
  PRECONDITION(o.fd < 0 && !o.locked);
  const qelta_file &file = files_.files()[o.file];
  if (is_std_stream(file.path.c_str()))
    return 0;
  PRECONDITION(file.qelta_name != nullptr);
  // Its path was checked; what was opened is checked now, before it is
  // locked, emptied or written.
  return hold(&o, file.qelta_name, file.path,
              [&](int fd) { return files_.identify_opened(o.file, fd, line); });
}

qelta_t *run_files::open_handle(held_output *o, const qelta_cfg_t *cfg,
                                const qelta_tag_t *tag_tbl,
                                unsigned short tag_cnt, buffers buffers,
                                qelta_open_mode_t mode,
                                const qelta_bind_t *bind,
                                unsigned short bind_cnt) {
  const qelta_file &file = files_.files()[o->file];
  // Standard output is opened by the library, and never emptied.
  if (is_std_stream(file.path.c_str()))
    return qelta_write_open(cfg, bind, bind_cnt, tag_tbl, tag_cnt,
                            buffers.blocks_per_buffer_cnt, buffers.buffer_cnt,
                            mode == Qelta_trunc ? Qelta_append : mode);
  PRECONDITION(o->fd >= 0);
  int fd = o->fd;
  if (o->locked) {
    // The run's descriptor keeps the lock after the handle is closed.
    fd = fcntl(o->fd, F_DUPFD_CLOEXEC, 0);
    if (fd == -1) {
      unix_error("fcntl() failed", "", 220);
      put_msg(229, {"Output qelta [", file.qelta_name, "] data file [",
                    file.path, "] could not be opened for its records.\n"});
      return nullptr;
    }
  } else {
    // A pipe's or a device's: one writer only, so that its reader sees
    // the end when the handle is closed.
    o->fd = -1;
  }
  return qelta_write_open_fd(cfg, bind, bind_cnt, tag_tbl, tag_cnt,
                             buffers.blocks_per_buffer_cnt, buffers.buffer_cnt,
                             mode, fd);
}

int run_files::open_held_output(qelta_t **qelta, size_t number,
                                const qelta_cfg_t *cfg,
                                const qelta_tag_t *tag_tbl,
                                unsigned short tag_cnt, buffers buffers,
                                int line, const qelta_bind_t *bind,
                                unsigned short bind_cnt) {
  PRECONDITION(qelta != nullptr);
  PRECONDITION(number < outputs_.size());
  PRECONDITION(cfg != nullptr);
  *qelta = nullptr;
  held_output &o = outputs_[number];
  if (o.locked && empty(o, line) != 0)
    return -1;
  *qelta = open_handle(&o, cfg, tag_tbl, tag_cnt, buffers, Qelta_trunc, bind,
                       bind_cnt);
  return *qelta != nullptr ? 0 : -1;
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

// For a tool that checks all its outputs first and opens them in later
// phases, or that opens its output only once every input is registered.
// A file read registered later that is not made yet is checked by its
// path: the output would create what the run means to read.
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
  // The output is registered by what the descriptor is once the file is
  // open and locked; a file this open made and that a later refusal
  // leaves empty is removed as the run ends.
  outputs_.emplace_back();
  held_output &o = outputs_.back();
  const size_t number = outputs_.size() - 1;
  if (is_std_stream(file.path.c_str())) {
    if (files_.add(std::move(file), line) != 0)
      return trace_end_d("open_output", -1);
  } else if (hold(&o, cfg.qelta_name, file.path) != 0) {
    return trace_end_d("open_output", -1);
  } else if (files_.add_output_fd(cfg.qelta_name, file.path.c_str(), o.fd,
                                  line) != 0) {
    return trace_end_d("open_output", -1);
  }
  o.file = files_.files().size() - 1;
  if (mode == Qelta_append && o.locked &&
      (check_append_tail(cfg, files_.files()[o.file], o.fd) != 0 ||
       remember_length(&o) != 0))
    return trace_end_d("open_output", -1);
  qelta_t *opened = open_handle(&o, &cfg, tag_tbl, tag_cnt, buffers, mode,
                                bind, bind_cnt);
  if (opened == nullptr)
    return trace_end_d("open_output", -1);
  if (mode == Qelta_trunc && o.locked)
    to_truncate_.push_back(number);
  *qelta = opened;
  return trace_end_d("open_output", 0);
}

namespace {

// The end of an output to append to could not be read: -1.
int put_unread_end(const qelta_cfg_t &cfg, const qelta_file &file) {
  put_msg(215, {"Could not read the end of output qelta [", cfg.qelta_name,
                "] data file [", file.path, "] to append to it.\n"});
  return -1;
}

} // namespace

// An output to be appended to is checked at its end (recfile/tail.h)
// before anything is written: a delimited plain file whose last record was
// cut short, a variable-length plain file that ends inside a record, or a
// gzip file whose members do not end whole would make the records
// appended unreadable or run them into the last one.
int run_files::check_append_tail(const qelta_cfg_t &cfg, const qelta_file &file,
                                 int held_fd) {
  struct stat st, held;
  if (fstat(held_fd, &held) != 0) {
    unix_error("fstat() failed", "", 213);
    return put_unread_end(cfg, file);
  }
  if (held.st_size == 0)
    return 0; // nothing there to run into
  // A file that cannot be read (write-only to this user, or no longer
  // there) is not appended to: its end would go unchecked.
  const int fd = open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) {
    unix_error("open() failed", "", 231);
    return put_unread_end(cfg, file);
  }
  qelta_tail_t tail = Qelta_tail_whole;
  unsigned long cut_record = 0;
  int rc = 0;
  if (fstat(fd, &st) != 0) {
    unix_error("fstat() failed", "", 213);
    rc = -1;
  } else if (!same_inode(st, held)) {
    // The name was moved to another file since it was locked.
    rc = -1;
  } else if (qelta_check_tail(&tail, &cut_record, fd, st.st_size, &cfg,
                              file.path.c_str()) != 0) {
    unix_error("read() failed", "", 214);
    rc = -1;
  }
  close(fd);
  if (rc != 0)
    return put_unread_end(cfg, file);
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
  case Qelta_tail_cut_var_record:
    put_msg(226, {"Output qelta [", cfg.qelta_name, "] data file [",
                  file.path, "] does not end where a record ends: record [",
                  cut_record,
                  "] is cut short, and the records appended would be read "
                  "from inside it.\n"});
    return -1;
  default:
    return 0;
  }
}

// The length an appended output had as it was opened: a run that fails
// after that, in any phase, cuts the file back to it as it ends (when its
// run_files goes), so that a failed run leaves the file as it was. A
// process killed while appending cannot cut back.
int run_files::remember_length(held_output *o) {
  struct stat st;
  if (fstat(o->fd, &st) != 0) {
    unix_error("fstat() failed", "", 219);
    return -1;
  }
  o->length = st.st_size;
  return 0;
}

void run_files::cut_back_appends() {
  for (const held_output &o : outputs_) {
    if (o.length < 0)
      continue;
    // A run that failed before it wrote anything has nothing to undo.
    struct stat st;
    if (fstat(o.fd, &st) == 0 && st.st_size <= o.length)
      continue;
    const qelta_file &appended = files_.files()[o.file];
    const unsigned long length = static_cast<unsigned long>(o.length);
    if (ftruncate(o.fd, o.length) != 0) {
      unix_error("ftruncate() failed", "", 217);
      put_msg(218, {"Output qelta [", appended.qelta_name, "] data file [",
                    appended.path, "] could not be cut back to [", length,
                    "] bytes: it holds records of this failed run.\n"});
      continue;
    }
    put_msg(216, {"Output qelta [", appended.qelta_name, "] data file [",
                  appended.path, "] was cut back to [", length,
                  "] bytes, its length before this failed run.\n"});
  }
}

// An output file that this run made and that a failed run leaves empty is
// removed while the run still holds its lock, and only when its name still
// leads to it, so that a run refused before its first record makes no
// file. Through a dangling symbolic link, the file made at the link's
// target is removed, and the link left as it was.
void run_files::remove_empty_made() {
  for (const held_output &o : outputs_)
    if (o.made && o.locked)
      remove_if_empty(o.fd, o.made_path.c_str());
}

int run_files::empty(const held_output &o, int line) const {
  if (ftruncate(o.fd, 0) == 0)
    return 0;
  unix_error("ftruncate() failed", "", line);
  const qelta_file &file = files_.files()[o.file];
  put_msg(230, {"Output qelta [", file.qelta_name, "] data file [", file.path,
                "] could not be emptied.\n"});
  return -1;
}

// An output to be truncated is opened without being emptied, and emptied
// here once every check of the run has passed (keys, fields, filters), so
// that a run that fails a check leaves an existing output as it was.
int run_files::truncate_outputs(int line) {
  for (size_t number : to_truncate_) {
    if (empty(outputs_[number], line) != 0)
      return -1;
  }
  to_truncate_.clear();
  return 0;
}

} // namespace rectool
