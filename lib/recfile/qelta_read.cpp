// Reading delimited records (stub until the reader lands).
#include "recfile/qelta_int.h"

int qelta_read(qelta_t *) { return -1; }
qelta_parse_t _qelta_parse_field(char **, size_t *, qelta_rec_t) {
  return Qelta_parse_failure;
}
qelta_parse_t _qelta_parse_escaped_field(char **, size_t *, qelta_rec_t) {
  return Qelta_parse_failure;
}
int _qelta_overflow(const char **, const char *, size_t, qelta_rec_t) {
  return -1;
}
int _qelta_escaped_overflow(const char **, const char *, size_t, qelta_rec_t) {
  return -1;
}
int _qelta_refill_ascii_buffer(qelta_t *) { return -1; }
int _qelta_resize_overflow(char **, size_t *, size_t) { return -1; }
int _qelta_parse_record_failure(qelta_t *, unsigned short) { return -1; }
