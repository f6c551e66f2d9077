// The end of an existing data file, checked before records are appended
// to it (see tail.h).
#include "recfile/tail.h"

#include "recfile/qelta_int.h"
#include "recfile/tail_reader.h"
#include "util/msg.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unistd.h>

long _qelta_read_at(int fd, unsigned char *dst, size_t n, off_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got =
        pread(fd, dst + done, n - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return -1;
    if (got == 0)
      break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

bool qelta_tail_reader::fill() {
  if (pos < len)
    return true;
  if (offset >= end)
    return false;
  const long got = _qelta_read_at(
      fd, buf, static_cast<size_t>(std::min<off_t>(chunk, end - offset)),
      offset);
  if (got <= 0) {
    failed = got < 0;
    return false;
  }
  offset += got;
  pos = 0;
  len = static_cast<size_t>(got);
  return true;
}

namespace {

// Walks the records of a variable-length plain file of size bytes from
// its start: each is field_cnt values of one length byte and that many
// bytes. 0 with *records the records that end within the file and *cut
// whether bytes follow the last of them; -1 after a failed read.
int walk_var_records(unsigned long *records, bool *cut, int fd, off_t size,
                     unsigned short field_cnt) {
  PRECONDITION(field_cnt > 0);
  auto r = std::make_unique<qelta_tail_reader>(fd, 0, size);
  unsigned long whole = 0;
  unsigned short field = 0; // values of the current record passed
  size_t value_left = 0;    // bytes of the current value still to come
  while (r->fill()) {
    const unsigned char *p = r->buf + r->pos;
    const unsigned char *const end = r->buf + r->len;
    r->pos = r->len;
    while (p < end) {
      if (value_left > 0) {
        // The value's bytes are skipped, not looked at.
        const size_t skip =
            std::min(value_left, static_cast<size_t>(end - p));
        p += skip;
        value_left -= skip;
        if (value_left > 0)
          break;
      } else {
        value_left = *p++;
        if (value_left > 0)
          continue;
      }
      if (++field == field_cnt) {
        field = 0;
        whole++;
      }
    }
  }
  if (r->failed)
    return -1;
  *records = whole;
  *cut = field != 0 || value_left != 0;
  return 0;
}

} // namespace

int qelta_check_tail(qelta_tail_t *tail, unsigned long *cut_record, int fd,
                     off_t size, const qelta_cfg_t *cfg, const char *path) {
  PRECONDITION(tail != nullptr);
  PRECONDITION(cut_record != nullptr);
  PRECONDITION(cfg != nullptr);
  PRECONDITION(path != nullptr);
  trace_start("qelta_check_tail");
  *tail = Qelta_tail_whole;
  *cut_record = 0;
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
    unsigned long records;
    bool cut;
    if (walk_var_records(&records, &cut, fd, size, cfg->field_cnt) != 0)
      return trace_end_d("qelta_check_tail", -1);
    if (cut) {
      *tail = Qelta_tail_cut_var_record;
      *cut_record = records + 1;
    }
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
