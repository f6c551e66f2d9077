// Reading pipes without losing part of a packet, and telling the sockets
// that cannot be read whole.
#include "util/whole_read.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/msg.h"

size_t pipe_packet_max() {
  // Set on the first call only. If sysconf fails (-1), the value falls back to PIPE_BUF.
  static const size_t max = [] {
    const long page = sysconf(_SC_PAGESIZE);
    return std::max(static_cast<size_t>(PIPE_BUF),
                    page > 0 ? static_cast<size_t>(page) : size_t{0});
  }();
  return max;
}

read_kind fd_read_kind(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    return Read_any;
  // A FIFO is checked first. A getsockopt failure counts as Read_any, as an fstat failure does.
  if (S_ISFIFO(st.st_mode))
    return Read_packets;
  if (!S_ISSOCK(st.st_mode))
    return Read_any;
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
      type == SOCK_STREAM)
    return Read_any;
  return Read_messages;
}

void put_message_socket(int line, const std::string &subject) {
  put_msg(line, {subject,
                 " is a socket that sends messages (datagrams or sequenced "
                 "packets): a read shorter than a message would lose the "
                 "rest of it; send it through a pipe or a file.\n"});
}

ssize_t read_packets(int fd, char *dst, size_t len, packet_spare *spare) {
  if (spare->start == spare->end) {
    // With no spare, or a room of at least a packet, the read goes straight into dst.
    if (spare->bytes == nullptr || len >= pipe_packet_max())
      return read(fd, dst, len);
    const ssize_t n = read(fd, spare->bytes, pipe_packet_max());
    // 0 or -1 passes through with the spare still empty.
    if (n <= 0)
      return n;
    spare->start = 0;
    spare->end = static_cast<size_t>(n);
  }
  // A 2100-byte packet read into 1000-byte rooms comes out as 1000, 1000 and 100; only then is fd
  // read again.
  const size_t n = std::min(len, spare->end - spare->start);
  std::memcpy(dst, spare->bytes + spare->start, n);
  spare->start += n;
  return static_cast<ssize_t>(n);
}
