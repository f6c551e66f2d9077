// Writing the recovery log: records formatted as log_record.h lays them
// out, appended whole to a descriptor that the caller owns.
#pragma once

#include <cstddef>

#include "log_record.h"

// Opens the log that name leads to for appends: write-only, O_APPEND and
// O_SYNC, close-on-exec, above descriptor 2; flags adds O_CREAT (mode 0664
// less the umask) or O_NONBLOCK. The descriptor, or -1 with errno set
// (nothing reported).
int open_log_writer(const char *name, int flags);

// Formats one record, stamped with the current time, into record; its
// length. A NULL text is an empty field.
std::size_t format_log_record(char (&record)[log_record_size],
                              const char *job_name, const char *step_name,
                              const char *slice_text, int pid,
                              char action_code, const char *exit_text,
                              const char *signal_text);

// Appends len bytes of whole records to fd in a single write (a write cut
// short is carried on until they are whole). 0, or -1 after a message
// naming the system error; for a named log (log_name not NULL) the message
// names the log too, and the part of a record that the failed write left
// at its end is cut off again.
int append_log_records(int fd, const char *records, std::size_t len,
                       const char *log_name);
