// Gzip members (stub until the gzip code lands).
#include "recfile/qelta_int.h"

int _qelta_allocate_zipped_stream(qelta_t *, char) { return -1; }
void _qelta_write_gz_header(qelta_t *) {}
int _qelta_flush_zipped_buffer(qelta_t *) { return -1; }
int zip_init(qelta_t *) { return -1; }
int _qelta_refill_zipped_buffer(qelta_t *) { return -1; }
int _qelta_var_rec_refill_zipped_buffer(qelta_t *) { return -1; }
