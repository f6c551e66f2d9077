// TEMPORARY: stands in for the shared pieces until they land.
#pragma once
#include "recfile/qelta.h"
#include <initializer_list>
void put_msg(int line, std::initializer_list<const char *> pieces);
qelta_bind_t *qelta_find_bind(qelta_bind_t *const *sorted_bind,
                              unsigned short bind_cnt, const char *field_name);
