// Writing records (stub until the writer lands).
#include "recfile/qelta_int.h"

int qelta_write(qelta_t *) { return -1; }
int _qelta_format_field(char **, const char *, const char **, size_t *,
                        qelta_rec_t) {
  return -1;
}
int _qelta_format_str_field(char **, const char *, const char **, qelta_rec_t) {
  return -1;
}
int _qelta_format_escaped_field(char **, const char *, const char **, size_t *,
                                qelta_rec_t) {
  return -1;
}
int _qelta_format_escaped_str_field(char **, const char *, const char **,
                                    qelta_rec_t) {
  return -1;
}
int _qelta_flush_ascii_buffer(qelta_t *) { return -1; }
