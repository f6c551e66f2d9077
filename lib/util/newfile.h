// Opening a file that may have to be made, knowing whether this open made
// it: a run that fails afterwards removes only a file that it made.
#pragma once

#include <string>
#include <sys/types.h>

// Opens path with flags (an access mode and flags such as O_APPEND or
// O_CLOEXEC, without O_CREAT), making the file (mode less the umask) when
// it is missing. The make is exclusive, so that it tells whether this open
// made the file whatever other processes do at the same time; a path that
// ends in a dangling symbolic link is followed to the file the link names,
// which is made there. *made_path: the path of the file made (path itself,
// or the link's target), empty when the file was there. The descriptor, or
// -1 with errno set (ELOOP for links that lead round).
int open_or_make(const char *path, int flags, mode_t mode,
                 std::string *made_path);
