// What a program takes over from whoever started it, made its own before
// it opens anything: the standard descriptors, the signal dispositions and
// the soft limit on open files (see inherit.cpp for why each matters).
#pragma once

#include <sys/resource.h>

// Options of own_inherited_state.
enum : unsigned {
  // Ignore SIGPIPE too: a write to a FIFO whose reader went away fails
  // with EPIPE instead of killing the program.
  Inherit_ignore_sigpipe = 1,
};

// Called first thing in main: opens /dev/null on each closed descriptor of
// 0, 1 and 2 (0 write-only, 1 read-only, 2 read-write, so that reading 0 or
// writing 1 still fails with EBADF), sets SIGCHLD to its default and
// ignores SIGXFSZ (a write past the file-size limit fails with EFBIG), and
// SIGPIPE too with Inherit_ignore_sigpipe. 0, or -1 with errno set when
// /dev/null could not be opened on a closed descriptor (after a message
// when descriptor 2 is open).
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
