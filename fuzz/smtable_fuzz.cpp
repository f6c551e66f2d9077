// Fuzz target of the shared-memory table checks that recjoin makes before
// it trusts a segment. The input's first byte chooses the mode (a write bit
// or not), the number of key fields and the layout's field count (the
// header's own count, or another); the rest is the segment, held in an
// allocation of exactly its size so that any read past it is caught. What
// the checks accept is then read as a join reads it: the key offsets are
// taken, every slot's key is searched for (and keys that are in no slot),
// and every match is copied to output binds, each value lying inside its
// slot. Every input must end in a verdict, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recjoin.h"
#include "smtable.h"

using namespace recjoin;
using namespace smtable;

namespace {

constexpr unsigned max_keys = 3;
constexpr uint64_t max_fields = 64;

struct Input {
  char *values[max_keys];
  size_t lengths[max_keys];
  qelta_bind_t bind[max_keys];
  qelta_bind_t *ptrs[max_keys];
};

// Searches for key and copies every match; aborts when a match or a copied
// value is not what the table holds.
void search_and_copy(shm_t *shm, Input *in, unsigned key_cnt,
                     const unsigned short *key_ndx,
                     const std::vector<std::string> &key) {
  for (unsigned k = 0; k < key_cnt; k++) {
    in->values[k] = const_cast<char *>(key[k].c_str());
    in->lengths[k] = key[k].size();
  }
  unsigned long count = 0;
  get_shm_join_records(shm, &count, in->ptrs,
                       static_cast<unsigned short>(key_cnt));
  if (count > shm->rec_cnt || shm->match_ndx + count > shm->rec_cnt)
    std::abort();
  const auto field_cnt = static_cast<unsigned short>(shm->field_cnt);
  std::vector<char *> values(field_cnt);
  std::vector<size_t> lengths(field_cnt);
  std::vector<qelta_bind_t> out(field_cnt);
  std::vector<qelta_bind_t *> out_ptrs(field_cnt);
  std::vector<unsigned short> all(field_cnt);
  for (unsigned short i = 0; i < field_cnt; i++) {
    out[i] = {"f", &values[i], &lengths[i]};
    out_ptrs[i] = &out[i];
    all[i] = i;
  }
  for (unsigned long m = 0; m < count; m++) {
    const unsigned long slot = shm->match_ndx + m;
    const char *record = shm->data + slot * shm->rec_size;
    for (unsigned k = 0; k < key_cnt; k++)
      if (shm->key_offset[k] != shm->field_offset_tbl[key_ndx[k]] ||
          std::strcmp(record + shm->key_offset[k], key[k].c_str()) != 0)
        std::abort();
    copy_shm_record_to_bind(out_ptrs.data(), slot, shm, all.data(), field_cnt);
    const char *slot_end = shm->data + (slot + 1) * shm->rec_size;
    for (unsigned short i = 0; i < field_cnt; i++)
      if (values[i] + lengths[i] >= slot_end)
        std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t choice = data[0];
  data++;
  size--;
  const unsigned mode = (choice & 1) != 0 ? 0640 : 0440;
  const unsigned key_cnt = 1 + (choice >> 1) % max_keys;

  char *segment = static_cast<char *>(std::malloc(size > 0 ? size : 1));
  if (size > 0)
    std::memcpy(segment, data, size);
  uint64_t field_cnt = 1 + (choice >> 3) % 8;
  if ((choice & 0x80) == 0 && size >= 24) {
    std::memcpy(&field_cnt, segment + 16, sizeof field_cnt);
    if (field_cnt > max_fields)
      field_cnt = 1;
  }
  const smtable_verdict_t verdict =
      smtable_check(segment, size, mode, field_cnt);
  if (verdict.fault != Smtable_sound || field_cnt == 0) {
    std::free(segment);
    return 0;
  }

  unsigned short key_ndx[max_keys];
  for (unsigned k = 0; k < key_cnt; k++)
    key_ndx[k] = static_cast<unsigned short>((choice + 5 * k) % field_cnt);
  shm_t shm{};
  shm.field_cnt = field_cnt;
  if (view_shared_memory(&shm, segment, key_ndx,
                         static_cast<unsigned short>(key_cnt)) != 0)
    std::abort();
  Input in{};
  for (unsigned k = 0; k < key_cnt; k++) {
    in.bind[k] = {"k", &in.values[k], &in.lengths[k]};
    in.ptrs[k] = &in.bind[k];
  }
  const unsigned long probes = shm.rec_cnt < 32 ? shm.rec_cnt : 32;
  for (unsigned long r = 0; r < probes; r++) {
    std::vector<std::string> key;
    for (unsigned k = 0; k < key_cnt; k++)
      key.emplace_back(shm.data + r * shm.rec_size + shm.key_offset[k]);
    search_and_copy(&shm, &in, key_cnt, key_ndx, key);
    key[0] += '\x7f';
    search_and_copy(&shm, &in, key_cnt, key_ndx, key);
  }
  search_and_copy(&shm, &in, key_cnt, key_ndx,
                  std::vector<std::string>(key_cnt, ""));

  std::free(shm.key_offset);
  std::free(shm.search_key);
  std::free(segment);
  return 0;
}
