// The debug dumps of the join tool's control records, written once they
// are complete (from the command line or the control file).
#include "recjoin.h"

namespace recjoin {

namespace {

// Prints one numbered line per map field pair, counting from 1, with each side's direction before
// its field name. A count of 0 prints only the header line.
void dump_aliases(const map_field_t *map_field, unsigned short cnt) {
  debugf("\tmap fields: <direction #1> <direction #2>\n");
  for (unsigned short i = 0; i < cnt; i++)
    debugf("\t\t%d. [%s] [%s], [%s] [%s]\n", i + 1, map_field[i].direction1,
           map_field[i].field_name1, map_field[i].direction2,
           map_field[i].field_name2);
}

// Prints one numbered line per tag and its value, counting from 1. A count of 0 prints only the
// header line.
void dump_tags(const qelta_tag_t *tag_tbl, unsigned short cnt) {
  debugf("\tqelta tag: <tag> <tag value>\n");
  for (unsigned short i = 0; i < cnt; i++)
    debugf("\t\t%d. [%s] [%s]\n", i + 1, tag_tbl[i].tag, tag_tbl[i].value);
}

void dump_buffers(unsigned short blocks_per_buffer_cnt,
                  unsigned short buffer_cnt) {
  debugf("\tblocks_per_buffer_cnt = %hu\n", blocks_per_buffer_cnt);
  debugf("\tbuffer_cnt = %hu\n", buffer_cnt);
}

// Prints no header of its own: the caller writes the "copy field:" or "key field:" line first. A
// count of 0 prints nothing.
void dump_names(char *const *names, unsigned short cnt) {
  for (unsigned short i = 0; i < cnt; i++)
    debugf("\t\t%d. [%s]\n", i + 1, names[i]);
}

} // namespace

void dump_input_ctl(const input_ctl_t *input_ctl) {
  PRECONDITION(input_ctl != nullptr);
  debugf("input:\n");
  debugf("\tqelta_name = [%s]\n", input_ctl->qelta_name);
  dump_aliases(input_ctl->map_field, input_ctl->map_field_cnt);
  // Only the filter's address is shown, which tells whether a filter was set, not what it tests.
  debugf("\trecord_filter = %p\n",
         static_cast<void *>(input_ctl->record_filter));
  dump_tags(input_ctl->qelta_tag_tbl, input_ctl->qelta_tag_tbl_cnt);
  dump_buffers(input_ctl->blocks_per_buffer_cnt, input_ctl->buffer_cnt);
  debugf("\n");
}

void dump_join_ctl(const join_ctl_t *join_ctl, unsigned short join_ctl_cnt) {
  // The table may be null only when the count is zero, and then only the "join:" line is printed.
  PRECONDITION(join_ctl != nullptr || join_ctl_cnt == 0);
  debugf("join:\n");
  for (unsigned short j = 0; j < join_ctl_cnt; j++) {
    const join_ctl_t &e = join_ctl[j];
    debugf("\tqelta_name = [%s]\n", e.qelta_name);
    debugf("\tunique_join_flag = [%c] (F)irst/(L)ast\n", e.unique_join_flag);
    debugf("\tinner_outer_join_flag = [%c] (I)nner/(O)outer\n",
           e.inner_outer_join_flag);
    debugf("\tcopy field:\n");
    dump_names(e.copy_field_tbl, e.copy_field_tbl_cnt);
    debugf("\tkey field:\n");
    dump_names(e.key_field_tbl, e.key_field_tbl_cnt);
    dump_aliases(e.map_field, e.map_field_cnt);
    // A null status field is printed as the text NULL, so a null pointer is never passed to %s.
    debugf("\touter join status field = [%s]\n",
           e.status_field != nullptr ? e.status_field : "NULL");
    debugf("\trecord_filter = %p\n", static_cast<void *>(e.record_filter));
    dump_tags(e.qelta_tag_tbl, e.qelta_tag_tbl_cnt);
    dump_buffers(e.blocks_per_buffer_cnt, e.buffer_cnt);
    // A non-null IPC key selects the shared-memory table in join_files and select_match; null
    // means the entry reads a join file.
    debugf("\tIPC key = [%s]\n", e.ipc_key != nullptr ? e.ipc_key : "null");
    debugf("\n");
  }
}

void dump_output_ctl(const output_ctl_t *output_ctl) {
  PRECONDITION(output_ctl != nullptr);
  debugf("output:\n");
  debugf("\tqelta_name = [%s]\n", output_ctl->qelta_name);
  debugf("\trecord_filter = %p\n",
         static_cast<void *>(output_ctl->record_filter));
  dump_tags(output_ctl->qelta_tag_tbl, output_ctl->qelta_tag_tbl_cnt);
  dump_buffers(output_ctl->blocks_per_buffer_cnt, output_ctl->buffer_cnt);
  switch (output_ctl->qelta_open_mode) {
  case Qelta_trunc:
    debugf("\tqelta open mode is Qelta_trunc\n");
    break;
  case Qelta_append:
    debugf("\tqelta open mode is Qelta_append\n");
    break;
  // Any value other than the two known modes prints its number, so a mode added later still shows
  // up in the dump.
  default:
    debugf("\tqelta open mode is unknown (%d)\n",
           static_cast<int>(output_ctl->qelta_open_mode));
    break;
  }
  debugf("\n");
}

} // namespace recjoin
