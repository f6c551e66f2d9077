// The measurement of a regular expression's compilation, in a child
// process that the parent starts at the first expression and keeps for
// all the next ones it checks (a control file of a thousand expressions
// costs one fork).
//
// Memory decides: every shape that grows is refused at the memory bound,
// and how much memory a compilation needs does not change with how busy
// the machine is. Processor time is only a backstop for shapes that churn
// without growing. It counts the compiler's own (user) time, not the
// system's page faults, which grow with the machine's load, and it lies
// far enough above the time that growing shapes take to reach the memory
// bound (up to 7 s in a sanitizer build on a loaded machine, 4 s in an
// optimised one) that load cannot put it first. The program's expressions
// are bounded together as well: the memory that the compiled expressions
// hold (allocated, which can exceed the resident peak of compiling one),
// twice what compiling one may need, and the time that compiling them
// took, what compiling one may take.
//
// The exchange with the child:
//
//   parent                                 child
//                                       <- ready {rss_kb, or the call
//                                          that failed and its errno}
//   request {cflags, user ms, length,
//   stack}, then the pattern's bytes    ->
//                                          resets its peak size,
//   samples /proc/<pid>/status and         compiles under a user-time
//   /proc/<pid>/stat every few             timer, frees the expression
//   milliseconds                        <- done {peak_kb, rss_kb,
//                                          held_kb, user_ms}
//
// The parent kills the child once its resident size has grown more than
// the bound above the size it started with; the child's own peak, read
// after compiling, catches a peak between two samples. The child watches
// itself too, so that the bound holds where /proc cannot be read: a
// profiling timer samples its peak resident size (getrusage) while it
// compiles, and it exits with a status of its own past the bound. Sizes
// are resident memory, not
// address space, so the bound holds under the sanitizers too, whose
// shadow memory takes terabytes of address space. Memory that the
// compiler freed and the child kept (the C library's heap, a sanitizer's
// quarantine) would serve the next expression unseen, so a child that has
// kept more than a little of it is replaced. What a compiled expression
// holds is counted by the allocator, the same in every build.
//
// The parent then compiles the expression itself, under its own limits
// (ulimit -v and -d), with less room than the child had when the parent
// has grown since the fork: an expression whose peak, with a margin, no
// longer fits there is refused as reaching the limit, since the C
// library's compiler can crash rather than fail when memory runs out.
//
// The child dies of SIGVTALRM when its user-time timer runs out, of
// SIGKILL when the parent kills it at the bound, and of a crash signal
// when the compiler crashes; it exits with a status of its own when a
// crash comes from the address-space limit (ulimit -v). The parent tells
// which by waiting for it. Any other end (a signal the parent did not
// send, from the kernel's out-of-memory killer or an operator) and a child
// that makes no progress are failures of the measurement, not refusals of
// the expression. A parent that ends closes the socket, and the idle
// child, reading end of file, exits.
#include "util/regex_limit.h"
#include "util/inherit.h"

#include <algorithm>
#include <alloca.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <regex.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QELTA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELTA_ASAN 1
#endif
#endif
#if defined(QELTA_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// How often the parent samples the child's size while it compiles.
constexpr int sample_ms = 5;
// The memory (kB) that the child may keep from the expressions it
// compiled before it is replaced: a sixteenth of the tools' bound.
constexpr long kept_max_kb = regex_max_compile_mb * 1024 / 16;
// Stack that the child leaves unused besides the depth the parent asks
// for, for the frames between the parent's measure and its own regcomp.
constexpr size_t stack_margin = 64 * 1024;
// The exit status of a child whose compiler crashed at the address-space
// limit, and its refusal.
constexpr int address_space_status = 97;
constexpr const char *address_space_reason =
    "compiling it reaches the address-space limit (ulimit -v)";
// The exit status of a child that its own watch found grown past the
// bound.
constexpr int grown_status = 96;
// The room (kB) that the parent must have for an expression besides a
// fourth more than it took in the child: the allocator grows its heap in
// steps, and the parent's heap lies otherwise than the child's.
constexpr long room_slack_kb = 1024;
// How close (kB) to the address-space limit a crashing child must have
// come for the crash to be the limit's: a stack that could not grow by a
// few pages.
constexpr long address_space_slack_kb = 4096;

// A system call that the child makes ready with, and failed.
enum failed_call : int { None, Prctl, Close_descriptors };

struct ready {
  long rss_kb;   // its resident size (its peak without /proc)
  int failed;    // a failed_call: the child cannot serve
  int error;     // its errno
};

struct request {
  int cflags;
  long max_kb;        // the growth of its resident size that it may take
  long max_ms;        // the user time it may take
  size_t length;      // of the pattern's bytes that follow
  size_t stack_extra; // how much deeper than at the fork the parent runs
};

struct done {
  long peak_kb; // peak resident size while compiling, above the size
                // before it (above the peak before it, without /proc)
  long rss_kb;  // resident size afterwards: what it kept (its peak
                // without /proc)
  long need_kb; // peak resident size while compiling, above the child's
                // start: at most what compiling it needs in the parent
  long held_kb; // allocated by the compiled expression
  long user_ms; // user time that compiling took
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

// Reads an open /proc file from its start into buf (size bytes, NUL
// added); its length, 0 when it cannot be read. Safe in a signal handler.
size_t read_proc(int fd, char *buf, size_t size) {
  size_t len = 0;
  for (;;) {
    const ssize_t n =
        pread(fd, buf + len, size - 1 - len, static_cast<off_t>(len));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    len += static_cast<size_t>(n);
  }
  buf[len] = '\0';
  return len;
}

// The value (kB) of key in /proc status text, or -1.
long status_value(const char *text, const char *key) {
  const char *at = std::strstr(text, key);
  if (at == nullptr)
    return -1;
  long kb = 0;
  const char *s = at + std::strlen(key);
  while (*s == ' ' || *s == '\t')
    s++;
  if (*s < '0' || *s > '9')
    return -1;
  for (; *s >= '0' && *s <= '9'; s++)
    kb = kb * 10 + (*s - '0');
  return kb;
}

// The VmRSS and VmHWM values (kB) of an open /proc status file; false when
// they cannot be read.
bool read_sizes(int fd, long *rss_kb, long *hwm_kb) {
  char buf[4096];
  if (read_proc(fd, buf, sizeof buf) == 0)
    return false;
  *rss_kb = status_value(buf, "VmRSS:");
  *hwm_kb = status_value(buf, "VmHWM:");
  return *rss_kb >= 0 && *hwm_kb >= 0;
}

// One /proc file of process pid, read into buf; false when it cannot be.
bool read_pid_file(pid_t pid, const char *name, char *buf, size_t size) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%ld/%s", static_cast<long>(pid),
                name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const size_t len = read_proc(fd, buf, size);
  close(fd);
  return len > 0;
}

// The resident size (kB) of process pid, or -1.
long resident_kb(pid_t pid) {
  char buf[4096];
  return read_pid_file(pid, "status", buf, sizeof buf)
             ? status_value(buf, "VmRSS:")
             : -1;
}

// The processor time (user and system, in clock ticks) that process pid
// has used, or -1: the 14th and 15th fields of its stat, counted after
// the command name, which may hold blanks and parentheses.
long cpu_ticks(pid_t pid) {
  char buf[1024];
  if (!read_pid_file(pid, "stat", buf, sizeof buf))
    return -1;
  const char *s = std::strrchr(buf, ')');
  if (s == nullptr)
    return -1;
  // state, ppid, pgrp, session, tty, tpgid, flags and four fault counts
  for (int field = 0; field < 11; field++) {
    while (*++s == ' ') {
    }
    while (*s != ' ' && *s != '\0')
      s++;
    if (*s == '\0')
      return -1;
  }
  char *end = nullptr;
  const long utime = std::strtol(s, &end, 10);
  const long stime = std::strtol(end, &end, 10);
  if (utime < 0 || stime < 0)
    return -1;
  return utime + stime;
}

// Bytes that the allocator has handed out and not had back.
size_t allocated_bytes() {
#if defined(QELTA_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

long user_ms_now() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec * 1000L + r.ru_utime.tv_usec / 1000;
}

// The signals by which the child must die rather than run a handler that
// the parent installed (a sanitizer's or a fuzzer's, which would report a
// failure of the parent), and its timer's.
constexpr int default_signals[] = {SIGSEGV, SIGBUS,  SIGILL, SIGFPE,
                                   SIGABRT, SIGTRAP, SIGSYS, SIGVTALRM};

void set_timer(long ms) {
  itimerval t{};
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = ms % 1000 * 1000;
  setitimer(ITIMER_VIRTUAL, &t, nullptr);
}

// The peak resident size (kB) of the calling process. Safe in a signal
// handler.
long peak_resident_kb() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

// The child's watch on itself while it compiles: its peak resident size
// as compiling began, and the growth that the bound allows.
long watch_base_kb = 0;
long watch_max_kb = 0;

void on_watch_tick(int) {
  if (peak_resident_kb() - watch_base_kb > watch_max_kb)
    _exit(grown_status);
}

// Samples the child's peak every ms of processor time, system time
// included (growing is mostly page faults); 0 stops.
void set_watch(long ms) {
  itimerval t{};
  t.it_value.tv_usec = t.it_interval.tv_usec = ms * 1000;
  setitimer(ITIMER_PROF, &t, nullptr);
}

// Whether the calling process runs under a limit of its memory (ulimit -v
// or -d).
bool memory_limited() {
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      return true;
  }
  return false;
}

// Whether the calling process has room under its own limits for an
// expression whose compiling took need_kb in the child (unknown when < 0),
// with the margin above: tried by mapping that much memory, writable but
// never touched, and unmapping it at once. Without limits it has.
bool room_to_compile(long need_kb) {
  if (!memory_limited())
    return true;
  const long room_kb = std::max(0L, need_kb) * 5 / 4 + room_slack_kb;
  const size_t bytes = static_cast<size_t>(room_kb) * 1024;
  void *room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED)
    return false;
  munmap(room, bytes);
  return true;
}

// The child's address-space limit (kB), when it has one, and its open
// /proc/self/status, for the crash handler below.
long address_space_limit_kb = -1;
int status_fd = -1;
alignas(16) char crash_stack[64 * 1024];

// A crash while the address space is at its limit is the limit's doing (a
// stack that could not grow, an allocation that failed and was not
// checked): the child says so by its exit status. Any other crash runs
// again without the handler and ends the child by its signal.
void on_crash(int sig) {
  const int err = errno;
  char buf[4096];
  const long peak_kb = read_proc(status_fd, buf, sizeof buf) > 0
                           ? status_value(buf, "VmPeak:")
                           : -1;
  if (err == ENOMEM ||
      (peak_kb >= 0 &&
       peak_kb + address_space_slack_kb >= address_space_limit_kb))
    _exit(address_space_status);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
}

// Under an address-space limit, sends SIGSEGV and SIGBUS to on_crash on a
// stack of its own (the one that could not grow cannot run it).
void watch_address_space() {
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY)
    return;
  address_space_limit_kb = static_cast<long>(as.rlim_cur / 1024);
  stack_t alt{};
  alt.ss_sp = crash_stack;
  alt.ss_size = sizeof crash_stack;
  if (sigaltstack(&alt, nullptr) != 0)
    return;
  struct sigaction sa {};
  sa.sa_handler = on_crash;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

// Closes every descriptor but keep (and 0 to 2): with close_range, or on a
// kernel without it one by one, as /proc/self/fd lists them. false when
// neither works.
bool close_all_but(int keep) {
  bool closed = true;
  if (keep > 3 && close_range(3, static_cast<unsigned>(keep) - 1, 0) != 0)
    closed = false;
  if (closed && close_range(static_cast<unsigned>(keep) + 1, ~0U, 0) != 0)
    closed = false;
  if (closed)
    return true;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return false;
  const int own = dirfd(dir);
  while (const dirent *e = readdir(dir)) {
    char *end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0')
      continue;
    if (fd > 2 && fd != keep && fd != own)
      close(static_cast<int>(fd));
  }
  closedir(dir);
  return true;
}

// Compiles pattern below extra bytes of unused stack, so that the compiler
// runs at least as deep as the parent will run it: a pattern that
// exhausts the stack does so here first, under the child's watch. Fills
// in what compiling held and took, and its peak as the watch saw it.
__attribute__((noinline)) void compile_below(const char *pattern,
                                             const request &rq, done *d) {
  volatile char *pad =
      static_cast<volatile char *>(alloca(rq.stack_extra + stack_margin));
  pad[0] = 0;
  regex_t re;
  const size_t before = allocated_bytes();
  const long started = user_ms_now();
  watch_base_kb = peak_resident_kb();
  watch_max_kb = rq.max_kb;
  errno = 0;
  set_watch(sample_ms);
  set_timer(rq.max_ms);
  const int rc = regcomp(&re, pattern, rq.cflags);
  set_timer(0);
  set_watch(0);
  d->user_ms = user_ms_now() - started;
  d->peak_kb = peak_resident_kb() - watch_base_kb;
  if (rc == 0) {
    const size_t after = allocated_bytes();
    d->held_kb = after > before ? static_cast<long>((after - before) / 1024)
                                : 0;
    regfree(&re);
  }
}

// The child: answers requests until the parent closes the socket. A
// failed operator new ends it here, at the address-space limit: unwound
// further, the child would run the parent's own code.
[[noreturn]] void serve(int sock, pid_t parent) try {
  ready r{-1, None, 0};
  // A parent killed while its child compiles takes the child with it: the
  // child's bounds are the parent's to enforce.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    r.failed = Prctl;
    r.error = errno;
  }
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
  if (r.failed == None && !close_all_but(sock)) {
    r.failed = Close_descriptors;
    r.error = errno;
  }
  for (int sig : default_signals)
    std::signal(sig, SIG_DFL);
  // A compiler that crashes leaves no core file in the user's directory.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  status_fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  // Writing 5 here makes the peak resident size the current one.
  const int clear_refs = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  watch_address_space();
  struct sigaction tick {};
  tick.sa_handler = on_watch_tick;
  tick.sa_flags = SA_RESTART;
  sigemptyset(&tick.sa_mask);
  sigaction(SIGPROF, &tick, nullptr);
  // Without /proc the sizes are the peak that getrusage reports: the child
  // holds no more than that.
  long rss = -1, hwm = -1;
  r.rss_kb = read_sizes(status_fd, &rss, &hwm) ? rss : peak_resident_kb();
  if (!send_all(sock, &r, sizeof r) || r.failed != None)
    _exit(0);

  // Under a limit, what the compiler freed goes back to the system after
  // each expression, so that the peak of the next one counts all that it
  // needs: the parent, which holds what it compiled, has no such memory
  // to reuse. Without a limit that would only cost time.
  const bool give_back = memory_limited();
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
    const bool known = read_sizes(status_fd, &base, &hwm);
    done d{-1, -1, -1, 0, 0};
    compile_below(pattern.data(), rq, &d);
    if (give_back)
      malloc_trim(0);
    if (read_sizes(status_fd, &rss, &hwm)) {
      d.rss_kb = rss;
      if (known && reset)
        d.peak_kb = hwm - base;
    } else {
      hwm = d.rss_kb = peak_resident_kb();
    }
    // What the child kept from the expressions before this one served it
    // too; in the parent, which holds them, it comes on top.
    d.need_kb = hwm - r.rss_kb;
    if (!send_all(sock, &d, sizeof d))
      _exit(0);
  }
} catch (const std::bad_alloc &) {
  _exit(address_space_status);
}

// A duration as the messages give it: "20 s", or "200 ms" when it is not
// whole seconds.
void put_duration(char *buf, size_t size, long ms) {
  if (ms % 1000 == 0)
    std::snprintf(buf, size, "%ld s", ms / 1000);
  else
    std::snprintf(buf, size, "%ld ms", ms);
}

const char *failed_call_name(int failed) {
  switch (failed) {
  case Prctl:
    return "prctl() failed";
  default:
    return "closing the measuring process's descriptors failed";
  }
}

} // namespace

regex_cost_probe::~regex_cost_probe() { stop(); }

void regex_cost_probe::set_bound(unsigned long max_mb, unsigned long max_ms) {
  max_kb_ = static_cast<long>(max_mb) * 1024;
  max_ms_ = static_cast<long>(max_ms);
}

void regex_cost_probe::restart_totals() {
  total_kb_ = 0;
  total_ms_ = 0;
}

regex_cost_probe::result regex_cost_probe::check(const char *pattern,
                                                 int cflags) {
  if (const char *why =
          regex_repeat_refusal(pattern, (cflags & REG_EXTENDED) != 0))
    return refuse(why);
  return measure(pattern, cflags);
}

// Waits for the child to answer (or end, which closes its socket), while
// it grows no more than the bound and keeps using processor time: a child
// that uses none for the stall wait is stopped or stuck, however busy the
// machine.
regex_cost_probe::wait_end regex_cost_probe::await_answer() {
  long last_cpu = -2;
  long since = 0;
  for (;;) {
    if (readable(sock_, sample_ms))
      return wait_end::Answered;
    if (base_kb_ >= 0) {
      const long rss = resident_kb(pid_);
      if (rss >= 0 && rss - base_kb_ > max_kb_)
        return wait_end::Grown;
    }
    const long cpu = cpu_ticks(pid_);
    const long now = now_ms();
    if (cpu != last_cpu) {
      last_cpu = cpu;
      since = now;
    } else if (now - since >= stall_ms_) {
      return wait_end::Stalled;
    }
  }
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
  for (int &fd : sv)
    fd = fd_above_std(fd);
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
  base_kb_ = -1;
  if (await_answer() == wait_end::Stalled)
    return stalled("did not start within");
  ready r;
  if (!recv_all(sock_, &r, sizeof r))
    return ended(false);
  if (r.failed != None) {
    stop();
    std::snprintf(reason_, sizeof reason_, "%s", failed_call_name(r.failed));
    errno = r.error;
    return Failed;
  }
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
  const request rq{
      cflags, max_kb_, max_ms_, std::strlen(pattern),
      fork_frame_ > frame ? static_cast<size_t>(fork_frame_ - frame) : 0};
  // The child compiles only once it has the whole expression: one that
  // could not be sent was never compiled.
  if (!send_all(sock_, &rq, sizeof rq) || !send_all(sock_, pattern, rq.length))
    return ended(false);

  switch (await_answer()) {
  case wait_end::Answered:
    break;
  case wait_end::Grown:
    stop(); // killed as it grows; the next check starts a new child
    return too_large();
  case wait_end::Stalled:
    return stalled("made no progress for");
  }
  done d;
  if (!recv_all(sock_, &d, sizeof d))
    return ended(true);
  if (base_kb_ >= 0 && d.rss_kb - base_kb_ > kept_max_kb)
    stop(); // the next check starts a new child
  if (d.peak_kb > max_kb_)
    return too_large();
  if (!room_to_compile(d.need_kb))
    return refuse(address_space_reason);
  return within_totals(d.held_kb, d.user_ms);
}

// Counts an expression within its own bound towards the totals, or
// refuses it when it would cross them.
regex_cost_probe::result regex_cost_probe::within_totals(long held_kb,
                                                         long user_ms) {
  char why[sizeof reason_];
  const long max_total_kb = 2 * max_kb_;
  const long max_total_ms = max_ms_;
  if (total_kb_ + held_kb > max_total_kb) {
    std::snprintf(why, sizeof why,
                  "with the expressions before it, the compiled expressions "
                  "would hold %ld MB, more than %ld MB in all",
                  (total_kb_ + held_kb + 1023) / 1024, max_total_kb / 1024);
    return refuse(why);
  }
  if (total_ms_ + user_ms > max_total_ms) {
    char bound[32];
    put_duration(bound, sizeof bound, max_total_ms);
    std::snprintf(why, sizeof why,
                  "with the expressions before it, compiling takes %ld ms, "
                  "more than %s in all",
                  total_ms_ + user_ms, bound);
    return refuse(why);
  }
  total_kb_ += held_kb;
  total_ms_ += user_ms;
  return Within_bound;
}

// The child closed its end, which only its exit does: waits for it and
// tells why it ended. compiling: it had the expression.
regex_cost_probe::result regex_cost_probe::ended(bool compiling) {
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
  char why[sizeof reason_];
  const bool crashed =
      WIFSIGNALED(status) &&
      std::find(std::begin(default_signals), std::end(default_signals),
                WTERMSIG(status)) != std::end(default_signals);
  if (compiling && WIFSIGNALED(status) && WTERMSIG(status) == SIGVTALRM)
    return too_slow();
  if (compiling && crashed) {
    std::snprintf(why, sizeof why,
                  "compiling it crashes the compiler (signal %d)",
                  WTERMSIG(status));
    return refuse(why);
  }
  if (compiling && WIFEXITED(status) && WEXITSTATUS(status) == grown_status)
    return too_large();
  if (compiling && WIFEXITED(status) &&
      WEXITSTATUS(status) == address_space_status)
    return refuse(address_space_reason);
  if (WIFSIGNALED(status))
    std::snprintf(why, sizeof why, "the measuring process was killed by signal %d",
                  WTERMSIG(status));
  else
    std::snprintf(why, sizeof why,
                  "the measuring process ended with status %d",
                  WEXITSTATUS(status));
  return not_measured(why);
}

regex_cost_probe::result regex_cost_probe::too_large() {
  char why[sizeof reason_];
  std::snprintf(why, sizeof why, "compiling it needs more than %ld MB",
                max_kb_ / 1024);
  return refuse(why);
}

regex_cost_probe::result regex_cost_probe::too_slow() {
  char bound[32], why[sizeof reason_];
  put_duration(bound, sizeof bound, max_ms_);
  std::snprintf(why, sizeof why, "compiling it takes more than %s", bound);
  return refuse(why);
}

regex_cost_probe::result regex_cost_probe::refuse(const char *why) {
  std::snprintf(reason_, sizeof reason_, "%s", why);
  return Refused;
}

regex_cost_probe::result regex_cost_probe::not_measured(const char *why) {
  std::snprintf(reason_, sizeof reason_, "%s", why);
  return Not_measured;
}

// Gives up a child that made no progress for the stall wait: what it did
// not do completes "the measuring process ...".
regex_cost_probe::result regex_cost_probe::stalled(const char *what) {
  stop();
  char wait[32], why[sizeof reason_];
  put_duration(wait, sizeof wait, stall_ms_);
  std::snprintf(why, sizeof why, "the measuring process %s %s", what, wait);
  return not_measured(why);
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

// Its child, started at the first expression that the program checks, is
// forked from a process that has not grown yet and serves every later
// expression; it ends when the program does.
regex_cost_probe &regex_shared_probe() {
  static regex_cost_probe probe;
  return probe;
}
