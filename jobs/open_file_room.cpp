// The room a step's processes have under the runner's open-file limit.
#include "open_file_room.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include "util/inherit.h"
#include "util/msg.h"

namespace {

// Held by the run whatever it starts: the report socket pair, the batch's
// release pipe, and the spare for the C library.
constexpr rlim_t run_fds = 2 + 2 + 1;

// Descriptors open below limit, which take the numbers a new one could
// get; the one that lists them left out. Without /proc each number is
// asked in turn.
rlim_t open_below(rlim_t limit) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr && errno == EMFILE)
    return limit;
  rlim_t open = 0;
  if (dir == nullptr) {
    for (rlim_t fd = 0; fd < limit && fd <= INT_MAX; ++fd)
      open += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    return open;
  }
  const int own = dirfd(dir);
  while (const dirent *entry = readdir(dir)) {
    char *end = nullptr;
    const unsigned long fd = std::strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd < limit &&
        fd != static_cast<unsigned long>(own))
      ++open;
  }
  closedir(dir);
  return open;
}

} // namespace

int fit_open_file_room(unsigned short wanted, bool stderr_named,
                       unsigned short *most) {
  PRECONDITION(most != nullptr);
  *most = wanted;
  rlimit files{};
  if (wanted == 0 || getrlimit(RLIMIT_NOFILE, &files) != 0)
    return 0;
  const rlim_t per_proc = stderr_named ? 2 : 1;
  rlim_t limit = files.rlim_cur;
  rlim_t open = open_below(limit);
  const rlim_t needed = open + run_fds + per_proc * wanted;
  if (needed > limit) {
    const rlim_t raised = raise_open_file_limit(needed);
    if (raised != limit) {
      limit = raised;
      open = open_below(limit);
    }
  }
  const rlim_t room =
      limit > open + run_fds ? (limit - open - run_fds) / per_proc : 0;
  debugf("open-file limit %lu: %lu open, room for %lu processes\n",
         static_cast<unsigned long>(limit), static_cast<unsigned long>(open),
         static_cast<unsigned long>(room));
  if (room == 0) {
    put_msg(266, {"No process of the step can start under the open-file "
                  "limit (ulimit -n) of ",
                  static_cast<unsigned long>(limit), " descriptors (hard limit ",
                  static_cast<unsigned long>(files.rlim_max),
                  "): the runner holds ", static_cast<unsigned long>(open),
                  " and starting one needs ",
                  static_cast<unsigned long>(run_fds + per_proc),
                  " more.\n"});
    return -1;
  }
  if (room < wanted)
    *most = static_cast<unsigned short>(room);
  return 0;
}

void put_lost_stderr_note(const char *stderr_name, int fd_errno) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  put_msg(267, {"That was the stderr file [",
                stderr_name != nullptr ? stderr_name : "", "]: ",
                std::strerror(fd_errno), " (the runner's open-file limit is ",
                static_cast<unsigned long>(files.rlim_cur), ").\n"});
}
