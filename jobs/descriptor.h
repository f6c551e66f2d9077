// Keeping the runner's own descriptors off 0, 1 and 2.
//
// A runner started with a standard descriptor closed would otherwise get
// that number for the recovery log or a step's output file: its resource
// lines would then land in the log, or a child's redirections would
// overwrite one another.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Returns fd itself when it is above 2 (or negative); otherwise a
// close-on-exec duplicate above 2, closing fd. -1 when no duplicate can
// be made (errno set, fd closed).
inline int fd_above_std(int fd) {
  if (fd < 0 || fd > 2)
    return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return moved;
}
