// The recovery log's record: the one description of its bytes, which the
// runner's writer formats (log_writer.h), its reader reads back and checks
// a torn end against (log_reader.h), and the log report prints.
//
// A record is one line of eight fields, each but the last ended by "|":
//
//   time|job|step|partition|pid|action|exit|signal\n
//
//   time       seconds since the epoch
//   job, step  names from the control file
//   partition  the partition text; empty without one
//   pid        the process id
//   action     "S" the process was started, "E" it was reaped
//   exit       E: the exit code (1 for a process ended by a signal)
//   signal     E of a process ended by a signal: its number; E of a
//              process that never reached its program: log_noexec_signal
//
// log_layout says which bytes each field holds and how many at most; the
// writer cuts a longer value to that many. Fields are neither quoted nor
// escaped, so the runner refuses names and partition texts that a record
// could not hold unchanged (log_text_fits).
#pragma once

#include <cstddef>
#include <cstring>

enum log_field {
  Log_time,
  Log_job,
  Log_step,
  Log_partition,
  Log_pid,
  Log_action,
  Log_exit,
  Log_signal
};
constexpr int log_field_cnt = 8;

// The bytes that a field may hold.
enum class log_bytes : unsigned char {
  number, // decimal digits, at least one
  text,   // any bytes but "|", a newline and NUL, or none
  action, // "S" or "E"
  code,   // E: decimal digits, at least one; S: none
  signal, // E: decimal digits, log_noexec_signal, or none; S: none
};

struct log_field_layout {
  log_bytes bytes;
  std::size_t max; // bytes at most
};

// Longest job name, step name or partition text that a record holds whole.
constexpr std::size_t log_text_max = 50;

constexpr log_field_layout log_layout[log_field_cnt] = {
    {log_bytes::number, 20},         {log_bytes::text, log_text_max},
    {log_bytes::text, log_text_max}, {log_bytes::text, log_text_max},
    {log_bytes::number, 10},         {log_bytes::action, 1},
    {log_bytes::code, 8},            {log_bytes::signal, 8},
};

// Signal field of the end record of a process that failed before its
// program ran (a file it could not open, an exec that failed). Such a
// record, like one of a signal, never counts as success on restart.
constexpr const char *log_noexec_signal = "noexec";

// The buffer that a record is formatted into and each line of a log is
// read into: a line that does not fit it with its newline is no record.
constexpr int log_record_size = 512;

constexpr std::size_t log_record_max() {
  std::size_t len = log_field_cnt; // the "|"s and the newline
  for (const log_field_layout &field : log_layout)
    len += field.max;
  return len;
}
static_assert(log_record_max() < log_record_size,
              "a record and its NUL fit log_record_size");

// True when text can stand in a name or partition field and be read back
// equal: at most log_text_max bytes, without "|" or a newline.
inline bool log_text_fits(const char *text) {
  const std::size_t len = std::strlen(text);
  return len <= log_text_max && std::strpbrk(text, "|\n") == nullptr;
}

// Splits a record whose newline has been dropped, in place, at its first
// seven "|": field[0..6] are the fields before them and field[7] the rest
// of the line (further "|" included). False when there are fewer than
// seven "|"; field[] is then partly filled.
inline bool log_record_split(char *line, char *field[log_field_cnt]) {
  field[0] = line;
  for (int i = 1; i < log_field_cnt; ++i) {
    char *bar = std::strchr(field[i - 1], '|');
    if (bar == nullptr)
      return false;
    *bar = '\0';
    field[i] = bar + 1;
  }
  return true;
}
