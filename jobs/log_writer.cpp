// The recovery log's writer: each record laid out field by field as
// log_layout says, and whole records appended in one write.
#include "log_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "util/inherit.h"
#include "util/msg.h"

int open_log_writer(const char *name, int flags) {
  return fd_above_std(
      open(name, O_WRONLY | O_APPEND | O_SYNC | O_CLOEXEC | flags, 0664));
}

namespace {

// A number's decimal text in buf.
template <std::size_t N>
std::string_view decimal(char (&buf)[N], long value) {
  return {buf, static_cast<std::size_t>(
                   std::to_chars(buf, buf + N, value).ptr - buf)};
}

// As far as the layout's most: the first max bytes, or the text up to its
// NUL when that comes first.
std::string_view field_text(const char *text, std::size_t max) {
  return text != nullptr ? std::string_view(text, strnlen(text, max)) : "";
}

} // namespace

std::size_t format_log_record(char (&record)[log_record_size],
                              const char *job_name, const char *step_name,
                              const char *slice_text, int pid,
                              char action_code, const char *exit_text,
                              const char *signal_text) {
  PRECONDITION(action_code == 'S' || action_code == 'E');
  char time_buf[24], pid_buf[12];
  const std::string_view value[log_field_cnt] = {
      decimal(time_buf, static_cast<long>(std::time(nullptr))),
      field_text(job_name, log_layout[Log_job].max),
      field_text(step_name, log_layout[Log_step].max),
      field_text(slice_text, log_layout[Log_partition].max),
      decimal(pid_buf, pid),
      std::string_view(&action_code, 1),
      field_text(exit_text, log_layout[Log_exit].max),
      field_text(signal_text, log_layout[Log_signal].max),
  };
  char *at = record;
  for (int i = 0; i < log_field_cnt; ++i) {
    at = std::copy_n(value[i].data(),
                     std::min(value[i].size(), log_layout[i].max), at);
    *at++ = i + 1 < log_field_cnt ? '|' : '\n';
  }
  *at = '\0';
  return static_cast<std::size_t>(at - record);
}

namespace {

// Cuts off the torn bytes that a failed write of records left at the end
// of the log open on fd (a regular file): the part of a record after the
// last whole one among the written bytes.
void cut_torn_record(int fd, const std::string &shown, const char *records,
                     std::size_t written) {
  const std::string_view done(records, written);
  const std::size_t nl = done.rfind('\n');
  const std::size_t torn = written - (nl == done.npos ? 0 : nl + 1);
  struct stat st;
  if (torn == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < static_cast<off_t>(torn))
    return;
  if (ftruncate(fd, st.st_size - static_cast<off_t>(torn)) != 0 ||
      fsync(fd) != 0) {
    const std::string msg =
        "ftruncate() failed on the recovery log [" + shown + "]";
    unix_error(msg.c_str(), "", 95);
    return;
  }
  put_msg(94, {"The ", static_cast<unsigned long>(torn),
               " bytes of a record cut short were cut off the end of the "
               "recovery log [",
               shown, "] again.\n"});
}

} // namespace

// One write call for all the records: on a log opened with O_SYNC, one
// disk flush. A write cut short (a size limit, a full disk) is carried on,
// so that the failure it stopped at is reported with its system error.
int append_log_records(int fd, const char *records, std::size_t len,
                       const char *log_name) {
  PRECONDITION(fd >= 0);
  std::size_t written = 0;
  while (written < len) {
    const ssize_t n = write(fd, records + written, len - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0)
      errno = EIO; // nothing written and no reason given
    unix_error("write() failed", "", 91);
    if (log_name != nullptr) {
      const std::string shown = std::string(log_name).substr(0, 150);
      put_msg(93, {"That was the recovery log [", shown, "]: ",
                   static_cast<unsigned long>(written), " of ",
                   static_cast<unsigned long>(len), " bytes written.\n"});
      cut_torn_record(fd, shown, records, written);
    }
    return -1;
  }
  return 0;
}
