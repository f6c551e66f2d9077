// Reading the records that a filter accepts, the loop that every record
// tool with an input filter runs.
#pragma once

#include "recfile/qelta.h"

namespace rectool {

// Reads qelta's next record that filter finds true (the next record when
// filter is NULL). 1 with the record's values bound; 0 when reading
// stopped, qelta->error telling the normal end (Qelta_all_data_processed)
// from a failure that qelta_read has reported; -1 after a failed
// evaluation, reported as (line) failed_text error text "].\n" and the
// filter library's line naming the record and field.
int read_accepted(qelta_t *qelta, void *filter, int line,
                  const char *failed_text = "where_condition() failed [");

} // namespace rectool
