// Test helpers of the shared-memory table: a table's bytes built in memory
// as the loader lays them out, and segment keys that no other test process
// uses.
#pragma once

#include "smtable.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace smtable_test {

using Rows = std::vector<std::vector<std::string>>;

// A table's bytes in 8-byte aligned memory.
struct Image {
  std::vector<uint64_t> words;
  size_t size = 0;

  char *bytes() { return reinterpret_cast<char *>(words.data()); }
  const void *data() const { return words.data(); }
  void set_word(size_t index, uint64_t value) { words[index] = value; }
};

// The table of rows (field_cnt values each), every width the longest value
// plus 1, as recshmload writes it.
inline Image make_image(const Rows &rows, size_t field_cnt) {
  std::vector<size_t> width(field_cnt, 1);
  for (const auto &row : rows)
    for (size_t i = 0; i < field_cnt; i++)
      width[i] = std::max(width[i], row[i].size() + 1);
  std::vector<uint64_t> offset(field_cnt);
  size_t rec_size = 0;
  for (size_t i = 0; i < field_cnt; i++) {
    offset[i] = rec_size;
    rec_size += width[i];
  }
  Image image;
  image.size = (field_cnt + 3) * 8 + rec_size * rows.size();
  image.words.assign((image.size + 7) / 8 + 1, 0);
  image.words[0] = rows.size();
  image.words[1] = rec_size;
  image.words[2] = field_cnt;
  for (size_t i = 0; i < field_cnt; i++)
    image.words[3 + i] = offset[i];
  char *slot = image.bytes() + (field_cnt + 3) * 8;
  for (const auto &row : rows) {
    for (size_t i = 0; i < field_cnt; i++)
      std::memcpy(slot + offset[i], row[i].data(), row[i].size());
    slot += rec_size;
  }
  return image;
}

// A key that only this process uses (made of its process id, which no
// other running process has), n from 0 to 3; its segment, left by an
// earlier process of the same id, is removed first.
inline key_t private_key(unsigned n) {
  const key_t key = static_cast<key_t>(
      0x52000000u | ((static_cast<unsigned>(getpid()) & 0x3FFFFFu) << 2) |
      (n & 3u));
  const int id = shmget(key, 0, 0);
  if (id != -1)
    shmctl(id, IPC_RMID, nullptr);
  return key;
}

inline std::string key_text(key_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(key));
  return text;
}

// A segment made of an image with a mode, removed when the object goes.
class Segment {
public:
  Segment(key_t key, const Image &image, unsigned mode) {
    id_ = shmget(key, std::max<size_t>(image.size, 1),
                 IPC_CREAT | IPC_EXCL | 0600);
    if (id_ == -1)
      return;
    void *p = shmat(id_, nullptr, 0);
    if (p != reinterpret_cast<void *>(-1)) {
      std::memcpy(p, image.data(), image.size);
      shmdt(p);
    }
    struct shmid_ds ds;
    shmctl(id_, IPC_STAT, &ds);
    ds.shm_perm.mode = static_cast<unsigned short>(mode);
    shmctl(id_, IPC_SET, &ds);
  }
  ~Segment() {
    if (id_ != -1)
      shmctl(id_, IPC_RMID, nullptr);
  }
  Segment(const Segment &) = delete;
  Segment &operator=(const Segment &) = delete;
  bool made() const { return id_ != -1; }

private:
  int id_ = -1;
};

} // namespace smtable_test
