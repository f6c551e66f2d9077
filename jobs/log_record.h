// The recovery log's record, shared by the job runner (which writes and
// reads it back for restart) and the log report (which prints it).
//
// One line per process start or end, eight fields separated by "|":
//
//   time|job|step|partition|pid|action|exit|signal\n
//
//   time       seconds since the epoch, decimal
//   job, step  names from the control file, at most 50 bytes each
//   partition  the partition text, at most 50 bytes; empty without one
//   pid        the process id, decimal
//   action     "S" the process was started, "E" it was reaped
//   exit       E: the exit code (1 for a process ended by a signal);
//              S: empty
//   signal     E of a process ended by a signal: its number; E of a
//              process that never reached its program: "noexec";
//              otherwise empty
//
// Fields are neither quoted nor escaped, so the runner refuses names and
// partition texts that a record could not hold unchanged (log_text_fits).
// A record is formatted into, and read back from, a buffer of
// log_record_size bytes.
#pragma once

#include <cstring>

constexpr int log_record_size = 512;
constexpr int log_field_cnt = 8;
// Longest job name, step name or partition text that a record holds whole.
constexpr std::size_t log_text_max = 50;

#define LOG_RECORD_FORMAT "%ld|%.50s|%.50s|%.50s|%d|%c|%.8s|%.8s\n"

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

// Signal field of the end record of a process that failed before its
// program ran (a file it could not open, an exec that failed). Such a
// record, like one of a signal, never counts as success on restart.
constexpr const char *log_noexec_signal = "noexec";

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
