// The shared-memory loader recshmload: copies one record file into a new
// System V shared-memory segment laid out as smtable.h describes, so that
// recjoin runs can join against it without reading the file.
//
// The file is read twice: pass 1 counts the records and measures every
// field's longest value, pass 2 fills the segment created with exactly the
// size they need and, given the key fields, checks that the records come
// in the order the join's search needs. The segment is then made read-only and
// outlives the loader; a load that fails after creating it removes it again.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "recfile/qelta.h"

namespace recshmload {

// Exit codes of main, one per step.
enum loader_exit_t {
  Exit_ok = 0,
  Exit_command_line = 5,
  Exit_open_sizing = 20,    // the input for pass 1 (and not standard input)
  Exit_open_filling = 21,   // the input again, for pass 2
  Exit_compile_sizing = 22, // the filter against pass 1's handle
  Exit_data_size = 25,      // pass 1
  Exit_segment = 30,        // the key, and creating the segment
  Exit_compile_filling = 35,
  Exit_fill = 40, // pass 2
  Exit_readonly = 50,
};

int get_args(int argc, char *const *argv, char **input_qelta_name,
             qelta_tag_t **qelta_tag_tbl, unsigned short *qelta_tag_tbl_cnt,
             char **ipc_key, char **input_filter_file_name,
             char **key_fields);
void usage(const char *program_name);

// Refuses a data file that cannot be read twice (standard input); 0, or
// -1 after a message.
int check_input_rereadable(const qelta_t *qelta);
// The layout indexes of the -k key fields in qelta's layout, in the order
// named. 0, or -1 after a message (an empty or too long list, a field the
// layout lacks).
int bind_key_fields(unsigned short **key_ndx_tbl, unsigned short *key_cnt,
                    const char *key_fields, qelta_t *qelta);
// The key of a key text, or -1 after message (49).
int convert_ipc_key(key_t *key, const char *ipc_key_str);

int get_data_size(size_t *record_size, size_t *record_cnt, size_t **field_size,
                  qelta_t *qelta, void *filter);
int create_shared_memory(int *shmid, const char *ipc_key_str,
                         size_t record_size, size_t record_cnt,
                         const size_t *field_size, unsigned short field_cnt);
// Pass 2. With key fields (key_cnt > 0, layout indexes in key_ndx_tbl),
// every record stored must have a key not lower than the one stored before
// it, compared as the join searches the table (strcmp, key by key).
int fill_shared_memory(int shmid, size_t record_size, size_t record_cnt,
                       const size_t *field_size, unsigned short field_cnt,
                       qelta_t *qelta, void *filter,
                       const unsigned short *key_ndx_tbl,
                       unsigned short key_cnt);
int smtable_readonly(int shmid);
// Removes the segment that this run created, after a later step failed,
// so that no join finds it half filled. 0, or -1 after a report.
int remove_shared_memory(int shmid);

} // namespace recshmload
