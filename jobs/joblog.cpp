// joblog: prints a recovery log of the job runner as comma-separated text,
// one line per record under a header line, with each record's time as a
// local date and time and its action code as a word.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "log_record.h"
#include "util/alloc.h"
#include "util/inherit.h"
#include "util/msg.h"

namespace {

const char *const header =
    "#DATE,TIME,JOB NAME,STEP NAME,PARTITION,PID,ACTION,EXIT CODE,SIGNAL";

void record_error(int line, const char *name, const char *head,
                  unsigned line_no, const char *tail) {
  put_msg(line,
          {"File [", name, head, static_cast<unsigned int>(line_no), tail});
}

// Fills the date and time columns from a record's time field. A field
// that is not a number, or a number that the calendar cannot represent,
// is reported with the log's name and the line, and gives the UNKNOWN
// DATE text and an empty time column.
// Both buffers hold column_size bytes; date also holds the UNKNOWN DATE
// text.
constexpr std::size_t column_size = 12;
constexpr const char *unknown_date = "  UNKNOWN DATE   ";

void format_when(char *date, char *time_col, const char *field,
                 const char *name, unsigned line_no) {
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(field, &end, 10);
  struct tm tm_buf;
  const std::time_t when = static_cast<std::time_t>(value);
  if (end == field || *end != '\0' || errno == ERANGE ||
      localtime_r(&when, &tm_buf) == nullptr) {
    std::fputs("Could not convert UNIX date [", stderr);
    put_shown_value(field, stderr);
    std::fputs("] into an integer.\n", stderr);
    put_msg(120, {"That is line ", line_no, " of log file [", name, "].\n"});
    std::strcpy(date, unknown_date);
    time_col[0] = '\0';
    return;
  }
  // At most 11 characters each: a year beyond 9999 is cut.
  if (std::snprintf(date, column_size, "%04d/%02d/%02d", tm_buf.tm_year + 1900,
                    tm_buf.tm_mon + 1, tm_buf.tm_mday) < 0)
    date[0] = '\0';
  if (std::snprintf(time_col, column_size, "%02d:%02d:%02d", tm_buf.tm_hour,
                    tm_buf.tm_min, tm_buf.tm_sec) < 0)
    time_col[0] = '\0';
}

// Writes one column taken from the record. A field that holds a comma, a
// double quote or a line end is quoted as CSV readers expect: within
// double quotes, each inner quote doubled. Every other field is written as
// it stands, so a report of plain names is what it always was.
void put_column(const char *field) {
  if (std::strpbrk(field, ",\"\r\n") == nullptr) {
    std::fputs(field, stdout);
    return;
  }
  std::putchar('"');
  for (const char *c = field; *c != '\0'; ++c) {
    if (*c == '"')
      std::putchar('"');
    std::putchar(*c);
  }
  std::putchar('"');
}

const char *action_word(const char *field) {
  switch (field[0]) {
  case 'E':
    return "END";
  case 'S':
    return "START";
  default:
    return "UNKNOWN";
  }
}

} // namespace

int main(int argc, char **argv) try {
  if (own_inherited_state() != 0 || report_failed_new(278) != 0)
    return 10;
  const char *program = argc > 0 ? argv[0] : "joblog";
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s file\n", program);
    return 10;
  }
  const char *name = argv[1];
  if (std::strcmp(name, "-") != 0 &&
      std::freopen(name, "r", stdin) == nullptr) {
    const std::string msg =
        "Failed to open file [" + std::string(name).substr(0, 477) + "].";
    unix_error(msg.c_str(), "", 72);
    return 20;
  }
  std::puts(header);

  char line[log_record_size];
  char date[sizeof "  UNKNOWN DATE   "];
  char time_col[column_size];
  unsigned line_no = 0;
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    ++line_no;
    std::size_t len = std::strlen(line);
    if (len == 0) {
      record_error(84, name, "] has zero length record, ", line_no, ".\n");
      return 30;
    }
    if (line[len - 1] != '\n') {
      record_error(94, name, "] has record, ", line_no,
                   ", that is too long.\n");
      return 40;
    }
    line[--len] = '\0';
    char *field[log_field_cnt];
    if (!log_record_split(line, field)) {
      record_error(113, name, "] has record, ", line_no,
                   ", with incorrect number of fields.\n");
      return 50;
    }
    format_when(date, time_col, field[Log_time], name, line_no);
    std::printf("%s,%s,", date, time_col);
    for (const log_field column : {Log_job, Log_step, Log_partition, Log_pid}) {
      put_column(field[column]);
      std::putchar(',');
    }
    std::printf("%s,", action_word(field[Log_action]));
    put_column(field[Log_exit]);
    std::putchar(',');
    put_column(field[Log_signal]);
    std::putchar('\n');
  }
  if (std::ferror(stdin) || !std::feof(stdin)) {
    unix_error("fgets() failed", "", 162);
    return 60;
  }
  // The report is the program's output: a write that failed is a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    unix_error("write() failed on standard output", "", 170);
    return 70;
  }
  return 0;
} catch (const std::bad_alloc &) {
  // Reported where it failed: only the name of a log that cannot be
  // opened is held by operator new.
  return 20;
}
