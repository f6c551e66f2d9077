// File identity: the file a path leads to (following links, dangling ones
// included) or an open descriptor is.
#include "util/fileid.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "util/msg.h"

bool link_target(const std::string &path, std::string *target) {
  char text[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), text, sizeof text);
  if (n < 0)
    return false;
  if (n == 0 || static_cast<size_t>(n) == sizeof text) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return false;
  }
  target->assign(text, static_cast<size_t>(n));
  const std::string::size_type slash = path.rfind('/');
  if ((*target)[0] != '/' && slash != std::string::npos)
    target->insert(0, path, 0, slash + 1);
  return true;
}

file_id stat_file_id(const struct stat &st) {
  file_id id;
  id.kind = file_id::Existing;
  id.regular = S_ISREG(st.st_mode);
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  return id;
}

file_id path_file_id(const char *path) {
  file_id id;
  if (path == nullptr)
    return id;
  std::string p = path;
  for (int hop = 0; hop < max_link_hops; hop++) {
    struct stat st;
    if (stat(p.c_str(), &st) == 0)
      return stat_file_id(st);
    // Not there yet: the directory entry that opening it would create. A
    // path ending in '/' names no entry; the open reports it.
    if (p.empty() || p.back() == '/')
      return id;
    const std::string::size_type slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".")
                            : slash == 0               ? std::string("/")
                                                       : p.substr(0, slash);
    struct stat lst;
    if (lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      // A dangling link: creating through it makes the file it names.
      std::string next;
      if (!link_target(p, &next))
        return id;
      p = std::move(next);
      continue;
    }
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return id;
    id.kind = file_id::New;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.name = p.substr(slash == std::string::npos ? 0 : slash + 1);
    return id;
  }
  return id;
}

int fd_file_id(file_id *id, int fd, int fstat_line) {
  PRECONDITION(id != nullptr);
  *id = file_id();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    unix_error("fstat() failed", "", fstat_line);
    return -1;
  }
  *id = stat_file_id(st);
  return 0;
}

bool same_file(const file_id &a, const file_id &b) {
  if (a.kind == file_id::Unknown || a.kind != b.kind)
    return false;
  return a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}
