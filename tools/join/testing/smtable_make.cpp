// smtable_make: a test tool that makes a shared-memory segment holding
// given bytes with a given mode, so that the end-to-end cases can offer
// recjoin damaged or foreign tables and tables still being loaded.
//
// usage: smtable_make KEY MODE [FILE]
//   KEY   the key as recjoin reads it (hexadecimal)
//   MODE  octal permission bits, such as 0440
//   FILE  the segment's bytes (standard input without it)
// The segment is created exclusively with exactly the file's size (at
// least one byte: the system makes no empty segment).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

#include "smtable.h"

using namespace smtable;

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: smtable_make KEY MODE [FILE]\n", stderr);
    return 2;
  }
  key_t key;
  if (smtable_key(&key, argv[1]) != 0) {
    std::fprintf(stderr, "smtable_make: bad key %s\n", argv[1]);
    return 2;
  }
  char *end;
  const unsigned long mode = std::strtoul(argv[2], &end, 8);
  if (*end != '\0' || mode > 0777) {
    std::fprintf(stderr, "smtable_make: bad mode %s\n", argv[2]);
    return 2;
  }
  FILE *in = argc == 4 ? std::fopen(argv[3], "rb") : stdin;
  if (in == nullptr) {
    std::fprintf(stderr, "smtable_make: %s: %s\n", argv[3],
                 std::strerror(errno));
    return 1;
  }
  std::vector<char> bytes;
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, in)) > 0)
    bytes.insert(bytes.end(), buf, buf + got);
  const size_t size = bytes.empty() ? 1 : bytes.size();
  const int id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
  if (id == -1) {
    std::fprintf(stderr, "smtable_make: shmget: %s\n", std::strerror(errno));
    return 1;
  }
  void *segment = shmat(id, nullptr, 0);
  if (segment == reinterpret_cast<void *>(-1)) {
    std::fprintf(stderr, "smtable_make: shmat: %s\n", std::strerror(errno));
    shmctl(id, IPC_RMID, nullptr);
    return 1;
  }
  if (!bytes.empty())
    std::memcpy(segment, bytes.data(), bytes.size());
  shmdt(segment);
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) {
    std::fprintf(stderr, "smtable_make: IPC_STAT: %s\n", std::strerror(errno));
    shmctl(id, IPC_RMID, nullptr);
    return 1;
  }
  ds.shm_perm.mode = static_cast<unsigned short>(mode);
  if (shmctl(id, IPC_SET, &ds) != 0) {
    std::fprintf(stderr, "smtable_make: IPC_SET: %s\n", std::strerror(errno));
    shmctl(id, IPC_RMID, nullptr);
    return 1;
  }
  return 0;
}
