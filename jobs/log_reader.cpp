// The recovery log's reader: whole lines checked as far as a restart
// needs them and this job's end records kept; a last line without its
// newline checked byte by byte against log_layout, and cut off when it is
// what a write that did not finish leaves.
#include "log_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "log_record.h"
#include "util/alloc.h"
#include "util/loadfile.h"
#include "util/msg.h"

bool completed_table::append(const completed_t &rec) {
  if (!table_reserve(&rows, cnt, cnt + 1, 185))
    return false;
  rows[cnt++] = rec;
  return true;
}

void completed_table::discard() {
  for (unsigned long i = 0; i < cnt; ++i)
    std::free(rows[i].step_name);
  std::free(rows);
  *this = {};
}

void report_cannot_read(const char *path) {
  const std::string msg =
      "Failed to open file [" + std::string(path).substr(0, 477) + "].";
  unix_error(msg.c_str(), "", 90);
}

namespace {

// Reports a damaged log line: "File [path] has ..., line<tail>".
void log_line_error(int line, const char *path, const char *head,
                    unsigned long line_no, const char *tail) {
  put_msg(line, {"File [", path, head, line_no, tail});
}

// A last line without a newline that no write of a log leaves: the file
// is some other text, and it stays as it is.
void report_not_a_log(const char *path, unsigned long line_no) {
  put_msg(113, {"File [", path, "] is not a recovery log: its last line, ",
                line_no,
                ", has no newline and is not the start of a record. It is "
                "left as it is.\n"});
}

// Whether the bytes of a last line can be what a write of records that
// did not finish left: the first bytes of a record as log_layout lays it
// out, then NUL bytes (blocks that a file system made but never wrote
// before a crash), either part possibly empty. Fed one byte at a time, as
// such a trace may be longer than any record.
class torn_record {
public:
  // Takes the next byte; false once the bytes can no longer be such a
  // trace (and from then on).
  bool take(char c) {
    if (ok_ && (nul_ || c == '\0'))
      ok_ = nul_ = c == '\0';
    else if (ok_)
      ok_ = c == '|' ? end_field() : take_field_byte(c);
    return ok_;
  }
  bool ok() const { return ok_; }
  // Whether any byte before the NULs was taken.
  bool has_record_bytes() const { return field_ > 0 || len_ > 0; }
  // Whether the first field (the time) was taken whole, its "|" included.
  bool has_whole_field() const { return field_ > 0; }

private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool end_field() {
    if (field_ + 1 == log_field_cnt || !field_whole())
      return false;
    ++field_;
    len_ = 0;
    return true;
  }
  bool field_whole() const {
    switch (log_layout[field_].bytes) {
    case log_bytes::number:
      return len_ > 0;
    case log_bytes::action:
      return len_ == 1;
    case log_bytes::code:
      return (action_ == 'E') == (len_ > 0);
    default:
      return true;
    }
  }
  bool take_field_byte(char c) {
    const log_field_layout &layout = log_layout[field_];
    if (++len_ > layout.max)
      return false;
    switch (layout.bytes) {
    case log_bytes::number:
      return digit(c);
    case log_bytes::text:
      return c != '\n';
    case log_bytes::action:
      action_ = c;
      return c == 'S' || c == 'E';
    case log_bytes::code:
      return action_ == 'E' && digit(c);
    case log_bytes::signal:
      // A signal number, or the word for a process that never ran.
      if (action_ != 'E')
        return false;
      if (len_ == 1)
        word_ = !digit(c);
      return word_ ? len_ <= std::strlen(log_noexec_signal) &&
                         c == log_noexec_signal[len_ - 1]
                   : digit(c);
    }
    return false;
  }

  int field_ = Log_time;
  std::size_t len_ = 0; // bytes of the field so far
  char action_ = 0;
  bool word_ = false; // the signal field holds a word
  bool nul_ = false;  // NUL bytes have begun
  bool ok_ = true;
};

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
struct log_lines {
  log_lines(int fd, const char *log_path) : from{fd}, path(log_path) {
    log = fopencookie(&from, "r", {read_at, nullptr, nullptr, nullptr});
  }
  ~log_lines() {
    if (log != nullptr)
      std::fclose(log);
  }
  log_lines(const log_lines &) = delete;
  log_lines &operator=(const log_lines &) = delete;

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
log_line next_log_line(log_lines &r) {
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
  torn_record torn;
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
bool split_log_line(log_lines &r, char *(&field)[log_field_cnt]) {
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
int completed_entry(const log_lines &r, char *const (&field)[log_field_cnt],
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
int take_log_line(log_lines &r, const char *job_name, completed_table *table) {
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

int read_log_back(int fd, const char *path, const char *job_name,
                  const ended_well_t &ended_well, completed_table *table,
                  log_torn_end *torn) {
  log_lines r(fd, path);
  if (r.log == nullptr) {
    report_cannot_read(path);
    return -1;
  }
  for (;;) {
    switch (next_log_line(r)) {
    case log_line::whole:
      if (take_log_line(r, job_name, table) < 0)
        return -1;
      break;
    case log_line::end:
      return 0;
    case log_line::failed:
      unix_error("fgets() failed", "", 208);
      return -1;
    case log_line::torn_end:
      // All of the file was read: where the reading ended is its size.
      *torn = {r.line_no, r.got, r.from.at,
               r.record_bytes ? torn_partition_fate(r.line, job_name, *table,
                                                    ended_well)
                              : nullptr};
      return 0;
    case log_line::refused:
      return -1;
    }
  }
}

// The cut goes through the writer, which is the file read, and only while
// that file is as large as it was read: bytes appended since belong to
// another writer.
int cut_torn_end(const char *path, const log_torn_end &torn, int writer_fd,
                 bool other_file) {
  const std::string shown = std::string(path).substr(0, 150);
  struct stat st;
  if (other_file || (writer_fd >= 0 && (fstat(writer_fd, &st) != 0 ||
                                        st.st_size != torn.size))) {
    put_msg(119, {"File [", shown,
                  "] changed while it was read back (another file took its "
                  "name, or it grew): nothing is cut off it.\n"});
    return -1;
  }
  if (writer_fd < 0 ||
      ftruncate(writer_fd, torn.size - static_cast<off_t>(torn.bytes)) != 0 ||
      fsync(writer_fd) != 0) {
    const std::string msg =
        "truncate() failed on the recovery log [" + shown + "]";
    unix_error(msg.c_str(), "", 115);
    return -1;
  }
  if (torn.fate != nullptr)
    put_msg(112, {"File [", path, "] ends with record ", torn.line_no,
                  " cut short, ", static_cast<unsigned long>(torn.bytes),
                  " bytes without a newline, left by a write that did not "
                  "finish: they are cut off",
                  torn.fate});
  else
    put_msg(114, {"File [", path, "] ends with ",
                  static_cast<unsigned long>(torn.bytes),
                  " NUL bytes without a newline, left by a write that did not "
                  "finish: they are cut off.\n"});
  return 0;
}
