// TEMPORARY: stands in for the shared message writer until it lands.
#include "layer_stub.h"
#include "util/msg.h"

#include <cstdio>

void put_msg(int line, std::initializer_list<const char *> pieces) {
  fput_src_code("", line, stderr);
  for (const char *piece : pieces)
    std::fputs(piece, stderr);
}

#include <cstdlib>

qelta_bind_t *qelta_find_bind(qelta_bind_t *const *sorted_bind,
                              unsigned short bind_cnt, const char *name) {
  qelta_bind_t key{name, nullptr, nullptr};
  const qelta_bind_t *key_ptr = &key;
  auto found = static_cast<qelta_bind_t **>(
      std::bsearch(&key_ptr, sorted_bind, bind_cnt, sizeof(qelta_bind_t *),
                   qelta_bind_field_name_cmp));
  return found == nullptr ? nullptr : *found;
}
