// The runner's side of the recovery log: the lock, the read-back of this
// job's end records that decides which partitions a restart skips, and
// synchronous appends of start and end records, all done by one object
// (recovery_log_file); the specified functions are adapters over it.
#include "recovery_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_record.h"
#include "util/alloc.h"
#include "util/fileid.h"
#include "util/inherit.h"
#include "util/loadfile.h"
#include "util/msg.h"
#include "util/newfile.h"
#include "util/sorts.h"
#include "util/strutil.h"

namespace {

// Reports a damaged log line: "File [path] has ..., line<tail>".
void log_line_error(int line, const char *path, const char *head,
                    unsigned long line_no, const char *tail) {
  put_msg(line, {"File [", path, head, line_no, tail});
}

// A last line without a newline that no write of a log leaves: the file
// is some other text, and it stays as it is.
void report_not_a_log(const char *recovery_log, unsigned long line_no) {
  put_msg(113, {"File [", recovery_log,
                "] is not a recovery log: its last line, ", line_no,
                ", has no newline and is not the start of a record. It is "
                "left as it is.\n"});
}

// The table of completed records as it grows (util/alloc.h's table
// growth); it is never freed once handed over.
struct completed_table {
  completed_t *rows = nullptr;
  unsigned long cnt = 0;

  // false after unix_error (185) "realloc() failed".
  bool append(const completed_t &rec) {
    if (!table_reserve(&rows, cnt, cnt + 1, 185))
      return false;
    rows[cnt++] = rec;
    return true;
  }
  // Frees what a read-back that failed had gathered.
  void discard() {
    for (unsigned long i = 0; i < cnt; ++i)
      std::free(rows[i].step_name);
    std::free(rows);
    *this = {};
  }
};

void report_cannot_open(const char *recovery_log) {
  const std::string msg =
      "Cannot open log file [" + std::string(recovery_log).substr(0, 150) + "]";
  unix_error(msg.c_str(), "", 56);
}

void report_cannot_read(const char *recovery_log) {
  const std::string msg =
      "Failed to open file [" + std::string(recovery_log).substr(0, 477) + "].";
  unix_error(msg.c_str(), "", 90);
}

// The name as most messages show it.
std::string short_name(const std::string &name) { return name.substr(0, 150); }

// Formats one record into record; its length.
int format_log_record(char (&record)[log_record_size], const char *job_name,
                      const char *step_name, const char *slice_text, int pid,
                      char action_code, const char *exit_text,
                      const char *signal_text) {
  PRECONDITION(action_code == 'S' || action_code == 'E');
  const long now = static_cast<long>(std::time(nullptr));
  const int len = std::snprintf(
      record, sizeof record, LOG_RECORD_FORMAT, now, job_name ? job_name : "",
      step_name ? step_name : "", slice_text ? slice_text : "", pid,
      action_code, exit_text ? exit_text : "", signal_text ? signal_text : "");
  if (len < 0 || len >= static_cast<int>(sizeof record))
    programming_error("log record does not fit its buffer");
  return len;
}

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

recovery_log_file::recovery_log_file(const char *name)
    : name_(name != nullptr ? name : ""), named_(name != nullptr),
      records_fd_(name != nullptr ? -1 : 2) {}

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
  // The one descriptor that every step process inherits.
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
  const int fd = fd_above_std(
      open(name_.c_str(),
           O_WRONLY | O_APPEND | O_SYNC | O_CLOEXEC |
               (known ? O_NONBLOCK : O_CREAT),
           0664));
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

int recovery_log_file::release() {
  const int fd = records_fd_;
  if (fd == writer_fd_)
    writer_fd_ = -1;
  return fd;
}

// Whole records in one write call: on a log opened with O_SYNC, one disk
// flush for all of them. A write cut short (a size limit, a full disk) is
// carried on, so that the failure it stopped at is reported with its
// system error.
int recovery_log_file::append(const char *records, std::size_t len) const {
  PRECONDITION(records_fd_ >= 0);
  std::size_t written = 0;
  while (written < len) {
    const ssize_t n = write(records_fd_, records + written, len - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0)
      errno = EIO; // nothing written and no reason given
    unix_error("write() failed", "", 91);
    if (named_) {
      put_msg(93, {"That was the recovery log [", short_name(name_), "]: ",
                   static_cast<unsigned long>(written), " of ",
                   static_cast<unsigned long>(len), " bytes written.\n"});
      cut_torn_record(records, written);
    }
    return -1;
  }
  return 0;
}

// Cuts off the torn bytes that a failed write left at the end of the log
// (a regular file): the part of a record after the last whole one.
void recovery_log_file::cut_torn_record(const char *records,
                                        std::size_t written) const {
  const void *nl = memrchr(records, '\n', written);
  const std::size_t whole =
      nl != nullptr
          ? static_cast<std::size_t>(static_cast<const char *>(nl) - records) +
                1
          : 0;
  const std::size_t torn = written - whole;
  struct stat st;
  if (torn == 0 || fstat(writer_fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < static_cast<off_t>(torn))
    return;
  if (ftruncate(writer_fd_, st.st_size - static_cast<off_t>(torn)) != 0 ||
      fsync(writer_fd_) != 0) {
    const std::string msg = "ftruncate() failed on the recovery log [" +
                            short_name(name_) + "]";
    unix_error(msg.c_str(), "", 95);
    return;
  }
  put_msg(94, {"The ", static_cast<unsigned long>(torn),
               " bytes of a record cut short were cut off the end of the "
               "recovery log [",
               short_name(name_), "] again.\n"});
}

namespace {

// The log read from its start through pread, as a stdio stream: the
// stream neither moves the offset of the descriptor it reads (the locked
// one's is shared with every step process) nor closes it.
struct read_from_start {
  int fd;
  off_t at = 0; // the bytes handed to the stream so far
};

ssize_t read_at(void *cookie, char *buf, std::size_t size) {
  read_from_start *from = static_cast<read_from_start *>(cookie);
  ssize_t n;
  do
    n = pread(from->fd, buf, size, from->at);
  while (n < 0 && errno == EINTR);
  if (n > 0)
    from->at += n;
  return n;
}

// One read-back of the log: the stream, where it is, and the line in hand.
struct log_reader {
  log_reader(int fd, const char *log_path) : from{fd}, path(log_path) {
    log = fopencookie(&from, "r", {read_at, nullptr, nullptr, nullptr});
  }
  ~log_reader() {
    if (log != nullptr)
      std::fclose(log);
  }
  log_reader(const log_reader &) = delete;
  log_reader &operator=(const log_reader &) = delete;

  read_from_start from;
  FILE *log;
  const char *path;
  char line[log_record_size];
  unsigned long line_no = 0;
  std::size_t got = 0; // the bytes of the line in hand, NULs included
  // A torn end holds part of a record, not only NUL bytes.
  bool record_bytes = false;
};

// What reading the next line found.
enum class log_line {
  whole,    // a line ended by its newline
  end,      // no more lines
  failed,   // a read error (not reported)
  torn_end, // a last line without its newline that a write of records
            // that did not finish can have left
  refused,  // no record (reported)
};

// Reads the next line into r.line. A last line without its newline is
// the end of a torn write only when such a write can have left it; any
// other file is not a log, and a line too long is no record.
log_line next_log_line(log_reader &r) {
  const text_line_end how =
      read_text_line(r.line, sizeof r.line, r.log, &r.got);
  if (how == Text_line_eof)
    return log_line::end;
  ++r.line_no;
  if (how == Text_line_error || std::ferror(r.log))
    return log_line::failed;
  if (how != Text_line_long && how != Text_line_last)
    return log_line::whole;
  // A torn end may be longer than a record (a file system can leave a
  // block of NUL bytes after a crash): a line too long that runs to the
  // end of the file without a newline is one too.
  log_torn_record torn;
  for (std::size_t i = 0; i < r.got; ++i)
    torn.take(r.line[i]);
  if (how == Text_line_long) {
    int c;
    while ((c = std::getc(r.log)) != EOF && c != '\n') {
      ++r.got;
      torn.take(static_cast<char>(c));
    }
    if (std::ferror(r.log))
      return log_line::failed;
    if (c != EOF) {
      log_line_error(109, r.path, "] has record, ", r.line_no,
                     ", that is too long.\n");
      return log_line::refused;
    }
  }
  // A one-line file that is a number and nothing more (a year, a count)
  // is some other text: the first write of a log does not stop before the
  // end of its first field.
  if (!torn.ok() || (r.line_no == 1 && !torn.has_whole_field() &&
                     torn.has_record_bytes())) {
    report_not_a_log(r.path, r.line_no);
    return log_line::refused;
  }
  r.record_bytes = torn.has_record_bytes();
  return log_line::torn_end;
}

// Checks the form of the whole line in hand (with its newline) and
// splits it into its fields, without the newline. false after a
// message.
bool split_log_line(log_reader &r, char *(&field)[log_field_cnt]) {
  std::size_t len = std::strlen(r.line);
  if (len == 0) {
    log_line_error(99, r.path, "] has zero length record, ", r.line_no,
                   ".\n");
    return false;
  }
  if (len != r.got) {
    log_line_error(122, r.path, "] has record, ", r.line_no,
                   ", with a NUL byte in it.\n");
    return false;
  }
  r.line[--len] = '\0';
  // A line end written as "\r\n" (a copy through a tool that converts
  // line ends) would leave a carriage return in the signal field: no end
  // record would count, and every partition would run again.
  if (len > 0 && r.line[len - 1] == '\r') {
    log_line_error(116, r.path, "] has record, ", r.line_no,
                   ", that ends with a carriage return; lines must end "
                   "with a newline alone.\n");
    return false;
  }
  if (!log_record_split(r.line, field)) {
    log_line_error(134, r.path, "] has record, ", r.line_no,
                   ", with incorrect number of fields.\n");
    return false;
  }
  if (std::strcmp(field[Log_action], "S") != 0 &&
      std::strcmp(field[Log_action], "E") != 0) {
    log_line_error(154, r.path, "] has record, ", r.line_no,
                   ", with action code not S or E.\n");
    return false;
  }
  return true;
}

// The end record of a process of job_name that reached its program and
// was not ended by a signal, as an entry of the table of completed
// partitions: 1, with *rec set (its texts malloc'ed in one block); 0 for
// any other record; -1 after a message.
int completed_entry(const log_reader &r, char *const (&field)[log_field_cnt],
                    const char *job_name, completed_t *rec) {
  if (std::strcmp(field[Log_action], "E") != 0 ||
      std::strcmp(field[Log_job], job_name) != 0)
    return 0;
  char *end = nullptr;
  const long code = std::strtol(field[Log_exit], &end, 10);
  if (*field[Log_exit] == '\0' || *end != '\0' || code < 0 || code > 255) {
    log_line_error(173, r.path, "] has record, ", r.line_no,
                   ", with exit code not between 0 and 255.\n");
    return -1;
  }
  // A process ended by a signal, or one that never reached its program,
  // failed whatever its exit code says.
  if (*field[Log_signal] != '\0')
    return 0;
  // One copy holds both texts: the step name and, behind its NUL, the
  // partition text.
  const std::size_t step_len = std::strlen(field[Log_step]);
  const std::size_t part_len = std::strlen(field[Log_partition]);
  char *copy = static_cast<char *>(std::malloc(step_len + part_len + 2));
  if (copy == nullptr) {
    unix_error("malloc() failed", "", 123);
    return -1;
  }
  std::memcpy(copy, field[Log_step], step_len + 1);
  std::memcpy(copy + step_len + 1, field[Log_partition], part_len + 1);
  *rec = {copy, part_len == 0 ? nullptr : copy + step_len + 1,
          static_cast<int>(code)};
  return 1;
}

// Takes the whole line in hand into the table when it is an end record
// that counts. 0, or -1 after a message.
int take_log_line(log_reader &r, const char *job_name,
                  completed_table *table) {
  char *field[log_field_cnt];
  completed_t rec;
  int rc;
  if (!split_log_line(r, field) ||
      (rc = completed_entry(r, field, job_name, &rec)) < 0)
    return -1;
  if (rc > 0 && !table->append(rec)) {
    std::free(rec.step_name);
    return -1;
  }
  return 0;
}

// What becomes of the partition of a torn last record, line (its bytes
// as far as they got, NUL-terminated): it runs again unless an end record
// of job_name in table shows that it ended well. A record cut before the
// end of its partition field may be of any partition whose fields begin
// so; another job's is left to that job's runs. The words that end the
// report of the cut.
const char *torn_partition_fate(const char *line, const char *job_name,
                                const completed_table &table,
                                const ended_well_t &ended_well) {
  // The job, step and partition fields, after the time.
  constexpr int name_fields = Log_pid;
  std::string_view field[name_fields];
  bool whole[name_fields] = {};
  int got = 0;
  for (const char *at = line; got < name_fields; ++got) {
    const char *bar = std::strchr(at, '|');
    field[got] = bar != nullptr ? std::string_view(at, bar - at) : at;
    whole[got] = bar != nullptr;
    if (bar == nullptr) {
      ++got;
      break;
    }
    at = bar + 1;
  }
  const auto fits = [&](int i, const char *text) {
    return i >= got || (whole[i] ? field[i] == text
                                 : std::string_view(text).starts_with(field[i]));
  };
  static const char *const runs_again = ", and its partition runs again.\n";
  if (!fits(Log_job, job_name))
    return runs_again;
  for (unsigned long i = 0; i < table.cnt; ++i) {
    const completed_t &rec = table.rows[i];
    const bool counts = ended_well ? ended_well(rec.step_name, rec.exit_code)
                                   : rec.exit_code == 0;
    if (counts && fits(Log_step, rec.step_name) &&
        fits(Log_partition, rec.slice_text ? rec.slice_text : ""))
      return whole[Log_partition]
                 ? ", and its partition, which ended well before, does not "
                   "run again.\n"
                 : ", and its partition runs again unless it ended well "
                   "before.\n";
  }
  return runs_again;
}

} // namespace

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
  log_reader r(file_fd_, name_.c_str());
  if (r.log == nullptr) {
    report_cannot_read(name_.c_str());
    return trace_end_d("load_completed", -1);
  }
  completed_table table;
  int rc = 0;
  for (bool more = true; more && rc == 0;) {
    switch (next_log_line(r)) {
    case log_line::whole:
      rc = take_log_line(r, job_name, &table);
      break;
    case log_line::end:
      more = false;
      break;
    case log_line::failed:
      unix_error("fgets() failed", "", 208);
      rc = -1;
      break;
    case log_line::torn_end:
      // All of the file was read: where the reading ended is its size.
      rc = cut_torn_end(r.line_no, r.got, r.from.at,
                        r.record_bytes ? torn_partition_fate(r.line, job_name,
                                                             table, ended_well)
                                       : nullptr);
      more = false;
      break;
    case log_line::refused:
      rc = -1;
      break;
    }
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

// The log's last line, line_no, the got bytes before end (the log's size
// as read) without a newline that a write of records that did not finish
// (a full disk, a size limit, a crash) left, is reported and cut off
// through the writer, which is the file read. partition_fate ends the
// report of the start of a record; NULL: NUL bytes only. 0, or -1 after a
// message.
int recovery_log_file::cut_torn_end(unsigned long line_no, std::size_t got,
                                    off_t end, const char *partition_fate) {
  const writer opened = open_writer();
  struct stat st;
  if (opened == writer::other_file ||
      (opened == writer::open &&
       (fstat(writer_fd_, &st) != 0 || st.st_size != end))) {
    put_msg(119, {"File [", short_name(name_),
                  "] changed while it was read back (another file took its "
                  "name, or it grew): nothing is cut off it.\n"});
    return -1;
  }
  if (opened == writer::failed ||
      ftruncate(writer_fd_, end - static_cast<off_t>(got)) != 0 ||
      fsync(writer_fd_) != 0) {
    const std::string msg =
        "truncate() failed on the recovery log [" + short_name(name_) + "]";
    unix_error(msg.c_str(), "", 115);
    return -1;
  }
  if (partition_fate != nullptr)
    put_msg(112, {"File [", name_, "] ends with record ", line_no,
                  " cut short, ", static_cast<unsigned long>(got),
                  " bytes without a newline, left by a write that did not "
                  "finish: they are cut off",
                  partition_fate});
  else
    put_msg(114, {"File [", name_, "] ends with ",
                  static_cast<unsigned long>(got),
                  " NUL bytes without a newline, left by a write that did not "
                  "finish: they are cut off.\n"});
  return 0;
}

int open_log_file(const char *recovery_log) {
  recovery_log_file log(recovery_log);
  return log.open_appends() < 0 ? -1 : log.release();
}

int write_log_record_text(int fd, const char *job_name, const char *step_name,
                          const char *slice_text, int pid, char action_code,
                          const char *exit_text, const char *signal_text) {
  PRECONDITION(fd >= 0);
  char record[log_record_size];
  const int len = format_log_record(record, job_name, step_name, slice_text,
                                    pid, action_code, exit_text, signal_text);
  return recovery_log_file::over(fd).append(record,
                                            static_cast<std::size_t>(len));
}

void add_log_record(log_batch_t *batch, const char *job_name,
                    const char *step_name, const char *slice_text, int pid,
                    char action_code, const char *exit_text,
                    const char *signal_text) {
  PRECONDITION(batch != nullptr);
  char record[log_record_size];
  const int len = format_log_record(record, job_name, step_name, slice_text,
                                    pid, action_code, exit_text, signal_text);
  batch->records.append(record, static_cast<std::size_t>(len));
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
  return trace_end_d("write_log_record",
                     write_log_record_text(fd, job_name, step_name, slice_text,
                                           pid, action_code, exit_text,
                                           signal_text));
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
