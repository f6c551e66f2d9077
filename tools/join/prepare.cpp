// Join preparation: opening the record files, resolving every field name of
// the control records (through the aliases) into binds, and the small
// record functions of the engine: copying a join record's values into a
// loaded group, comparing a loaded key with the input's, and emptying the
// copy fields of an outer miss.
//
// Every file is opened without program binds, so each handle's bind table
// has one bind per layout field with slots that the join tool points at
// values living elsewhere; it never copies a value into the output.
#include "recjoin.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

#include "rectool/fields.h"
#include "rectool/saved_record.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/strutil.h"

namespace recjoin {

namespace {

// The line of the messages about a join file: its refusal as the output's
// file.
constexpr int join_file_line = 148;

bool same_word(const char *lhs, const char *rhs) {
  return strcasecmp(lhs, rhs) == 0;
}

void put_undefined_field(const char *name) {
  put_msg(72, {"Key field [", name, "] was not defined as a Qelta field.\n"});
}

// The line after the report of a copy field that a layout lacks.
void put_copy_field_missing(const char *role, const char *qelta_name,
                            const char *layout_path) {
  put_msg(113, {"That field is a copy field; the ", role, " Qelta [",
                qelta_name, "] and its layout file [",
                qelta_layout_file(layout_path), "] lack it.\n"});
}

// Prepares a shared-memory entry's names: binds for the layout of the
// entry's name, which describes the table; no file is opened. A join
// filter is refused rather than left unused: the table holds what the
// loader's filter kept.
int prepare_shm_entry(join_ctl_t *entry, qelta_bind_t **bind,
                      unsigned short *bind_cnt, qelta_bind_t ***sorted_bind) {
  if (entry->record_filter != nullptr) {
    put_msg(38, {"Join qelta [", entry->qelta_name,
                 "] with shared memory table [", entry->ipc_key,
                 "] has a join filter: a table's records are filtered when "
                 "it is loaded (recshmload -y), not when it is joined.\n"});
    return -1;
  }
  if (create_shm_bind(bind, bind_cnt, sorted_bind, entry->qelta_name,
                      &entry->shm.layout_path) != 0)
    return -1;
  entry->shm.bind = *bind;
  entry->shm.field_cnt = *bind_cnt;
  return 0;
}

// Opens a file entry's join file, compiles its filter and binds its keys.
int prepare_file_entry(rectool::run_files *files, join_ctl_t *entry) {
  if (files->open_input(&entry->join_qelta, entry->qelta_name,
                        entry->qelta_tag_tbl, entry->qelta_tag_tbl_cnt,
                        {entry->blocks_per_buffer_cnt, entry->buffer_cnt},
                        join_file_line) != 0)
    return -1;
  qelta_t *join = entry->join_qelta;
  entry->filter = nullptr;
  if (entry->record_filter != nullptr &&
      rectool::compile_filter_tree(&entry->filter, entry->record_filter,
                                   *entry->record_filter_origin, join,
                                   entry->qelta_name, 63, 66) != 0)
    return -1;
  return assign_field_bind(&entry->join_key_tbl, entry->key_field_tbl,
                           entry->key_field_tbl_cnt, join->sorted_bind,
                           join->bind_cnt);
}

// Resolves one entry's keys, copy fields and status field, and attaches
// its table.
int prepare_one_join(rectool::run_files *files, join_ctl_t *entry,
                     qelta_t *input_qelta, qelta_t *output_qelta) {
  PRECONDITION(entry->key_field_tbl_cnt > 0);
  qelta_bind_t *bind;
  unsigned short bind_cnt;
  qelta_bind_t **sorted_bind;
  if (entry->ipc_key != nullptr) {
    if (prepare_shm_entry(entry, &bind, &bind_cnt, &sorted_bind) != 0)
      return -1;
  } else {
    if (prepare_file_entry(files, entry) != 0)
      return -1;
    bind = entry->join_qelta->bind;
    bind_cnt = entry->join_qelta->bind_cnt;
    sorted_bind = entry->join_qelta->sorted_bind;
    entry->input_qelta = input_qelta;
  }
  if (assign_field_offset(&entry->join_key_ndx_tbl, entry->key_field_tbl,
                          entry->key_field_tbl_cnt, bind, sorted_bind,
                          bind_cnt) != 0)
    return -1;
  if (map_fields(&entry->input_key_tbl, entry->key_field_tbl,
                 entry->key_field_tbl_cnt, input_qelta->sorted_bind,
                 input_qelta->bind_cnt, entry->map_field, entry->map_field_cnt,
                 "join", "input") != 0)
    return -1;
  if (entry->copy_field_tbl_cnt > 0) {
    // A copy field missing from either layout is named with what it is for
    // and the file whose layout lacks it.
    if (assign_field_bind(&entry->join_cp_bind_tbl, entry->copy_field_tbl,
                          entry->copy_field_tbl_cnt, sorted_bind,
                          bind_cnt) != 0) {
      put_copy_field_missing("join", entry->qelta_name,
                             entry->ipc_key != nullptr
                                 ? entry->shm.layout_path
                                 : entry->join_qelta->record_layout_path);
      return -1;
    }
    if (assign_field_offset(&entry->copy_field_ndx_tbl, entry->copy_field_tbl,
                            entry->copy_field_tbl_cnt, bind, sorted_bind,
                            bind_cnt) != 0)
      return -1;
    if (map_fields(&entry->output_cp_bind_tbl, entry->copy_field_tbl,
                   entry->copy_field_tbl_cnt, output_qelta->sorted_bind,
                   output_qelta->bind_cnt, entry->map_field,
                   entry->map_field_cnt, "join", "output") != 0) {
      put_copy_field_missing("output", output_qelta->qelta_name,
                             output_qelta->record_layout_path);
      return -1;
    }
  }
  entry->status_bind = nullptr;
  if (entry->status_field != nullptr) {
    // The status field names an output field as written: no alias applies.
    entry->status_bind = qelta_find_bind(
        output_qelta->sorted_bind, output_qelta->bind_cnt, entry->status_field);
    if (entry->status_bind == nullptr) {
      put_msg(115, {"Outer join status field [", entry->status_field,
                    "] was not in output layout.\n"});
      return -1;
    }
  }
  if (entry->ipc_key != nullptr)
    return attach_shared_memory(&entry->shm, entry->ipc_key,
                                entry->join_key_ndx_tbl,
                                entry->key_field_tbl_cnt);
  return 0;
}

// Refuses the status field of entry when its output field also takes a
// key or a copied value: the match status and that value would overwrite
// each other in the output. fed_by is the input field that the output
// field takes its value from (NULL: none); a key goes where its input
// field goes, a copied value to the output field its copy field maps to.
// 0, or -1 after the message.
int check_status_field(const join_ctl_t *entry, const qelta_bind_t *fed_by,
                       const join_ctl_t *join_ctl_tbl,
                       unsigned short join_ctl_tbl_cnt) {
  const char *status = entry->status_field;
  for (unsigned short i = 0; i < join_ctl_tbl_cnt; i++) {
    const join_ctl_t &other = join_ctl_tbl[i];
    for (unsigned short k = 0; k < other.key_field_tbl_cnt; k++)
      if (fed_by != nullptr && other.input_key_tbl[k] == fed_by) {
        put_msg(116, {"Outer join status field [", status,
                      "] is a key field of join qelta [", other.qelta_name,
                      "]: the match status would replace its value.\n"});
        return -1;
      }
    for (unsigned short c = 0; c < other.copy_field_tbl_cnt; c++)
      if (other.output_cp_bind_tbl[c] == entry->status_bind) {
        put_msg(118, {"Outer join status field [", status,
                      "] is copied from join qelta [", other.qelta_name,
                      "]: the copied value would replace the match "
                      "status.\n"});
        return -1;
      }
  }
  return 0;
}

} // namespace

int add_join_files(rectool::run_files *files, const join_ctl_t *join_ctl_tbl,
                   unsigned short join_ctl_tbl_cnt) {
  PRECONDITION(files != nullptr);
  PRECONDITION(join_ctl_tbl != nullptr || join_ctl_tbl_cnt == 0);
  trace_start("add_join_files");
  for (unsigned short i = 0; i < join_ctl_tbl_cnt; i++) {
    const join_ctl_t &entry = join_ctl_tbl[i];
    // A table entry opens no file, but its layout is read.
    const int rc =
        entry.ipc_key != nullptr
            ? files->add_configuration(entry.qelta_name, join_file_line)
            : files->add_input(entry.qelta_name, entry.qelta_tag_tbl,
                               entry.qelta_tag_tbl_cnt, join_file_line);
    if (rc != 0)
      return trace_end_d("add_join_files", -1);
  }
  return trace_end_d("add_join_files", 0);
}

void find_field_alias(char **alias, const char *field_name,
                      const map_field_t *map_field,
                      unsigned short map_field_cnt, const char *source,
                      const char *target) {
  PRECONDITION(alias != nullptr);
  PRECONDITION(field_name != nullptr);
  PRECONDITION(map_field != nullptr || map_field_cnt == 0);
  PRECONDITION(source != nullptr && target != nullptr);
  trace_start("find_field_alias");
  *alias = nullptr;
  for (unsigned short i = 0; i < map_field_cnt && *alias == nullptr; i++) {
    const map_field_t &m = map_field[i];
    if (same_word(m.direction1, source) && same_word(m.direction2, target) &&
        same_word(m.field_name1, field_name))
      *alias = m.field_name2;
    else if (same_word(m.direction2, source) &&
             same_word(m.direction1, target) &&
             same_word(m.field_name2, field_name))
      *alias = m.field_name1;
  }
  if (*alias != nullptr)
    debugf("field [%s] is being aliased to [%s]\n", field_name, *alias);
  else
    debugf("no alias found for field [%s]\n", field_name);
  trace_end_void("find_field_alias");
}

int map_fields(qelta_bind_t ***ret_key_bind_tbl, char **field_name_tbl,
               unsigned short field_name_cnt, qelta_bind_t **sorted_bind,
               unsigned short bind_cnt, const map_field_t *map_field,
               unsigned short map_field_cnt, const char *source,
               const char *target) {
  PRECONDITION(ret_key_bind_tbl != nullptr);
  PRECONDITION(field_name_tbl != nullptr);
  PRECONDITION(sorted_bind != nullptr);
  trace_start("map_fields");
  *ret_key_bind_tbl = nullptr;
  auto binds = new_table<qelta_bind_t *>(field_name_cnt, 52);
  if (binds == nullptr)
    return trace_end_d("map_fields", -1);
  for (unsigned short i = 0; i < field_name_cnt; i++) {
    char *alias;
    find_field_alias(&alias, field_name_tbl[i], map_field, map_field_cnt,
                     source, target);
    binds[i] = qelta_find_bind(sorted_bind, bind_cnt,
                               alias != nullptr ? alias : field_name_tbl[i]);
    if (binds[i] == nullptr) {
      put_undefined_field(field_name_tbl[i]);
      std::free(binds);
      return trace_end_d("map_fields", -1);
    }
  }
  *ret_key_bind_tbl = binds;
  return trace_end_d("map_fields", 0);
}

int map_field_names_with_alias(
    qelta_bind_t ***input_map_bind_tbl, qelta_bind_t ***output_map_bind_tbl,
    unsigned short *map_bind_tbl_cnt, qelta_bind_t *to_bind,
    unsigned short to_cnt, qelta_bind_t **from_sorted_bind,
    unsigned short from_cnt, const map_field_t *map_field,
    unsigned short map_field_cnt, const char *source, const char *target) {
  PRECONDITION(input_map_bind_tbl != nullptr);
  PRECONDITION(output_map_bind_tbl != nullptr);
  PRECONDITION(map_bind_tbl_cnt != nullptr);
  PRECONDITION(to_bind != nullptr);
  PRECONDITION(to_cnt > 0);
  PRECONDITION(from_sorted_bind != nullptr);
  PRECONDITION(source != nullptr && target != nullptr);
  trace_start("map_field_names_with_alias");
  *input_map_bind_tbl = nullptr;
  *output_map_bind_tbl = nullptr;
  *map_bind_tbl_cnt = 0;
  auto inputs = new_table<qelta_bind_t *>(to_cnt, 61);
  if (inputs == nullptr)
    return trace_end_d("map_field_names_with_alias", -1);
  auto outputs = new_table<qelta_bind_t *>(to_cnt, 67);
  if (outputs == nullptr) {
    std::free(inputs);
    return trace_end_d("map_field_names_with_alias", -1);
  }
  unsigned short pairs = 0;
  for (unsigned short i = 0; i < to_cnt; i++) {
    char *alias;
    // An output name goes back to the input name that feeds it.
    find_field_alias(&alias, to_bind[i].field_name, map_field, map_field_cnt,
                     target, source);
    qelta_bind_t *from =
        qelta_find_bind(from_sorted_bind, from_cnt,
                        alias != nullptr ? alias : to_bind[i].field_name);
    if (from == nullptr)
      continue;
    inputs[pairs] = from;
    outputs[pairs] = &to_bind[i];
    pairs++;
    debugf("[%s] match\n", from->field_name);
  }
  *input_map_bind_tbl = inputs;
  *output_map_bind_tbl = outputs;
  *map_bind_tbl_cnt = pairs;
  debugf("Mapped %hu fields.\n", pairs);
  return trace_end_d("map_field_names_with_alias", 0);
}

int prepare_joins(rectool::run_files *files, join_ctl_t *join_ctl_tbl,
                  unsigned short join_ctl_tbl_cnt, qelta_t *input_qelta,
                  qelta_t *output_qelta) {
  PRECONDITION(files != nullptr);
  PRECONDITION(join_ctl_tbl != nullptr || join_ctl_tbl_cnt == 0);
  PRECONDITION(input_qelta != nullptr);
  PRECONDITION(output_qelta != nullptr);
  trace_start("prepare_joins");
  for (unsigned short i = 0; i < join_ctl_tbl_cnt; i++)
    if (prepare_one_join(files, &join_ctl_tbl[i], input_qelta, output_qelta) !=
        0)
      return trace_end_d("prepare_joins", -1);
  return trace_end_d("prepare_joins", 0);
}

int check_status_fields(const join_ctl_t *join_ctl_tbl,
                        unsigned short join_ctl_tbl_cnt,
                        const qelta_t *input_qelta,
                        const map_field_t *input_map_field,
                        unsigned short input_map_field_cnt) {
  PRECONDITION(join_ctl_tbl != nullptr || join_ctl_tbl_cnt == 0);
  PRECONDITION(input_qelta != nullptr);
  for (unsigned short i = 0; i < join_ctl_tbl_cnt; i++) {
    const join_ctl_t &entry = join_ctl_tbl[i];
    if (entry.status_bind == nullptr)
      continue;
    // The input field that feeds the status field's output field, found as
    // map_field_names_with_alias pairs them.
    const char *name = entry.status_bind->field_name;
    char *alias;
    find_field_alias(&alias, name, input_map_field, input_map_field_cnt,
                     "output", "input");
    const qelta_bind_t *fed_by =
        qelta_find_bind(input_qelta->sorted_bind, input_qelta->bind_cnt,
                        alias != nullptr ? alias : name);
    if (check_status_field(&entry, fed_by, join_ctl_tbl, join_ctl_tbl_cnt) != 0)
      return -1;
  }
  return 0;
}

int copy_record(field_t **rec, size_t *rec_size, const qelta_bind_t **bind,
                unsigned short bind_cnt) {
  // save_record checks the rest of the arguments.
  PRECONDITION(bind != nullptr);
  trace_in("copy_record");
  size_t record_size = bind_cnt;
  for (unsigned short i = 0; i < bind_cnt; i++)
    record_size += *bind[i]->field_length;
  return trace_out("copy_record",
                   rectool::save_record(rec, rec_size, record_size, bind,
                                        bind_cnt, {78, 100, true}));
}

int compare_field_bind(const field_t *field, const qelta_bind_t **bind_key,
                       unsigned short cnt) {
  PRECONDITION(field != nullptr);
  PRECONDITION(bind_key != nullptr);
  trace_in("compare_field_bind");
  // Values and lengths, as the join files' order is defined: a key that
  // holds a NUL byte differs from one that ends there.
  int c = 0;
  for (unsigned short i = 0; i < cnt && c == 0; i++)
    c = strnncmp(field[i].value, field[i].length, *bind_key[i]->field_buffer,
                 *bind_key[i]->field_length);
  return trace_out("compare_field_bind", c);
}

void null_fields(qelta_bind_t **bind, unsigned short bind_cnt) {
  trace_in("null_fields");
  for (unsigned short i = 0; i < bind_cnt; i++)
    rectool::point_field(*bind[i], rectool::empty_field_value, 0);
  trace_out_void("null_fields");
}

} // namespace recjoin
