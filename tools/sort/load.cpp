// Loading the sort inputs: the sort keys found among the output's fields,
// each input's fields mapped onto the output's by name, the where clauses
// of the control file's entries compiled, and every kept record copied
// into the table of loaded records (table.cpp), already in the output's
// layout.
#include "recsort.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "filter/where.h"
#include "rectool/fields.h"
#include "rectool/records.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/msg.h"

namespace recsort {

unsigned short calc_ndx(const qelta_bind_t *bind,
                        const qelta_bind_t *base_bind) {
  PRECONDITION(bind != nullptr);
  PRECONDITION(base_bind != nullptr);
  PRECONDITION(bind >= base_bind);
  PRECONDITION(bind - base_bind < USHRT_MAX);
  return static_cast<unsigned short>(bind - base_bind);
}

// Finds every key's field among the file's fields by name (without regard
// to case) and stores its layout index in a new table in *ret_key_ndx_tbl.
int assign_order_by_field_offset(unsigned short **ret_key_ndx_tbl,
                                 order_by_t *key_tbl, unsigned short key_cnt,
                                 qelta_bind_t *bind_tbl,
                                 unsigned short bind_cnt,
                                 qelta_bind_t **sorted_bind) {
  PRECONDITION(ret_key_ndx_tbl != nullptr);
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(bind_tbl != nullptr);
  PRECONDITION(sorted_bind != nullptr);
  trace_start("assign_order_by_field_offset");
  *ret_key_ndx_tbl = nullptr;
  auto *key_ndx_tbl = new_table<unsigned short>(key_cnt, 52);
  if (key_ndx_tbl == nullptr)
    return trace_end_d("assign_order_by_field_offset", -1);
  *ret_key_ndx_tbl = key_ndx_tbl;
  for (unsigned short i = 0; i < key_cnt; i++) {
    const qelta_bind_t *bind =
        qelta_find_bind(sorted_bind, bind_cnt, key_tbl[i].field_name);
    if (bind == nullptr) {
      put_msg(65, {"Key field [", key_tbl[i].field_name,
                   "] was not defined as a Qelta field.\n"});
      return trace_end_d("assign_order_by_field_offset", -1);
    }
    key_ndx_tbl[i] = calc_ndx(bind, bind_tbl);
  }
  return trace_end_d("assign_order_by_field_offset", 0);
}

int check_unmapped_key_field(const unsigned short *key_ndx_tbl,
                             unsigned short key_cnt,
                             unsigned short output_field_ndx,
                             const char *input_qelta_name,
                             const char *field_name) {
  if (key_ndx_tbl == nullptr)
    return 0;
  for (unsigned short i = 0; i < key_cnt; i++) {
    if (key_ndx_tbl[i] == output_field_ndx) {
      put_msg(153,
              {"Key field [", field_name, "] was not defined in input qelta [",
               input_qelta_name, "].\n"});
      return -1;
    }
  }
  return 0;
}

// Builds the map from each output field to the input field of the same
// name (no_source_field when the input lacks it) by walking both name-sorted
// bind tables together. With a key index table, every key must be mapped.
int map_io_fields(unsigned short **io_field_map,
                  qelta_bind_t **input_sorted_bind, qelta_bind_t *input_bind,
                  unsigned short input_cnt, qelta_bind_t **output_sorted_bind,
                  qelta_bind_t *output_bind, unsigned short output_cnt,
                  const unsigned short *key_ndx_tbl, unsigned short key_cnt,
                  const char *input_qelta_name) {
  PRECONDITION(io_field_map != nullptr);
  PRECONDITION(input_sorted_bind != nullptr);
  PRECONDITION(input_bind != nullptr);
  PRECONDITION(output_sorted_bind != nullptr);
  PRECONDITION(output_bind != nullptr);
  trace_start("map_io_fields");
  *io_field_map = nullptr;
  auto *map = new_table<unsigned short>(output_cnt, 59);
  if (map == nullptr)
    return trace_end_d("map_io_fields", -1);
  *io_field_map = map;

  unsigned short in = 0;
  unsigned short out = 0;
  unsigned short mapped = 0;
  while (out < output_cnt) {
    const qelta_bind_t *out_bind = output_sorted_bind[out];
    const int order =
        in < input_cnt
            ? qelta_bind_field_name_cmp(&input_sorted_bind[in],
                                        &output_sorted_bind[out])
            : 1; // inputs used up: every output field left is unmapped
    if (order < 0) {
      in++;
      continue;
    }
    const unsigned short out_ndx = calc_ndx(out_bind, output_bind);
    if (order > 0) {
      map[out_ndx] = no_source_field;
      if (check_unmapped_key_field(key_ndx_tbl, key_cnt, out_ndx,
                                   input_qelta_name, out_bind->field_name) != 0)
        return trace_end_d("map_io_fields", -1);
    } else {
      map[out_ndx] = calc_ndx(input_sorted_bind[in], input_bind);
      mapped++;
      in++;
    }
    out++;
  }
  if (mapped == 0) {
    put_msg(129, {"No output fields match input fields.\n"});
    return trace_end_d("map_io_fields", -1);
  }
  debugf("Mapped %hu output fields.\n", mapped);
  return trace_end_d("map_io_fields", 0);
}

// Copies the input's current record into the table in the output's
// layout: mapped values byte for byte, unmapped fields empty.
int copy_sort_record(sort_table_t *table, const qelta_bind_t *input_bind,
                     unsigned short input_bind_cnt,
                     const unsigned short *io_field_map,
                     unsigned short output_field_cnt) {
  PRECONDITION(table != nullptr);
  PRECONDITION(input_bind != nullptr);
  PRECONDITION(input_bind_cnt > 0);
  PRECONDITION(io_field_map != nullptr);
  PRECONDITION(output_field_cnt == table->field_cnt);
  trace_in("copy_sort_record");
  rectool::point_at_fields(table->view, input_bind, io_field_map,
                           output_field_cnt);
  return trace_out("copy_sort_record", table_add_record(table, table->view));
}

int compile_entry_where(void **where, sexpr_t *where_sexpr,
                        const sexpr_line_table *where_lines, qelta_t *qelta,
                        const char *control_file, int line, int file_line) {
  PRECONDITION(where != nullptr);
  PRECONDITION(qelta != nullptr);
  *where = nullptr;
  if (where_sexpr == nullptr)
    return 0;
  // Only a control file has where clauses.
  PRECONDITION(control_file != nullptr);
  char errbuf[256];
  if (where_compile_tree(where, errbuf, sizeof errbuf, where_sexpr,
                         {control_file, where_lines, true}, qelta) != 0) {
    *where = nullptr;
    put_msg(line, {"where_compile_sexpr() failed [", errbuf, "].\n"});
    rectool::put_filter_file_failure(file_line, control_file);
    return -1;
  }
  return 0;
}

// Loads every record that the inputs' filters keep: the -i input, or the
// control file's sort entries in order, into a new table. An input stays
// open after a -1.
int load_sort(sort_table_t *table, const char *input_qelta_name,
              qelta_tag_t *qelta_tag_tbl, unsigned short qelta_tag_tbl_cnt,
              int thread_input_flag, sm_qelta_t *sort, unsigned short sort_cnt,
              qelta_bind_t **output_sorted_bind, qelta_bind_t *output_bind,
              unsigned short output_cnt, const order_by_t *key_tbl,
              unsigned short *key_ndx_tbl, unsigned short key_tbl_cnt,
              rectool::run_files *files, const char *control_file) {
  PRECONDITION(table != nullptr);
  PRECONDITION(files != nullptr);
  PRECONDITION(key_ndx_tbl != nullptr);
  PRECONDITION(key_tbl_cnt > 0);
  trace_start("load_sort");
  sm_qelta_t cmd_line_entry{};
  sm_qelta_t *entries = sort;
  unsigned short entry_cnt = sort_cnt;
  if (input_qelta_name != nullptr) {
    cmd_line_entry = {const_cast<char *>(input_qelta_name),
                      qelta_tag_tbl,
                      qelta_tag_tbl_cnt,
                      4,
                      static_cast<unsigned short>(thread_input_flag ? 3 : 1),
                      nullptr,
                      nullptr};
    entries = &cmd_line_entry;
    entry_cnt = 1;
  }

  if (table_init(table, key_tbl, key_ndx_tbl, key_tbl_cnt, output_cnt) != 0)
    return trace_end_d("load_sort", -1);
  for (unsigned short e = 0; e < entry_cnt; e++) {
    sm_qelta_t &entry = entries[e];
    if (input_qelta_name == nullptr &&
        append_cmd_line_tags(&entry.tag_tbl, &entry.tag_cnt, qelta_tag_tbl,
                             qelta_tag_tbl_cnt, entry.qelta_name) != 0)
      return trace_end_d("load_sort", -1);
    qelta_t *input;
    if (open_sort_input(files, &input, &entry) != 0)
      return trace_end_d("load_sort", -1);
    unsigned short *io_field_map;
    if (map_io_fields(&io_field_map, input->sorted_bind, input->bind,
                      input->bind_cnt, output_sorted_bind, output_bind,
                      output_cnt, key_ndx_tbl, key_tbl_cnt,
                      entry.qelta_name) != 0)
      return trace_end_d("load_sort", -1);
    void *where;
    if (compile_entry_where(&where, entry.where_sexpr, entry.where_lines, input,
                            control_file, 98, 101) != 0)
      return trace_end_d("load_sort", -1);

    int got;
    while ((got = rectool::read_accepted(input, where, 112)) == 1) {
      if (copy_sort_record(table, input->bind, input->bind_cnt, io_field_map,
                           output_cnt) != 0)
        return trace_end_d("load_sort", -1);
    }
    if (got < 0)
      return trace_end_d("load_sort", -1);
    if (input->error != Qelta_all_data_processed) {
      put_msg(140, {"Failed to read all data.\n"});
      return trace_end_d("load_sort", -1);
    }
    qelta_read_close(input);
  }
  debugf("%lu records loaded to sort\n", table->count);
  return trace_end_d("load_sort", 0);
}

} // namespace recsort
