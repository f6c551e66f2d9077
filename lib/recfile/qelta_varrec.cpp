// Variable-length records (stub until the reader lands).
#include "recfile/qelta_int.h"

int _qelta_var_field_failure(qelta_t *, unsigned short) { return -1; }
int _qelta_var_rec_refill_ascii_buffer(qelta_t *) { return -1; }
