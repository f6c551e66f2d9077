// The bytes of an existing data file read for the checks of its end made
// before appending (recfile/tail.h): by pread, in chunks through a buffer
// of the reader's own, so that nothing of a handle is involved and the
// descriptor's offset stays where it was. The variable-length walk and the
// gzip member check both read through it.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Reads up to n bytes at offset into dst, until n are in or the file ends:
// the count, or -1 after a failed read (errno set).
long _qelta_read_at(int fd, unsigned char *dst, size_t n, off_t offset);

// The bytes of fd from offset from to offset end (a size taken before:
// a file that has grown since is read no further, one that has shrunk
// ends sooner). 64 KiB: allocate it, do not put it on the stack.
struct qelta_tail_reader {
  static constexpr size_t chunk = 64 * 1024;

  qelta_tail_reader(int file, off_t from, off_t to)
      : fd(file), offset(from), end(to) {}

  int fd;
  off_t offset; // of the first byte not yet in buf
  off_t end;
  bool failed = false; // a read failed (errno set)
  // buf[pos, len) are the bytes read and not yet taken.
  size_t pos = 0;
  size_t len = 0;
  unsigned char buf[chunk];

  // Bytes to take at buf + pos, read when none are left: false at the end
  // or after a failed read.
  bool fill();
  bool take(unsigned char *c) {
    if (!fill())
      return false;
    *c = buf[pos++];
    return true;
  }
  bool skip(size_t n) {
    unsigned char c;
    for (; n > 0; n--)
      if (!take(&c))
        return false;
    return true;
  }
  // Skips up to and including the next NUL.
  bool skip_string() {
    unsigned char c;
    do
      if (!take(&c))
        return false;
    while (c != '\0');
    return true;
  }
};
