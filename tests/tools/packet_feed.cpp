// packet_feed KIND SIZE FILE PROGRAM [ARG...]: runs PROGRAM with FILE's
// bytes on its standard input in messages of SIZE bytes (the last one
// shorter), sent through a pipe in packet mode (KIND "pipe") or a Unix
// socket pair of type SOCK_SEQPACKET ("seqpacket") or SOCK_DGRAM
// ("dgram"), and exits with PROGRAM's exit code (128 and the signal when
// a signal ended it). What the program leaves unread is dropped: the
// feeder stops writing once its reader has gone.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: packet_feed pipe|seqpacket|dgram SIZE FILE PROGRAM "
               "[ARG...]\n");
  return 2;
}

int fail(const char *what) {
  std::fprintf(stderr, "packet_feed: %s: %s\n", what, std::strerror(errno));
  return 2;
}

bool read_file(const char *path, std::string *bytes) {
  const int fd = open(path, O_RDONLY);
  if (fd == -1)
    return false;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    bytes->append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

// Makes the channel: ends[0] the program's standard input, ends[1] the
// feeder's.
bool make_channel(const std::string &kind, int ends[2]) {
  if (kind == "pipe")
    return pipe2(ends, O_DIRECT | O_CLOEXEC) == 0;
  const int type = kind == "seqpacket" ? SOCK_SEQPACKET : SOCK_DGRAM;
  return socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) == 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5)
    return usage();
  const std::string kind = argv[1];
  if (kind != "pipe" && kind != "seqpacket" && kind != "dgram")
    return usage();
  const long size = std::strtol(argv[2], nullptr, 10);
  if (size <= 0)
    return usage();
  std::string bytes;
  if (!read_file(argv[3], &bytes))
    return fail(argv[3]);
  int ends[2];
  if (!make_channel(kind, ends))
    return fail("channel");
  std::signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid == -1)
    return fail("fork");
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    if (dup2(ends[0], STDIN_FILENO) == -1)
      _exit(126);
    execvp(argv[4], argv + 4);
    std::fprintf(stderr, "packet_feed: %s: %s\n", argv[4],
                 std::strerror(errno));
    _exit(127);
  }
  close(ends[0]);
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(bytes.size() - at, static_cast<size_t>(size));
    const ssize_t sent = write(ends[1], bytes.data() + at, n);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0)
      break; // the reader has gone
    at += static_cast<size_t>(sent);
  }
  close(ends[1]);
  int status;
  while (waitpid(pid, &status, 0) == -1)
    if (errno != EINTR)
      return fail("waitpid");
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
