// The measurement of a regular expression's compilation, in a child
// process that the parent keeps for all the expressions it checks:
//
//   parent                                 child
//                                       <- ready {rss_kb}
//   request {cflags, length, stack},
//   then the pattern's bytes            ->
//                                          resets its peak size,
//   samples /proc/<pid>/status             compiles under a processor
//   every few milliseconds                 timer, frees the expression
//                                       <- done {peak_kb, rss_kb}
//
// The parent kills the child once its resident size has grown more than
// the bound above the size it started with; the child's own peak, read
// after compiling, catches a peak between two samples. Sizes are resident
// memory, not address space, so the bound holds under the sanitizers too,
// whose shadow memory takes terabytes of address space. Memory that the
// compiler freed and the child kept (the C library's heap, a sanitizer's
// quarantine) would serve the next expression unseen, so a child that has
// kept more than a little of it is replaced.
//
// The child dies of SIGPROF when its timer runs out, of SIGKILL when the
// parent kills it, and of a crash signal when the compiler crashes; the
// parent tells which by waiting for it. A parent that ends closes the
// socket, and the idle child, reading end of file, exits.
#include "util/regex_limit.h"

#include <algorithm>
#include <alloca.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// How often the parent samples the child's size while it compiles.
constexpr int sample_ms = 5;
// A child that neither answers nor uses up its processor time within this
// many times its time bound (it cannot run, or is stuck) is killed all the
// same.
constexpr long wall_factor = 15;
// The memory (kB) that the child may keep from the expressions it
// compiled before it is replaced: a sixteenth of the tools' bound.
constexpr long kept_max_kb = regex_max_compile_mb * 1024 / 16;
// Stack that the child leaves unused besides the depth the parent asks
// for, for the frames between the parent's measure and its own regcomp.
constexpr size_t stack_margin = 64 * 1024;

struct ready {
  long rss_kb; // < 0: the child cannot read its size
};

struct request {
  int cflags;
  long max_ms;        // the processor time it may take
  size_t length;      // of the pattern's bytes that follow
  size_t stack_extra; // how much deeper than at the fork the parent runs
};

struct done {
  long peak_kb; // peak resident size while compiling, above the size
                // before it; < 0 when the child cannot tell
  long rss_kb;  // resident size afterwards: what it kept
};

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool send_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool recv_all(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  while (size > 0) {
    const ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Waits up to timeout_ms for fd to become readable (or closed).
bool readable(int fd, long timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do
    n = poll(&p, 1, static_cast<int>(std::max(0L, timeout_ms)));
  while (n < 0 && errno == EINTR);
  return n > 0;
}

// The VmRSS and VmHWM values (kB) of an open /proc status file, read from
// its start into the stack; false when they cannot be read.
bool read_sizes(int fd, long *rss_kb, long *hwm_kb) {
  char buf[4096];
  size_t len = 0;
  for (;;) {
    const ssize_t n =
        pread(fd, buf + len, sizeof buf - 1 - len, static_cast<off_t>(len));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    len += static_cast<size_t>(n);
  }
  buf[len] = '\0';
  const std::string_view text(buf, len);
  auto value = [&text, &buf](std::string_view key, long *kb) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos)
      return false;
    *kb = std::strtol(buf + at + key.size(), nullptr, 10);
    return true;
  };
  return value("VmRSS:", rss_kb) && value("VmHWM:", hwm_kb);
}

// The resident size (kB) of process pid, or -1.
long resident_kb(pid_t pid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%ld/status", static_cast<long>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  long rss = -1, hwm = -1;
  if (!read_sizes(fd, &rss, &hwm))
    rss = -1;
  close(fd);
  return rss;
}

// The signals by which the child must die rather than run a handler that
// the parent installed (a sanitizer's or a fuzzer's, which would report a
// failure of the parent), and its timer's.
constexpr int default_signals[] = {SIGSEGV, SIGBUS,  SIGILL, SIGFPE,
                                   SIGABRT, SIGTRAP, SIGSYS, SIGPROF};

void set_timer(long ms) {
  itimerval t{};
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = ms % 1000 * 1000;
  setitimer(ITIMER_PROF, &t, nullptr);
}

// Compiles pattern below extra bytes of unused stack, so that the compiler
// runs at least as deep as the parent will run it: a pattern that
// exhausts the stack does so here first.
__attribute__((noinline)) void compile_below(const char *pattern,
                                             const request &rq) {
  volatile char *pad =
      static_cast<volatile char *>(alloca(rq.stack_extra + stack_margin));
  pad[0] = 0;
  regex_t re;
  set_timer(rq.max_ms);
  if (regcomp(&re, pattern, rq.cflags) == 0)
    regfree(&re);
  set_timer(0);
}

// The child: answers requests until the parent closes the socket.
[[noreturn]] void serve(int sock, pid_t parent) {
  // A parent killed while its child compiles takes the child with it: the
  // child's bounds are the parent's to enforce.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent)
    _exit(0);
  // Nothing the child might write is the parent's output, and it holds no
  // file of the parent's open (a pipe's reader waits for no child).
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  if (sock > 3)
    close_range(3, static_cast<unsigned>(sock) - 1, 0);
  close_range(static_cast<unsigned>(sock) + 1, ~0U, 0);
  for (int sig : default_signals)
    std::signal(sig, SIG_DFL);
  // A compiler that crashes leaves no core file in the user's directory.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  // Writing 5 here makes the peak resident size the current one.
  const int clear_refs = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  long rss = -1, hwm = -1;
  const ready r{read_sizes(status, &rss, &hwm) ? rss : -1};
  if (!send_all(sock, &r, sizeof r))
    _exit(0);

  std::vector<char> pattern;
  for (;;) {
    request rq;
    if (!recv_all(sock, &rq, sizeof rq))
      _exit(0);
    pattern.resize(rq.length + 1);
    if (!recv_all(sock, pattern.data(), rq.length))
      _exit(0);
    pattern[rq.length] = '\0';

    const bool reset = pwrite(clear_refs, "5", 1, 0) == 1;
    long base = -1;
    const bool known = read_sizes(status, &base, &hwm);
    compile_below(pattern.data(), rq);
    done d{-1, -1};
    if (read_sizes(status, &rss, &hwm)) {
      d.rss_kb = rss;
      if (known && reset)
        d.peak_kb = hwm - base;
    }
    if (!send_all(sock, &d, sizeof d))
      _exit(0);
  }
}

} // namespace

regex_cost_probe::~regex_cost_probe() { stop(); }

void regex_cost_probe::set_bound(unsigned long max_mb, unsigned long max_ms) {
  max_kb_ = static_cast<long>(max_mb) * 1024;
  max_ms_ = static_cast<long>(max_ms);
}

regex_cost_probe::result regex_cost_probe::check(const char *pattern,
                                                 int cflags) {
  if (const char *why =
          regex_repeat_refusal(pattern, (cflags & REG_EXTENDED) != 0))
    return refuse(why);
  return measure(pattern, cflags);
}

regex_cost_probe::result regex_cost_probe::start(char *frame) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    std::snprintf(reason_, sizeof reason_, "socketpair() failed");
    return Failed;
  }
  // With a standard stream closed the pair could take its number: the
  // program's later "-" would be the socket, and the child's /dev/null
  // would replace its end.
  for (int &fd : sv) {
    if (fd > 2)
      continue;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    close(fd);
    fd = moved;
    errno = err;
  }
  if (sv[0] < 0 || sv[1] < 0) {
    for (int fd : sv)
      if (fd >= 0)
        close(fd);
    std::snprintf(reason_, sizeof reason_, "fcntl() failed");
    return Failed;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(sv[0]);
    close(sv[1]);
    errno = err;
    std::snprintf(reason_, sizeof reason_, "fork() failed");
    return Failed;
  }
  if (pid == 0) {
    close(sv[0]);
    serve(sv[1], parent);
  }
  close(sv[1]);
  sock_ = sv[0];
  pid_ = pid;
  fork_frame_ = frame;
  ready r;
  if (!readable(sock_, wall_factor * max_ms_)) {
    stop();
    return too_slow();
  }
  if (!recv_all(sock_, &r, sizeof r))
    return ended();
  base_kb_ = r.rss_kb;
  return Within_bound;
}

regex_cost_probe::result regex_cost_probe::measure(const char *pattern,
                                                   int cflags) {
  char *frame = static_cast<char *>(__builtin_frame_address(0));
  if (pid_ < 0) {
    const result r = start(frame);
    if (r != Within_bound)
      return r;
  }
  const long deadline = now_ms() + wall_factor * max_ms_;
  const request rq{
      cflags, max_ms_, std::strlen(pattern),
      fork_frame_ > frame ? static_cast<size_t>(fork_frame_ - frame) : 0};
  if (!send_all(sock_, &rq, sizeof rq) || !send_all(sock_, pattern, rq.length))
    return ended();

  for (;;) {
    if (readable(sock_, sample_ms)) {
      done d;
      if (!recv_all(sock_, &d, sizeof d))
        return ended();
      const result r = d.peak_kb > max_kb_ ? too_large() : Within_bound;
      if (base_kb_ >= 0 && d.rss_kb - base_kb_ > kept_max_kb)
        stop(); // the next check starts a new child
      return r;
    }
    if (base_kb_ >= 0) {
      const long rss = resident_kb(pid_);
      if (rss >= 0 && rss - base_kb_ > max_kb_) {
        stop(); // killed as it grows; the next check starts a new child
        return too_large();
      }
    }
    if (now_ms() >= deadline) {
      stop();
      return too_slow();
    }
  }
}

// The child closed its end, which only its exit does: waits for it and
// tells why it ended.
regex_cost_probe::result regex_cost_probe::ended() {
  int status = 0;
  pid_t got;
  while ((got = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  const int err = errno;
  close(sock_);
  sock_ = -1;
  pid_ = -1;
  if (got < 0) {
    errno = err;
    std::snprintf(reason_, sizeof reason_, "waitpid() failed");
    return Failed;
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGPROF)
      return too_slow();
    if (sig == SIGKILL) // by the system, for its size
      return too_large();
    std::snprintf(reason_, sizeof reason_,
                  "compiling it crashes the compiler (signal %d)", sig);
  } else {
    std::snprintf(reason_, sizeof reason_,
                  "compiling it ends the compiling process (status %d)",
                  WEXITSTATUS(status));
  }
  return Refused;
}

regex_cost_probe::result regex_cost_probe::too_large() {
  char why[sizeof reason_];
  std::snprintf(why, sizeof why, "compiling it needs more than %ld MB",
                max_kb_ / 1024);
  return refuse(why);
}

regex_cost_probe::result regex_cost_probe::too_slow() {
  char why[sizeof reason_];
  if (max_ms_ % 1000 == 0)
    std::snprintf(why, sizeof why, "compiling it takes more than %ld s",
                  max_ms_ / 1000);
  else
    std::snprintf(why, sizeof why, "compiling it takes more than %ld ms",
                  max_ms_);
  return refuse(why);
}

regex_cost_probe::result regex_cost_probe::refuse(const char *why) {
  std::snprintf(reason_, sizeof reason_, "%s", why);
  return Refused;
}

void regex_cost_probe::stop() {
  if (pid_ < 0)
    return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  close(sock_);
  sock_ = -1;
  pid_ = -1;
}

regex_cost_probe &regex_shared_probe() {
  static regex_cost_probe probe;
  return probe;
}
