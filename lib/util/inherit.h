// What a program takes over from whoever started it, made its own before
// it opens anything: the standard descriptors and the signal dispositions
// that decide whether a failure is one the program can report.
//
// A program started with descriptor 0, 1 or 2 closed (by a daemon, or a
// wrapper's ">&-") would get that number for the first file it opens: its
// data file would then be its standard output or error, and its messages
// would land in the data. A program started with SIGCHLD ignored cannot
// wait for its children, and one that writes past a file-size limit
// (ulimit -f) is killed by SIGXFSZ before it can say so or cut back what
// it appended. A program that holds many files may raise its soft limit
// on open files; the programs it starts get the one it was started with.
#pragma once

#include <sys/resource.h>

// Options of own_inherited_state.
enum : unsigned {
  // Ignore SIGPIPE too, for a program that writes to files others read
  // (a FIFO whose reader goes away): the write fails with EPIPE, which it
  // reports, instead of killing it.
  Inherit_ignore_sigpipe = 1,
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (0
// write-only and 1 read-only, so that using them as data streams still
// fails as on a closed descriptor; 2 for reading and writing), sets
// SIGCHLD to its default (so that children can be waited for) and ignores
// SIGXFSZ (so that a write past the file-size limit fails with EFBIG), and
// SIGPIPE too with Inherit_ignore_sigpipe. Called first thing in main.
// 0, or -1 when /dev/null could not be opened on a closed descriptor (a
// message is written when descriptor 2 is open; errno set).
int own_inherited_state(unsigned options = 0);

// In a child between fork and exec: gives back the default disposition of
// every signal own_inherited_state ignored, so that the program run
// behaves as it would when started from a shell. Async-signal-safe.
void restore_inherited_signals(void);

// Raises the soft limit on open files to needed, or as near as the hard
// limit lets it; never lowers it. The soft limit in force afterwards. The
// limit found before the first raise is kept for the program's children.
rlim_t raise_open_file_limit(rlim_t needed);

// In a child between fork and exec: gives back the soft open-file limit
// the program was started with, when raise_open_file_limit raised it, so
// that the program run gets the limit its caller set. Async-signal-safe.
void restore_open_file_limit(void);

// Whether fd is an open descriptor: false only when fcntl says it is not
// one (EBADF); a descriptor it cannot tell about counts as open.
bool fd_is_open(int fd);

// Returns fd itself when it is above 2 (or negative); otherwise a
// close-on-exec duplicate above 2, closing fd. -1 when no duplicate can be
// made (errno set, fd closed). For descriptors that must never be taken
// for a standard one, in a program that may run with those closed.
int fd_above_std(int fd);
