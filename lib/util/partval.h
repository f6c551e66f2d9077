// Numbered partition values: the texts "0".."n-1", zero-padded to a width
// fixed by the count. The partition tool names its hash-slot outputs by
// them and the job runner its partitions, so both must use this one rule.
#pragma once

// The width of the values of count partitions: 1 up to 10 partitions, 2 up
// to 100, 3 up to 1000, 4 up to 10000, else 5.
int hash_value_width(unsigned short count);

// Builds the table of count values, each its own malloc'ed NUL-terminated
// text, into *divvy_text (NULL first, and again on failure): 0, or -1
// after a report. The table and its texts are the caller's.
int format_hash_values(char ***divvy_text, unsigned short count);
