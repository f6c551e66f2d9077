// The runner's side of the recovery log: the object that owns its
// descriptors, takes the lock, checks the log's identity where the writer
// is opened and before each start, and drives the reader and the writer;
// the specified functions are adapters over it and the writer.
#include "recovery_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_record.h"
#include "log_writer.h"
#include "util/fileid.h"
#include "util/inherit.h"
#include "util/msg.h"
#include "util/newfile.h"
#include "util/sorts.h"
#include "util/strutil.h"

namespace {

void report_cannot_open(const char *recovery_log) {
  const std::string msg =
      "Cannot open log file [" + std::string(recovery_log).substr(0, 150) + "]";
  unix_error(msg.c_str(), "", 56);
}

// The name as most messages show it.
std::string short_name(const std::string &name) { return name.substr(0, 150); }

log_lock_t lock_end(log_lock_t result) {
  return static_cast<log_lock_t>(trace_end_d("lock_log_file", result));
}

log_lock_t report_not_regular(const char *recovery_log) {
  put_msg(58, {"Recovery log [", std::string(recovery_log).substr(0, 150),
               "] is not a regular file: a recovery log must be a regular "
               "file or a new one.\n"});
  return Log_lock_refused;
}

// Whether descriptor fd is the file st describes.
bool is_file(int fd, const struct stat &st) {
  struct stat fd_st;
  return fstat(fd, &fd_st) == 0 && same_inode(fd_st, st);
}

// Removes the log that a lock made at made (nothing when empty), whose
// descriptor is fd, when its name still leads to it: a file that has
// taken the name meanwhile is not this run's.
void remove_made(const std::string &made, int fd) {
  struct stat st;
  if (!made.empty() && stat(made.c_str(), &st) == 0 && is_file(fd, st))
    unlink(made.c_str());
}

} // namespace

int check_log_not_runner_output(const char *recovery_log) {
  // A log that is not a regular file is refused as such when it is locked.
  struct stat st;
  if (recovery_log == nullptr || stat(recovery_log, &st) != 0 ||
      !S_ISREG(st.st_mode))
    return 0;
  const bool on_stdout = is_file(STDOUT_FILENO, st);
  const bool on_stderr = is_file(STDERR_FILENO, st);
  if (!on_stdout && !on_stderr)
    return 0;
  // A message on the log would itself make it unreadable.
  FILE *out = !on_stderr ? stderr : !on_stdout ? stdout : nullptr;
  if (out == nullptr)
    return -1;
  const std::string name = std::string(recovery_log).substr(0, 150);
  fput_src_code("", 117, out);
  for (const msg_piece &piece :
       {msg_piece("Recovery log ["), msg_piece(name),
        msg_piece("] is the runner's own standard "),
        msg_piece(on_stdout ? "output" : "error"),
        msg_piece(": its lines would come between the records, and no "
                  "restart could read it back.\n")})
    piece.put(out);
  std::fflush(out);
  return -1;
}

recovery_log_file::recovery_log_file(const char *name, int records_fd)
    : name_(name != nullptr ? name : ""), named_(name != nullptr),
      records_fd_(name != nullptr ? -1 : records_fd) {
  PRECONDITION(name == nullptr || records_fd == STDERR_FILENO);
}

recovery_log_file::~recovery_log_file() {
  if (writer_fd_ >= 0)
    close(writer_fd_);
  if (file_fd_ >= 0)
    close(file_fd_);
}

log_lock_t recovery_log_file::lock() {
  PRECONDITION(file_fd_ < 0 && writer_fd_ < 0);
  trace_start("lock_log_file");
  if (!named_)
    return lock_end(Log_locked);
  const char *name = name_.c_str();
  // Only a regular file can be read back and appended to: a pipe or a
  // terminal (-l /dev/stdout) would be read for ever, a device or a
  // directory never holds the records. Told before anything opens it, and
  // again on what was opened, which cannot then block.
  struct stat st;
  if (stat(name, &st) == 0 && !S_ISREG(st.st_mode))
    return lock_end(report_not_regular(name));
  // A log that exists is opened as the read-back opens it, with the same
  // report when it cannot be; a missing one is made through this
  // descriptor, where the appends would make it.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    report_cannot_read(name);
    return lock_end(Log_lock_unreadable);
  }
  std::string made; // the log this run made, until it can write it
  if (fd < 0)
    fd = open_or_make(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0664, &made);
  fd = fd_above_std(fd);
  if (fd < 0) {
    report_cannot_open(name);
    return lock_end(Log_lock_refused);
  }
  // A run that cannot make its log leaves no file that every later run
  // would be refused: what it made goes, unless another runner has it.
  const auto refuse = [&](log_lock_t result) {
    remove_made(made, fd);
    close(fd);
    return lock_end(result);
  };
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return refuse(report_not_regular(name));
  int locked;
  do
    locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked < 0 && errno == EINTR);
  if (locked < 0) {
    if (errno == EWOULDBLOCK) {
      put_msg(60, {"Recovery log [", short_name(name_),
                   "] is locked: processes of an earlier run of this job are "
                   "still running, or another runner uses the log.\n"});
      close(fd);
      return lock_end(Log_lock_refused);
    }
    const std::string msg =
        "flock() failed on log file [" + short_name(name_) + "]";
    unix_error(msg.c_str(), "", 66);
    return refuse(Log_lock_refused);
  }
  // The one descriptor that every step process inherits: an flock belongs
  // to the open file, so each of them, and whatever it starts, keeps the
  // lock after the runner is gone. It is read-only, so that nothing a step
  // runs can write the log through it; records go through the writer.
  if (fcntl(fd, F_SETFD, 0) < 0) {
    unix_error("fcntl() failed on the log's lock", "", 71);
    return refuse(Log_lock_refused);
  }
  file_fd_ = fd;
  if (!made.empty() && !open_made_writer(st.st_mode & 07777)) {
    file_fd_ = -1;
    return refuse(Log_lock_refused);
  }
  debugf("lock on [%s] held by descriptor %d\n", name, fd);
  return lock_end(Log_locked);
}

// The writer of the log that lock has just made. The mode that the umask
// left it may not let even its owner write (umask 0277), and the writer is
// opened by name: the owner may write for as long as that open takes, and
// the file keeps the mode it was made with. false after a message.
bool recovery_log_file::open_made_writer(mode_t mode) {
  const bool lend = (mode & S_IWUSR) == 0;
  const auto report_chmod = [&] {
    const std::string msg =
        "fchmod() failed on the recovery log [" + short_name(name_) + "]";
    unix_error(msg.c_str(), "", 261);
  };
  if (lend && fchmod(file_fd_, mode | S_IWUSR) != 0) {
    report_chmod();
    return false;
  }
  const writer opened = open_writer();
  const int open_errno = errno;
  if (lend && fchmod(file_fd_, mode) != 0) {
    report_chmod();
    if (opened == writer::open) {
      close(writer_fd_);
      writer_fd_ = -1;
    }
    return false;
  }
  errno = open_errno;
  return writer_reported(opened);
}

// The writer is opened by name, and kept only when it is the file locked
// or read back (when there is one): that file is what a restart reads, and
// another that has taken its name since must get neither a cut nor a
// record. A name that now leads nowhere is no longer that file either;
// only a log that was neither locked nor read is created here. errno is
// the open's after writer::failed.
recovery_log_file::writer recovery_log_file::open_writer() {
  if (writer_fd_ >= 0)
    return writer::open;
  const bool known = file_fd_ >= 0;
  // A name that leads to a FIFO by now must not block the open.
  const int fd = open_log_writer(name_.c_str(), known ? O_NONBLOCK : O_CREAT);
  if (fd < 0)
    return known && errno == ENOENT ? writer::other_file : writer::failed;
  struct stat file_st;
  if (known && (fstat(file_fd_, &file_st) != 0 || !is_file(fd, file_st))) {
    close(fd);
    return writer::other_file;
  }
  writer_fd_ = fd;
  return writer::open;
}

// Says why the writer could not be opened: false after the message.
bool recovery_log_file::writer_reported(writer opened) const {
  switch (opened) {
  case writer::open:
    return true;
  case writer::other_file:
    put_msg(124, {"File [", short_name(name_),
                  "] is no longer the recovery log that was locked and read "
                  "back (another file took its name): no record is written "
                  "to it.\n"});
    return false;
  case writer::failed:
    report_cannot_open(name_.c_str());
    return false;
  }
  return false;
}

int recovery_log_file::open_appends() {
  trace_start("open_log_file");
  if (!named_)
    return trace_end_d("open_log_file", records_fd_);
  if (!writer_reported(open_writer()))
    return trace_end_d("open_log_file", -1);
  records_fd_ = writer_fd_;
  return trace_end_d("open_log_file", records_fd_);
}

bool recovery_log_file::still_named() {
  if (!named_ || file_fd_ < 0 || lost_)
    return !lost_;
  struct stat st;
  if (stat(name_.c_str(), &st) == 0 && is_file(file_fd_, st))
    return true;
  put_msg(260, {"Recovery log [", short_name(name_),
                "] is no longer the file that this run locked (it was "
                "removed or renamed, or another file took its name): no "
                "process starts any more, and the end records of those "
                "still running go to the file locked.\n"});
  lost_ = true;
  return false;
}

int recovery_log_file::append(const char *records, std::size_t len) const {
  return append_log_records(records_fd_, records, len,
                            named_ ? name_.c_str() : nullptr);
}

int recovery_log_file::read_back(completed_t **ret_completed,
                                 unsigned long *ret_completed_cnt,
                                 const char *job_name,
                                 const ended_well_t &ended_well) {
  PRECONDITION(ret_completed != nullptr);
  PRECONDITION(ret_completed_cnt != nullptr);
  PRECONDITION(job_name != nullptr);
  trace_start("load_completed");
  *ret_completed = nullptr;
  *ret_completed_cnt = 0;
  if (!named_)
    return trace_end_d("load_completed", 0);
  if (file_fd_ < 0) {
    // Without a lock: the file that the name leads to, when there is one.
    file_fd_ = fd_above_std(open(name_.c_str(), O_RDONLY | O_CLOEXEC));
    if (file_fd_ < 0 && errno == ENOENT)
      return trace_end_d("load_completed", 0);
    if (file_fd_ < 0) {
      report_cannot_read(name_.c_str());
      return trace_end_d("load_completed", -1);
    }
  }
  completed_table table;
  log_torn_end torn;
  int rc = read_log_back(file_fd_, name_.c_str(), job_name, ended_well,
                         &table, &torn);
  if (rc == 0 && torn.line_no != 0) {
    // The cut goes through the writer, the one place that checks that the
    // name still leads to the file read.
    const writer opened = open_writer();
    rc = cut_torn_end(name_.c_str(), torn,
                      opened == writer::open ? writer_fd_ : -1,
                      opened == writer::other_file);
  }
  if (rc < 0) {
    table.discard();
    return trace_end_d("load_completed", -1);
  }
  if (table.cnt > 1)
    std::qsort(table.rows, table.cnt, sizeof *table.rows, completed_cmp);
  *ret_completed = table.rows;
  *ret_completed_cnt = table.cnt;
  debugf("%lu completed records loaded\n", table.cnt);
  return trace_end_d("load_completed", 0);
}

int open_log_file(const char *recovery_log) {
  trace_start("open_log_file");
  if (recovery_log == nullptr)
    return trace_end_d("open_log_file", STDERR_FILENO);
  const int fd = open_log_writer(recovery_log, O_CREAT);
  if (fd < 0)
    report_cannot_open(recovery_log);
  return trace_end_d("open_log_file", fd);
}

void add_log_record(log_batch_t *batch, const char *job_name,
                    const char *step_name, const char *slice_text, int pid,
                    char action_code, const char *exit_text,
                    const char *signal_text) {
  PRECONDITION(batch != nullptr);
  char record[log_record_size];
  const std::size_t len =
      format_log_record(record, job_name, step_name, slice_text, pid,
                        action_code, exit_text, signal_text);
  batch->records.append(record, len);
}

int write_log_batch(log_batch_t *batch) {
  PRECONDITION(batch != nullptr);
  PRECONDITION(batch->log != nullptr);
  if (batch->records.empty())
    return 0;
  trace_start("write_log_batch");
  const int rc =
      batch->failed
          ? -1
          : batch->log->append(batch->records.data(), batch->records.size());
  if (rc < 0)
    batch->failed = true;
  batch->records.clear();
  return trace_end_d("write_log_batch", rc);
}

int write_log_record(int fd, const char *job_name, const char *step_name,
                     const char *slice_text, int pid, char action_code,
                     const int *exit_code, const int *signal) {
  trace_start("write_log_record");
  PRECONDITION(fd >= 0);
  // itoa's buffer is shared: each field keeps a copy of its own text.
  char exit_text[16] = "";
  char signal_text[16] = "";
  if (exit_code != nullptr) {
    const char *text = itoa(*exit_code);
    if (text != nullptr)
      std::snprintf(exit_text, sizeof exit_text, "%s", text);
  }
  if (signal != nullptr) {
    const char *text = itoa(*signal);
    if (text != nullptr)
      std::snprintf(signal_text, sizeof signal_text, "%s", text);
  }
  char record[log_record_size];
  const std::size_t len =
      format_log_record(record, job_name, step_name, slice_text, pid,
                        action_code, exit_text, signal_text);
  return trace_end_d("write_log_record",
                     append_log_records(fd, record, len, nullptr));
}

int load_completed(completed_t **ret_completed,
                   unsigned long *ret_completed_cnt, const char *recovery_log,
                   const char *exec_job_name) {
  return recovery_log_file(recovery_log)
      .read_back(ret_completed, ret_completed_cnt, exec_job_name);
}

int completed_cmp(const void *x, const void *y) {
  const completed_t *lhs = static_cast<const completed_t *>(x);
  const completed_t *rhs = static_cast<const completed_t *>(y);
  const int by_step = std::strcmp(lhs->step_name, rhs->step_name);
  if (by_step != 0)
    return by_step;
  if (lhs->slice_text == nullptr || rhs->slice_text == nullptr)
    return (lhs->slice_text != nullptr) - (rhs->slice_text != nullptr);
  return std::strcmp(lhs->slice_text, rhs->slice_text);
}

int completed_status(int *completed_successful_flag,
                     const completed_t *completed, unsigned long completed_cnt,
                     const char *slice_text, const char *step_name,
                     const unsigned char *successful_exit_code) {
  PRECONDITION(completed_successful_flag != nullptr);
  PRECONDITION(completed != nullptr);
  PRECONDITION(step_name != nullptr);
  PRECONDITION(successful_exit_code != nullptr);
  trace_start("completed_status");
  *completed_successful_flag = 0;
  // An empty partition text is logged as an empty field, which loads as
  // NULL: look it up the same way, or such a partition never matches.
  const completed_t key = {const_cast<char *>(step_name),
                           slice_text != nullptr && *slice_text != '\0'
                               ? const_cast<char *>(slice_text)
                               : nullptr,
                           0};
  const void *found =
      nubsearch(&key, completed, completed_cnt, sizeof key, completed_cmp);
  while (found != nullptr) {
    const completed_t *rec = static_cast<const completed_t *>(found);
    if (rec->exit_code < 0 || rec->exit_code > 255) {
      put_msg(65, {"Encountered exit code [", rec->exit_code,
                   "] not between 0 and ", 255, ".\n"});
      return trace_end_d("completed_status", -1);
    }
    if (successful_exit_code[rec->exit_code]) {
      *completed_successful_flag = 1;
      break;
    }
    found = nubsearch_next(found, completed, completed_cnt, sizeof key,
                           completed_cmp);
  }
  return trace_end_d("completed_status", 0);
}
