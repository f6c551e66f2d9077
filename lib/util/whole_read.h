// Reading a descriptor without losing bytes. A pipe or FIFO whose writer
// sends packets (O_DIRECT on the writer's end, which its reader cannot
// see) drops whatever a read leaves of a packet, and a packet holds up to
// a page: a pipe is never asked for less than that, and what its reader
// has no room for waits in a spare. A socket that keeps message
// boundaries (any type but SOCK_STREAM) drops the rest of a message longer
// than the read, and nothing bounds a message: such a socket is refused.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// The most one packet of a pipe holds: a page, and never less than
// PIPE_BUF.
size_t pipe_packet_max();

enum read_kind {
  Read_any,      // a file, a stream socket, a device, or not known
  Read_packets,  // a pipe or FIFO
  Read_messages, // a socket that keeps message boundaries
};
// What fd is. A descriptor that cannot be told (fstat fails) is Read_any:
// the read that follows reports its fault.
read_kind fd_read_kind(int fd);

// Writes (line) subject " is a socket that sends messages (datagrams or
// sequenced packets): a read shorter than a message would lose the rest
// of it; send it through a pipe or a file.\n"
void put_message_socket(int line, const std::string &subject);

// The part of a pipe's packet that its reader had no room for.
struct packet_spare {
  char *bytes = nullptr; // pipe_packet_max() bytes (malloc'ed), or NULL
  size_t start = 0;      // [start, end) not handed out yet
  size_t end = 0;
};

// One read of fd into [dst, dst + len), len > 0, as read(2) gives it;
// with spare->bytes set (a pipe), fd is never asked for fewer than
// pipe_packet_max() bytes: a smaller room is filled from the spare. The
// count (0 at the end of the data), or -1 with errno set.
ssize_t read_packets(int fd, char *dst, size_t len, packet_spare *spare);
