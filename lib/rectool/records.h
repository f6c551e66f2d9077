// Reading the records that a filter accepts, the loop that every record
// tool with an input filter runs, and pointing an output record at an
// input record's values.
#pragma once

#include "recfile/qelta.h"

namespace rectool {

// Reads qelta's next record that filter finds true (the next record when
// filter is NULL). 1 with the record's values bound; 0 when reading
// stopped, qelta->error telling the normal end (Qelta_all_data_processed)
// from a failure that qelta_read has reported; -1 after a failed
// evaluation, reported as (line) failed_text error text "].\n".
int read_accepted(qelta_t *qelta, void *filter, int line,
                  const char *failed_text = "where_condition() failed [");

// Points every output bind (bind, bind_cnt entries) at the current value
// and length of the input bind (in rec) that field_ndx_tbl maps it to, or
// at the empty value for an entry of 0xFFFF; copies no byte and writes no
// trace (copy_record_to_bind of rectool/skeleton.h is the traced form).
void point_at_fields(qelta_bind_t *bind, const qelta_bind_t *rec,
                     const unsigned short *field_ndx_tbl,
                     unsigned short bind_cnt);

} // namespace rectool
