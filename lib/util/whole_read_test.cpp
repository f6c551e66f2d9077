// Covers telling the descriptors that a short read would cut (pipes, and
// sockets that keep message boundaries) and reading a pipe whose writer
// sends packets into rooms smaller than a packet without losing a byte.
#include "util/whole_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(FdReadKind, PipesAndMessageSocketsAreToldApart) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(fd_read_kind(p[0]), Read_packets);
  close(p[0]);
  close(p[1]);
  const struct {
    int type;
    read_kind kind;
  } sockets[] = {{SOCK_STREAM, Read_any},
                 {SOCK_SEQPACKET, Read_messages},
                 {SOCK_DGRAM, Read_messages}};
  for (const auto &s : sockets) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, s.type, 0, sv), 0);
    EXPECT_EQ(fd_read_kind(sv[0]), s.kind) << "type " << s.type;
    close(sv[0]);
    close(sv[1]);
  }
  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fd_read_kind(fd), Read_any);
  close(fd);
}

// A writer in packet mode sends 2100-byte messages (and one longer than a
// page, which the pipe splits); the reader's rooms are smaller than a
// packet and end nowhere near one.
TEST(ReadPackets, SmallRoomsLoseNoPartOfAPacket) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_DIRECT), 0);
  std::string sent;
  for (int i = 0; sent.size() < 60000; i++)
    sent += std::to_string(i) + ',';
  std::thread writer([&] {
    for (size_t at = 0; at < sent.size();) {
      const size_t n = std::min(sent.size() - at, at == 0 ? size_t{9000}
                                                          : size_t{2100});
      if (write(p[1], sent.data() + at, n) != static_cast<ssize_t>(n))
        break;
      at += n;
    }
    close(p[1]);
  });
  packet_spare spare;
  spare.bytes = static_cast<char *>(std::malloc(pipe_packet_max()));
  std::string got;
  char room[1000];
  for (size_t turn = 0;; turn++) {
    const size_t len = 1 + turn * 37 % sizeof room;
    const ssize_t n = read_packets(p[0], room, len, &spare);
    ASSERT_GE(n, 0);
    if (n == 0)
      break;
    got.append(room, static_cast<size_t>(n));
  }
  writer.join();
  close(p[0]);
  std::free(spare.bytes);
  EXPECT_EQ(got, sent);
}

} // namespace
