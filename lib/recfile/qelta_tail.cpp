// The end of an existing data file, checked before records are appended
// to it (see tail.h).
#include "recfile/tail.h"

#include "recfile/qelta_int.h"
#include "util/msg.h"

#include <cerrno>
#include <unistd.h>

int qelta_check_tail(qelta_tail_t *tail, int fd, off_t size,
                     const qelta_cfg_t *cfg, const char *path) {
  PRECONDITION(tail != nullptr);
  PRECONDITION(cfg != nullptr);
  PRECONDITION(path != nullptr);
  trace_start("qelta_check_tail");
  *tail = Qelta_tail_whole;
  if (size == 0)
    return trace_end_d("qelta_check_tail", 0);
  if (_qelta_identify_format(path) == Qelta_zipped) {
    const int whole = _qelta_gz_tail_whole(fd, size);
    if (whole < 0)
      return trace_end_d("qelta_check_tail", -1);
    if (whole == 0)
      *tail = Qelta_tail_cut_member;
    return trace_end_d("qelta_check_tail", 0);
  }
  if (cfg->field_separator == 0) {
    *tail = Qelta_tail_unchecked;
    return trace_end_d("qelta_check_tail", 0);
  }
  // The last two bytes: the record separator, and what may escape it.
  unsigned char last[2] = {0, 0};
  const size_t n = size >= 2 ? 2 : 1;
  ssize_t got;
  do
    got = pread(fd, last + 2 - n, n, size - static_cast<off_t>(n));
  while (got < 0 && errno == EINTR);
  if (got < 0)
    return trace_end_d("qelta_check_tail", -1);
  const unsigned char rs = static_cast<unsigned char>(cfg->record_separator);
  const unsigned char esc = static_cast<unsigned char>(cfg->separator_escape);
  // The reader takes a separator after the escape character for data; the
  // writer never puts one there, since an escape character that ends a
  // value is written as a blank.
  const bool escaped = esc != 0 && n == 2 && last[0] == esc &&
                       esc != rs &&
                       esc != static_cast<unsigned char>(cfg->field_separator);
  if (static_cast<size_t>(got) != n || last[1] != rs || escaped)
    *tail = Qelta_tail_cut_record;
  return trace_end_d("qelta_check_tail", 0);
}
