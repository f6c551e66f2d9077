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

// Whether the bytes of a last line without its newline can be what a
// write of records that did not finish left at the end of a log: the
// first bytes of a record as LOG_RECORD_FORMAT writes it, then NUL bytes
// (blocks that a file system made but never wrote before a crash), either
// part possibly empty. Fed one byte at a time, as a torn end may be longer
// than any record.
class log_torn_record {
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
  // Whether any byte before the NULs was taken: the trace holds part of a
  // record, not only NULs.
  bool has_record_bytes() const { return field_ > 0 || len_ > 0; }
  // Whether the first field (the time) was taken whole, its "|" included.
  bool has_whole_field() const { return field_ > 0; }

private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool end_field() {
    const bool whole = field_ == Log_time || field_ == Log_pid ? len_ > 0
                       : field_ == Log_action                  ? len_ == 1
                       : field_ == Log_exit ? (action_ == 'E') == (len_ > 0)
                                            : true;
    if (!whole || field_ == Log_signal)
      return false;
    ++field_;
    len_ = 0;
    return true;
  }
  bool take_field_byte(char c) {
    ++len_;
    switch (field_) {
    case Log_time:
      return digit(c) && len_ <= 20;
    case Log_pid:
      return digit(c) && len_ <= 10;
    case Log_action:
      action_ = c;
      return len_ == 1 && (c == 'S' || c == 'E');
    case Log_exit:
      return action_ == 'E' && digit(c) && len_ <= 8;
    case Log_signal:
      // A signal number, or the word for a process that never ran.
      if (action_ != 'E')
        return false;
      if (len_ == 1)
        word_ = !digit(c);
      return word_ ? len_ <= std::strlen(log_noexec_signal) &&
                         c == log_noexec_signal[len_ - 1]
                   : digit(c) && len_ <= 8;
    default: // job, step, partition
      return c != '\n' && len_ <= log_text_max;
    }
  }

  int field_ = Log_time;
  std::size_t len_ = 0; // bytes of the field so far
  char action_ = 0;
  bool word_ = false; // the signal field holds a word
  bool nul_ = false;  // NUL bytes have begun
  bool ok_ = true;
};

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
