// The filter language: (where COND) compiled against an open record file
// and evaluated on its current record. A compiled filter points at the
// handle's binds and at its s-expression tree, so both must outlive it.
#pragma once

#include <cstddef>

#include "recfile/qelta.h"

typedef enum where_result {
  Where_result_false = 1,
  Where_result_true = 2,
} where_result_t;

// Compile results are 0, a code 1 to 5 (where_error), or -1 for a failed
// system call already reported. On failure the code's text is copied into
// errbuf (at most errlen - 1 bytes, NUL-terminated).
int where_compile_sexpr(void **ret_condition, char *errbuf, size_t errlen,
                        void *sexpr, qelta_t *qelta);
int where_compile_file(void **ret_condition, char *errbuf, size_t errlen,
                       const char *file_name, qelta_t *qelta);

// Evaluates condition on the current values of its handle's binds:
// 0 with *result set, or 3 or 4 with the text in errbuf (-1, errno's
// text, when memory for a LIKE copy runs out). A bind with a
// length slot gives a value of exactly that many bytes, which need not be
// NUL-terminated; without one the value runs to its NUL.
int where_condition(where_result_t *result, char *errbuf, size_t errlen,
                    void *condition);
const char *where_error(int code);

// Releases a compiled filter, and the tree that where_compile_file loaded
// for it. The programs keep their filters until they end; tests and fuzz
// targets release them.
void where_free(void *condition);
