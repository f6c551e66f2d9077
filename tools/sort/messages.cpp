// The sort tool's message writer: the prefix of a numbered message, then
// its text pieces, all on standard error.
#include "recsort.h"

#include <cstdio>

#include "util/msg.h"

void put_msg(int line, std::initializer_list<const char *> pieces) {
  fput_src_code("", line, stderr);
  for (const char *piece : pieces)
    std::fputs(piece, stderr);
}
