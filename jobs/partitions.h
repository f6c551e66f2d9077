// A step's partition texts: a count of partitions becomes the numbers 0 to
// n-1, any other text names a partition file of one text a line.
#pragma once

#include <string>

// Partition texts of divvy_fname: a count of 1 to 65534 gives the numbers
// 0 to n-1 zero-padded to one width; anything else names a partition file
// of one text a line. 0, or -1 after a message.
int get_divvy_text(char ***divvy_text, unsigned short *divvy_text_cnt,
                   const char *divvy_fname);
// Frees a table that get_divvy_text made (NULL: nothing).
void free_divvy_text(char **divvy_text, unsigned short divvy_text_cnt);
// divvy_fname with its environment references expanded: a count of
// partitions in *count (and *file_name empty), or the name of a partition
// file in *file_name (and *count 0). 0, or -1 after a message.
int expand_divvy_fname(std::string *file_name, unsigned short *count,
                       const char *divvy_fname);
// The lines of partition file divvy_fname, refused (after a message) when
// it is empty or too long, or when a line ends in a carriage return, comes
// twice, or could not be held unchanged by a log record.
int load_divvy_file(char ***divvy_text, unsigned short *divvy_text_cnt,
                    const char *divvy_fname);
// The numbers 0 to count-1 as the partition tool writes them.
int make_divvy_numbers(char ***divvy_text, unsigned short *divvy_text_cnt,
                       unsigned short count);
