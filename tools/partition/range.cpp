// Range partitions: the range file of lower bounds, one a line, sorted in
// byte order into the partition order, and the search that finds the
// partition of a key.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "recpart.h"
#include "util/cfgfile.h"
#include "util/loadfile.h"
#include "util/msg.h"
#include "util/sorts.h"

namespace recpart {

// Beyond this many bounds the insertion sort's quadratic cost starts to
// tell; the shell sort takes over.
static const unsigned long insertion_sort_max = 50;
static const unsigned long partition_cnt_max = 65535;

int divvy_cmp(const void *x, const void *y) {
  return strcmp(*static_cast<const char *const *>(x),
                *static_cast<const char *const *>(y));
}

// Frees a table that will not be handed out.
static void free_text_table(char **tbl, unsigned long cnt) {
  for (unsigned long i = 0; i < cnt; ++i)
    free(tbl[i]);
  free(tbl);
}

int load_range_partition_file(char ***divvy_text,
                              unsigned short *divvy_text_cnt,
                              const char *divvy_fname) {
  static const char fn[] = "load_range_partition_file";
  trace_start(fn);
  PRECONDITION(divvy_text != nullptr);
  PRECONDITION(divvy_text_cnt != nullptr);
  PRECONDITION(divvy_fname != nullptr);
  *divvy_text = nullptr;
  *divvy_text_cnt = 0;

  char **tbl = nullptr;
  unsigned long cnt = 0;
  if (load_text_file(&tbl, &cnt, divvy_fname) == -1) {
    free_text_table(tbl, cnt);
    return trace_end_d(fn, -1);
  }
  if (cnt > partition_cnt_max) {
    put_msg(52, {"number of partitions (", cnt, ") exceeded maximum (",
                 partition_cnt_max, ").\n"});
    free_text_table(tbl, cnt);
    return trace_end_d(fn, -1);
  }
  if (cnt == 0) {
    put_msg(65, {"Partition definition file was empty.\n"});
    put_msg(66, {"That file is [", divvy_fname, "].\n"});
    free_text_table(tbl, cnt);
    return trace_end_d(fn, -1);
  }
  // A line end written as "\r\n" would leave an invisible carriage return
  // at the end of a bound, which every key would then sort against. Every
  // line is in the table, so line i + 1 is entry i.
  for (unsigned long i = 0; i < cnt; ++i) {
    const size_t len = strlen(tbl[i]);
    if (len > 0 && tbl[i][len - 1] == '\r') {
      put_carriage_return(67, i + 1, divvy_fname);
      free_text_table(tbl, cnt);
      return trace_end_d(fn, -1);
    }
  }
  if (cnt <= insertion_sort_max)
    insertion_sort(tbl, cnt, sizeof *tbl, divvy_cmp);
  else
    shell_sort(tbl, cnt, sizeof *tbl, divvy_cmp);

  // Two equal bounds would make two partitions with one value, whose
  // outputs are one file truncated and written twice: refuse the file.
  for (unsigned long i = 1; i < cnt; ++i) {
    if (divvy_cmp(&tbl[i - 1], &tbl[i]) == 0) {
      put_msg(79, {"Partition value [", tbl[i],
                   "] appears more than once in partition definition file [",
                   divvy_fname, "].\n"});
      free_text_table(tbl, cnt);
      return trace_end_d(fn, -1);
    }
  }
  *divvy_text = tbl;
  *divvy_text_cnt = static_cast<unsigned short>(cnt);
  return trace_end_d(fn, 0);
}

int find_partition(unsigned short *partition_ndx, const char *key,
                   char **divvy_tbl, unsigned short divvy_tbl_cnt) {
  static const char fn[] = "find_partition";
  trace_start(fn);
  PRECONDITION(partition_ndx != nullptr);
  PRECONDITION(key != nullptr);
  PRECONDITION(divvy_tbl != nullptr);
  PRECONDITION(divvy_tbl_cnt > 0);
  *partition_ndx = 0;

  if (divvy_cmp(&key, &divvy_tbl[0]) < 0) {
    put_msg(44, {"Partition key value [", shown_value{key},
                 "] is less than lowest defined partition partition [",
                 divvy_tbl[0], "].\n"});
    return trace_end_d(fn, -1);
  }
  // The equal bound, else the greatest bound below the key.
  auto *entry = static_cast<char **>(
      psearch(&key, divvy_tbl, divvy_tbl_cnt, sizeof *divvy_tbl, divvy_cmp));
  PRECONDITION(entry >= divvy_tbl && entry < divvy_tbl + divvy_tbl_cnt);
  *partition_ndx = static_cast<unsigned short>(entry - divvy_tbl);
  if (debug_flag)
    debugf("partition_ndx = %hu\n", *partition_ndx);
  return trace_end_d(fn, 0);
}

} // namespace recpart
