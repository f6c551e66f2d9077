// Opening a file that may have to be made, knowing whether this open made
// it.
#include "util/newfile.h"

#include <cerrno>
#include <fcntl.h>

#include "util/fileid.h"
#include "util/msg.h"

namespace {

// The turns of open_or_make: as many links as the kernel follows
// (max_link_hops), and room for files that come and go between its opens.
constexpr int max_open_turns = 64;

} // namespace

int open_or_make(const char *path, int flags, mode_t mode,
                 std::string *made_path) {
  PRECONDITION(path != nullptr && made_path != nullptr);
  PRECONDITION((flags & O_CREAT) == 0);
  made_path->clear();
  std::string p = path;
  // Each turn either opens, or follows one link, or finds that another
  // process removed or made the file between its two opens; a bound on
  // the turns ends a loop of links as the kernel ends one.
  int hops = 0;
  for (int turn = 0; turn < max_open_turns; turn++) {
    int got = open(p.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (got >= 0) {
      *made_path = std::move(p);
      return got;
    }
    if (errno == EINTR)
      continue;
    if (errno != EEXIST)
      return -1;
    // The name exists: open what it leads to, made by someone else.
    got = open(p.c_str(), flags);
    if (got >= 0)
      return got;
    if (errno == EINTR)
      continue;
    if (errno != ENOENT)
      return -1;
    // The name leads nowhere: a dangling link, whose target the create
    // makes (an exclusive create never follows a link).
    std::string next;
    if (++hops > max_link_hops) {
      errno = ELOOP;
      return -1;
    }
    if (!link_target(p, &next)) {
      if (errno == EINVAL || errno == ENOENT)
        continue; // no link (any more): the file came or went meanwhile
      return -1;
    }
    p = std::move(next);
  }
  errno = ELOOP;
  return -1;
}
