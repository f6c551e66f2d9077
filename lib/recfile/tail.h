// The end of an existing data file, checked before records are appended
// to it: whether the first record appended would begin a record of its
// own and read back as written.
//
// A delimited plain file must end with its record separator (one that no
// escape character makes data): otherwise its last record was cut short,
// and the first record appended would run into it. A gzip file must end
// with whole members: a member cut short makes every record after it
// unreadable, the new member's too. A variable-length plain file has no
// mark at a record's end: its records are walked from the start, by their
// length bytes, one read of the whole file; it must end where a record
// ends, or every record appended would be read shifted, from inside the
// cut one.
#pragma once

#include <sys/types.h>

#include "recfile/qelta.h"

typedef enum qelta_tail {
  Qelta_tail_whole = 0,      // ends where a record or member ends, or empty
  Qelta_tail_cut_record,     // a delimited file whose last record is cut
  Qelta_tail_cut_member,     // a gzip file whose members do not end whole
  Qelta_tail_cut_var_record, // a variable-length plain file that ends
                             // inside a record
} qelta_tail_t;

// Examines the data file path of the record file that cfg describes
// (after its tags), open for reading on fd and size bytes long. A gzip
// file is read from the start of the last member that this library began
// (the whole file when there is none) to its end; a delimited plain file
// only at its last bytes; a variable-length plain file whole. 0 with *tail
// set, and with Qelta_tail_cut_var_record *cut_record the number of the
// record cut (from 1); or -1 after a failed read (errno set). Silent: the
// caller names the file.
int qelta_check_tail(qelta_tail_t *tail, unsigned long *cut_record, int fd,
                     off_t size, const qelta_cfg_t *cfg, const char *path);
