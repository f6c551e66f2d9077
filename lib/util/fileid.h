// File identity: the file a path leads to, or an open descriptor is, told
// before anything is opened for writing, so that a program can refuse to
// write a file that it also reads. Two paths are one file when they lead to
// the same device and inode (an existing file, through any spelling, link
// or hard link), or, for a file not yet made, to the same directory entry
// (the same directory and last name).
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <tuple>

struct file_id {
  enum kind_t {
    Unknown,  // a path under no directory that exists
    Existing, // dev and ino are the file's
    New,      // dev and ino are its directory's; name is its entry there
  } kind = Unknown;
  bool regular = false; // an existing regular file
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
};

// The existing file that st, a stat result, describes.
file_id stat_file_id(const struct stat &st);
// Whether two stat results describe one file: the same device and inode.
inline bool same_inode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file that opening path would read, write or create. A path that
// ends in a dangling symbolic link leads where the link points.
file_id path_file_id(const char *path);
// The file an open descriptor is. 0, or -1 after unix_error (fstat_line)
// "fstat() failed".
int fd_file_id(file_id *id, int fd, int fstat_line);
// Whether a and b are one file (never for an Unknown identity).
bool same_file(const file_id &a, const file_id &b);

// A file identity as an ordered map key: one key per file, whatever its
// spelling (an Unknown identity has a key too; callers skip it).
using file_key = std::tuple<int, dev_t, ino_t, std::string>;
inline file_key key_of(const file_id &id) {
  return {id.kind, id.dev, id.ino, id.name};
}

// Links followed to find where a dangling link would create its file, as
// many as the kernel follows.
constexpr int max_link_hops = 40;
// The path that the symbolic link at path names, a relative one taken
// from the link's directory. false with errno set: EINVAL when path is no
// link, ENOENT when it is gone or names nothing, ENAMETOOLONG when it
// names more than a path holds; readlink's errno otherwise.
bool link_target(const std::string &path, std::string *target);
