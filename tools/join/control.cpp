// The join control file: one s-expression list of tuples, each a section
// word and its items, every word compared without regard to case:
//   (input (qelta NAME ATTRIBUTE ...))
//   (join (qelta NAME ATTRIBUTE ...) ...)
//   (output (qelta NAME ATTRIBUTE ...))
// walked into the input record, the table of join entries and the output
// record. Every syntax error names the number of its tuple and is followed
// by the line on which the tuple begins; an element that nothing reads is
// refused, with its own line. The strings of the control records point
// into the tree, which is never freed. A reader of a table starts a new
// table each time, so that a repeated attribute replaces the earlier one;
// an attribute word that its section does not know is a syntax error that
// names the word (a misspelt key-fields would otherwise leave its entry
// without keys).
#include "recjoin.h"

#include <strings.h>
#include <utility>

#include "rectool/control_values.h"
#include "sexpr/control.h"
#include "util/alloc.h"

namespace recjoin {

namespace {

// Whether each section has been read (or failed) in this file.
bool input_seen;
bool join_seen;
bool output_seen;
// The line table of the file's tree, for the messages that name an
// element's line, and the origin of its where clauses. Like the tree,
// they are kept until the program ends.
sexpr_line_table ctl_lines;
where_origin ctl_origin;

// The message lines of the shared value readers in this file.
constexpr sexpr_tag_lines tag_lines{0, 51, 0, 57, 68, 64, 77, 83, 91};
constexpr sexpr_value_lines ushort_lines{0, 45, 54, 165};
constexpr sexpr_value_lines open_mode_lines{0, 46, 56, 166};
// The file's own messages and the lines that say where a fault lies.
constexpr control_file_lines file_lines{47, 155, 153, 154, 152};

// Reports a syntax error and gives -1, so that a check reads
//   return syntax_error("text", line, tuple_no);
int syntax_error(const char *msg, int line, unsigned short tuple_no) {
  control_syntax_error(msg, "", line, tuple_no);
  return -1;
}

bool is_word(const char *text, const char *word) {
  return strcasecmp(text, word) == 0;
}
// A cell that holds a string (a missing cell holds none).
bool has_string(const sexpr_t *cell) {
  return cell != nullptr && sexpr_is_string(cell);
}
bool has_list(const sexpr_t *cell) {
  return cell != nullptr && sexpr_is_list(cell);
}

// Makes room for one more item of a table counted in an unsigned short:
// false after a syntax error at too_many_line when it holds 65535, or
// after the report of a failed realloc at realloc_line.
template <typename T>
bool grow_one(T **tbl, unsigned short cnt, int realloc_line,
              const char *too_many, int too_many_line,
              unsigned short tuple_no) {
  if (cnt == max_item_cnt) {
    syntax_error(too_many, too_many_line, tuple_no);
    return false;
  }
  return table_reserve(tbl, cnt, cnt + 1UL, realloc_line);
}

// A (DIRECTION NAME) pair of an alias.
int assign_list_pair(char **direction, char **field_name, sexpr_t *pair,
                     unsigned short tuple_no) {
  trace_start("assign_list_pair");
  if (!has_string(pair))
    return trace_end_d("assign_list_pair",
                       syntax_error("expected a string", 48, tuple_no));
  const sexpr_t *second = sexpr_next(pair);
  if (second == nullptr)
    return trace_end_d(
        "assign_list_pair",
        syntax_error("expected S-expression to have two values", 59, tuple_no));
  if (!sexpr_is_string(second))
    return trace_end_d("assign_list_pair",
                       syntax_error("expected a string", 64, tuple_no));
  if (sexpr_next(second) != nullptr)
    return trace_end_d(
        "assign_list_pair",
        syntax_error("expected S-expression to have two values", 73, tuple_no));
  *direction = sexpr_string(pair);
  *field_name = sexpr_string(second);
  debugf("first: [%s], second [%s]\n", *direction, *field_name);
  return trace_end_d("assign_list_pair", 0);
}

// Aliases ((DIRECTION NAME) (DIRECTION NAME)) ...; a third item is
// refused.
int assign_map_fields(map_field_t **tbl, unsigned short *cnt, sexpr_t *aliases,
                      unsigned short tuple_no) {
  trace_start("assign_map_fields");
  *tbl = nullptr;
  *cnt = 0;
  for (sexpr_t *cell = aliases; cell != nullptr; cell = sexpr_next(cell)) {
    if (!sexpr_is_list(cell))
      return trace_end_d("assign_map_fields",
                         syntax_error("expected a list", 51, tuple_no));
    if (!grow_one(tbl, *cnt, 65, "more than 65535 aliases", 67, tuple_no))
      return trace_end_d("assign_map_fields", -1);
    map_field_t &alias = (*tbl)[(*cnt)++];
    alias = {};
    const sexpr_t *first = sexpr_list(cell);
    if (!has_list(first))
      return trace_end_d("assign_map_fields",
                         syntax_error("expected a list", 58, tuple_no));
    if (assign_list_pair(&alias.direction1, &alias.field_name1,
                         sexpr_list(first), tuple_no) != 0)
      return trace_end_d("assign_map_fields", -1);
    const sexpr_t *second = sexpr_next(first);
    if (second == nullptr)
      return trace_end_d(
          "assign_map_fields",
          syntax_error("expected map_field to have two values", 83, tuple_no));
    if (!sexpr_is_list(second))
      return trace_end_d("assign_map_fields",
                         syntax_error("expected a list", 58, tuple_no));
    if (assign_list_pair(&alias.direction2, &alias.field_name2,
                         sexpr_list(second), tuple_no) != 0)
      return trace_end_d("assign_map_fields", -1);
    if (sexpr_next(second) != nullptr)
      return trace_end_d(
          "assign_map_fields",
          syntax_error("expected map_field to have two values", 94, tuple_no));
    debugf("direction: [%s], field name: [%s]\n", alias.direction1,
           alias.field_name1);
    debugf("direction: [%s], field name: [%s]\n", alias.direction2,
           alias.field_name2);
  }
  return trace_end_d("assign_map_fields", 0);
}

// (FIELD ...) alone: the copy fields and the key fields.
int assign_field_list(const char *func, char ***tbl, unsigned short *cnt,
                      sexpr_t *value, unsigned short tuple_no) {
  trace_start(func);
  *tbl = nullptr;
  *cnt = 0;
  if (!has_list(value))
    return trace_end_d(func, syntax_error("expected list", 46, tuple_no));
  for (sexpr_t *cell = sexpr_list(value); cell != nullptr;
       cell = sexpr_next(cell)) {
    if (!sexpr_is_string(cell))
      return trace_end_d(func, syntax_error("expected a string", 56, tuple_no));
    if (!grow_one(tbl, *cnt, 63, "more than 65535 fields in list", 61,
                  tuple_no))
      return trace_end_d(func, -1);
    (*tbl)[(*cnt)++] = sexpr_string(cell);
    debugf("field: [%s]\n", sexpr_string(cell));
  }
  if (sexpr_next(value) != nullptr)
    return trace_end_d(func,
                       syntax_error("too many items in list", 85, tuple_no));
  return trace_end_d(func, 0);
}

int assign_copy_fields(join_ctl_t *entry, sexpr_t *value,
                       unsigned short tuple_no) {
  return assign_field_list("assign_copy_fields", &entry->copy_field_tbl,
                           &entry->copy_field_tbl_cnt, value, tuple_no);
}

int assign_key_fields(join_ctl_t *entry, sexpr_t *value,
                      unsigned short tuple_no) {
  return assign_field_list("assign_key_fields", &entry->key_field_tbl,
                           &entry->key_field_tbl_cnt, value, tuple_no);
}

// (outer-join [(status-field NAME)] ...): the last status field wins.
int assign_outer_join(join_ctl_t *entry, sexpr_t *items,
                      unsigned short tuple_no) {
  trace_start("assign_outer_join");
  entry->inner_outer_join_flag = 'O';
  for (sexpr_t *cell = items; cell != nullptr; cell = sexpr_next(cell)) {
    if (!sexpr_is_list(cell))
      return trace_end_d("assign_outer_join",
                         syntax_error("expected a list", 44, tuple_no));
    const sexpr_t *item = sexpr_list(cell);
    if (item == nullptr)
      return trace_end_d("assign_outer_join",
                         syntax_error("expected a list", 51, tuple_no));
    if (!sexpr_is_string(item))
      return trace_end_d("assign_outer_join",
                         syntax_error("expected a string", 56, tuple_no));
    debugf("str = [%s]\n", sexpr_string(item));
    if (!is_word(sexpr_string(item), "status-field"))
      return trace_end_d("assign_outer_join",
                         syntax_error("syntax error", 90, tuple_no));
    const sexpr_t *name = sexpr_next(item);
    if (!has_string(name))
      return trace_end_d(
          "assign_outer_join",
          syntax_error("expected status field name", 72, tuple_no));
    if (sexpr_nothing_after(ctl_lines, name, "one value", 159, tuple_no) != 0)
      return trace_end_d("assign_outer_join", -1);
    entry->status_field = sexpr_string(name);
  }
  return trace_end_d("assign_outer_join", 0);
}

int assign_unique_join(join_ctl_t *entry, sexpr_t *value,
                       unsigned short tuple_no) {
  if (!has_string(value))
    return syntax_error("expected first/last", 101, tuple_no);
  const char *text = sexpr_string(value);
  debugf("str = [%s]\n", text);
  if (is_word(text, "first-record"))
    entry->unique_join_flag = 'F';
  else if (is_word(text, "last-record"))
    entry->unique_join_flag = 'L';
  else
    return syntax_error("expected first/last", 117, tuple_no);
  return sexpr_nothing_after(ctl_lines, value, "one value", 160, tuple_no);
}

int assign_ipc_key(join_ctl_t *entry, sexpr_t *value, unsigned short tuple_no) {
  // The text is converted when the table is attached.
  if (!has_string(value))
    return syntax_error("expected key value", 129, tuple_no);
  if (sexpr_nothing_after(ctl_lines, value, "one value", 161, tuple_no) != 0)
    return -1;
  entry->ipc_key = sexpr_string(value);
  debugf("str = [%s]\n", entry->ipc_key);
  return 0;
}

// The attributes that every section knows, for a record T with the
// members of a section.
// A (tags ...) attribute replaces the table of an earlier one.
template <typename T> int apply_tags(T *t, sexpr_t *v, unsigned short n) {
  t->qelta_tag_tbl = nullptr;
  t->qelta_tag_tbl_cnt = 0;
  return assign_tag(&t->qelta_tag_tbl, &t->qelta_tag_tbl_cnt, v, tag_lines, n);
}
template <typename T> int apply_blocks(T *t, sexpr_t *v, unsigned short n) {
  return assign_ushort(&t->blocks_per_buffer_cnt, v, ushort_lines, ctl_lines,
                       n);
}
template <typename T> int apply_buffers(T *t, sexpr_t *v, unsigned short n) {
  return assign_ushort(&t->buffer_cnt, v, ushort_lines, ctl_lines, n);
}
template <typename T> int apply_aliases(T *t, sexpr_t *v, unsigned short n) {
  return assign_map_fields(&t->map_field, &t->map_field_cnt, v, n);
}

// One attribute list (WORD VALUE ...) of a section: (where ...) is kept
// whole as the filter's tree; any other known word applies its value.
template <typename T, std::size_t N>
int apply_attribute(const char *func, T *target, const sexpr_t *attribute,
                    const sexpr_attribute<T> (&table)[N],
                    unsigned short tuple_no) {
  trace_start(func);
  const char *word =
      sexpr_attribute_word(attribute, tuple_no, 41, "empty attribute", 43);
  if (word == nullptr)
    return trace_end_d(func, -1);
  debugf("str = [%s]\n", word);
  if (is_word(word, "where")) {
    if (sexpr_nothing_after(ctl_lines, sexpr_next(attribute), "one condition",
                            163, tuple_no) != 0)
      return trace_end_d(func, -1);
    target->record_filter = const_cast<sexpr_t *>(attribute);
    target->record_filter_origin = &ctl_origin;
    return trace_end_d(func, 0);
  }
  const sexpr_attribute<T> *entry = sexpr_find_attribute(table, word);
  if (entry == nullptr)
    return trace_end_d(func, sexpr_unknown_attribute(word, 137, tuple_no));
  return trace_end_d(func,
                     entry->apply(target, sexpr_next(attribute), tuple_no));
}

int assign_input_qelta_attribute(input_ctl_t *input, const sexpr_t *attribute,
                                 unsigned short tuple_no) {
  static constexpr sexpr_attribute<input_ctl_t> attributes[] = {
      {"tags", apply_tags<input_ctl_t>},
      {"map-fields", apply_aliases<input_ctl_t>},
      {"blocks-per-buffer", apply_blocks<input_ctl_t>},
      {"buffer-count", apply_buffers<input_ctl_t>},
  };
  return apply_attribute("assign_input_qelta_attribute", input, attribute,
                         attributes, tuple_no);
}

int assign_join_qelta_attribute(join_ctl_t *entry, const sexpr_t *attribute,
                                unsigned short tuple_no) {
  static constexpr sexpr_attribute<join_ctl_t> attributes[] = {
      {"tags", apply_tags<join_ctl_t>},
      {"map-fields", apply_aliases<join_ctl_t>},
      {"blocks-per-buffer", apply_blocks<join_ctl_t>},
      {"buffer-count", apply_buffers<join_ctl_t>},
      {"copy-fields", assign_copy_fields},
      {"key-fields", assign_key_fields},
      {"outer-join", assign_outer_join},
      {"unique-join", assign_unique_join},
      {"ipc-key", assign_ipc_key},
  };
  return apply_attribute("assign_join_qelta_attribute", entry, attribute,
                         attributes, tuple_no);
}

int assign_output_qelta(output_ctl_t *output, const sexpr_t *attribute,
                        unsigned short tuple_no) {
  static constexpr sexpr_attribute<output_ctl_t> attributes[] = {
      {"tags", apply_tags<output_ctl_t>},
      {"blocks-per-buffer", apply_blocks<output_ctl_t>},
      {"buffer-count", apply_buffers<output_ctl_t>},
      {"open-mode",
       [](output_ctl_t *out, sexpr_t *value, unsigned short n) {
         return assign_open_mode(&out->qelta_open_mode, value, open_mode_lines,
                                 ctl_lines, n);
       }},
  };
  return apply_attribute("assign_output_qelta", output, attribute, attributes,
                         tuple_no);
}

// The line numbers of one section's entry checks.
struct entry_lines {
  int not_list, not_string, no_name, not_qelta, attribute_not_list;
};

// Reads an entry (qelta NAME ATTRIBUTE ...) into name, applying each
// attribute with apply.
template <typename T>
int assign_entry(const char *func, T *target, const sexpr_t *item,
                 const entry_lines &lines,
                 int (*apply)(T *, const sexpr_t *, unsigned short),
                 unsigned short tuple_no) {
  trace_start(func);
  if (!sexpr_is_list(item))
    return trace_end_d(
        func, syntax_error("expected a list", lines.not_list, tuple_no));
  const sexpr_t *entry = sexpr_list(item);
  if (!has_string(entry))
    return trace_end_d(
        func, syntax_error("expected a string", lines.not_string, tuple_no));
  debugf("section [%s]\n", sexpr_string(entry));
  const sexpr_t *name = sexpr_next(entry);
  if (!has_string(name))
    return trace_end_d(
        func, syntax_error("expected a string", lines.no_name, tuple_no));
  debugf("attribute [%s]\n", sexpr_string(name));
  if (!is_word(sexpr_string(entry), "qelta"))
    return trace_end_d(func, syntax_error("expected qelta literal",
                                          lines.not_qelta, tuple_no));
  target->qelta_name = sexpr_string(name);
  debugf("found qelta [%s]\n", target->qelta_name);
  for (const sexpr_t *cell = sexpr_next(name); cell != nullptr;
       cell = sexpr_next(cell)) {
    if (!sexpr_is_list(cell))
      return trace_end_d(
          func,
          syntax_error("expected a list", lines.attribute_not_list, tuple_no));
    if (apply(target, sexpr_list(cell), tuple_no) != 0)
      return trace_end_d(func, -1);
  }
  return trace_end_d(func, 0);
}

int assign_input(input_ctl_t *input, sexpr_t *items, unsigned short tuple_no,
                 qelta_tag_t *tag_tbl, unsigned short tag_cnt) {
  *input = input_ctl_t{};
  input->blocks_per_buffer_cnt = 2;
  input->buffer_cnt = 1;
  if (assign_entry("assign_input_qelta", input, items, {49, 56, 71, 80, 43},
                   assign_input_qelta_attribute, tuple_no) != 0 ||
      sexpr_nothing_after(ctl_lines, items, "one (qelta NAME ...) item", 157,
                          tuple_no) != 0)
    return -1;
  // The command line's -t tags follow the section's own.
  return append_tag(&input->qelta_tag_tbl, &input->qelta_tag_tbl_cnt, tag_tbl,
                    tag_cnt);
}

int assign_output(output_ctl_t *output, sexpr_t *items, unsigned short tuple_no,
                  qelta_tag_t *tag_tbl, unsigned short tag_cnt) {
  *output = output_ctl_t{};
  output->blocks_per_buffer_cnt = 2;
  output->buffer_cnt = 1;
  output->qelta_open_mode = Qelta_trunc;
  if (assign_entry("assign_output_qelta", output, items, {48, 55, 70, 79, 94},
                   assign_output_qelta, tuple_no) != 0 ||
      sexpr_nothing_after(ctl_lines, items, "one (qelta NAME ...) item", 158,
                          tuple_no) != 0)
    return -1;
  return append_tag(&output->qelta_tag_tbl, &output->qelta_tag_tbl_cnt, tag_tbl,
                    tag_cnt);
}

int assign_join(join_ctl_t **tbl, unsigned short *cnt, sexpr_t *items,
                unsigned short tuple_no, qelta_tag_t *tag_tbl,
                unsigned short tag_cnt) {
  trace_start("assign_join");
  if (!sexpr_is_list(items))
    return trace_end_d("assign_join",
                       syntax_error("expected a list", 48, tuple_no));
  for (const sexpr_t *item = items; item != nullptr; item = sexpr_next(item)) {
    if (!grow_one(tbl, *cnt, 62, "more than 65535 join entries", 60, tuple_no))
      return trace_end_d("assign_join", -1);
    join_ctl_t *entry = &(*tbl)[(*cnt)++];
    *entry = join_ctl_t{};
    entry->blocks_per_buffer_cnt = 2;
    entry->buffer_cnt = 1;
    entry->initial_read_flag = 1;
    if (assign_entry("assign_join_qelta", entry, item, {48, 83, 98, 107, 43},
                     assign_join_qelta_attribute, tuple_no) != 0)
      return trace_end_d("assign_join", -1);
    // Every join compares at least one key field.
    if (entry->key_field_tbl_cnt == 0)
      return trace_end_d("assign_join",
                         syntax_error("expected key-fields", 112, tuple_no));
    if (append_tag(&entry->qelta_tag_tbl, &entry->qelta_tag_tbl_cnt, tag_tbl,
                   tag_cnt) != 0)
      return trace_end_d("assign_join", -1);
  }
  return trace_end_d("assign_join", 0);
}

// Hands one tuple to its section's reader; each section may appear once.
int level1_syntax(input_ctl_t *input_ctl, join_ctl_t **join_ctl_tbl,
                  unsigned short *join_ctl_tbl_cnt, output_ctl_t *output_ctl,
                  const sexpr_t *tuple, unsigned short tuple_no,
                  qelta_tag_t *tag_tbl, unsigned short tag_cnt) {
  trace_start("level1_syntax");
  if (!has_string(tuple))
    return trace_end_d("level1_syntax",
                       syntax_error("expected a string", 53, tuple_no));
  sexpr_t *rest = sexpr_next(tuple);
  if (rest == nullptr)
    return trace_end_d("level1_syntax",
                       syntax_error("null list", 62, tuple_no));
  const char *word = sexpr_string(tuple);
  int rc;
  if (is_word(word, "input")) {
    if (input_seen) {
      put_msg(69, {"More than one INPUT configuration found.\n"});
      return trace_end_d("level1_syntax", -1);
    }
    input_seen = true;
    rc = assign_input(input_ctl, rest, tuple_no, tag_tbl, tag_cnt);
  } else if (is_word(word, "join")) {
    if (join_seen) {
      put_msg(85, {"More than one JOIN configuration found.\n"});
      return trace_end_d("level1_syntax", -1);
    }
    join_seen = true;
    rc = assign_join(join_ctl_tbl, join_ctl_tbl_cnt, rest, tuple_no, tag_tbl,
                     tag_cnt);
  } else if (is_word(word, "output")) {
    if (output_seen) {
      put_msg(102, {"More than one OUTPUT configuration found.\n"});
      return trace_end_d("level1_syntax", -1);
    }
    output_seen = true;
    rc = assign_output(output_ctl, rest, tuple_no, tag_tbl, tag_cnt);
  } else {
    rc = syntax_error("unknown section", 117, tuple_no);
  }
  return trace_end_d("level1_syntax", rc);
}

} // namespace

int assign_control_information(input_ctl_t *input_ctl,
                               join_ctl_t **join_ctl_tbl,
                               unsigned short *join_ctl_tbl_cnt,
                               output_ctl_t *output_ctl,
                               const char *control_file,
                               qelta_tag_t *qelta_tag_tbl,
                               unsigned short qelta_tag_tbl_cnt) {
  PRECONDITION(input_ctl != nullptr);
  PRECONDITION(join_ctl_tbl != nullptr);
  PRECONDITION(join_ctl_tbl_cnt != nullptr);
  PRECONDITION(output_ctl != nullptr);
  PRECONDITION(control_file != nullptr);
  trace_start("assign_control_information");
  *input_ctl = input_ctl_t{};
  *join_ctl_tbl = nullptr;
  *join_ctl_tbl_cnt = 0;
  *output_ctl = output_ctl_t{};
  input_seen = join_seen = output_seen = false;

  sexpr_t *tree;
  sexpr_load_report report;
  if (control_file_load(&tree, control_file, file_lines, &report) != 0)
    return trace_end_d("assign_control_information", -1);
  ctl_lines = std::move(report.lines);
  ctl_origin = where_origin{control_file, &ctl_lines, true};
  unsigned short tuple_no = 0;
  for (const sexpr_t *cell = tree; cell != nullptr; cell = sexpr_next(cell)) {
    tuple_no++;
    const int result =
        !sexpr_is_list(cell)
            ? syntax_error("expected a list", 64, tuple_no)
            : level1_syntax(input_ctl, join_ctl_tbl, join_ctl_tbl_cnt,
                            output_ctl, sexpr_list(cell), tuple_no,
                            qelta_tag_tbl, qelta_tag_tbl_cnt);
    if (result != 0) {
      control_tuple_note(file_lines, control_file, ctl_lines, cell);
      return trace_end_d("assign_control_information", -1);
    }
  }
  // A run needs all three sections: stop before any file is opened.
  struct section {
    bool seen;
    int line;
    const char *word;
  };
  const section sections[] = {{input_seen, 119, "INPUT"},
                              {join_seen, 126, "JOIN"},
                              {output_seen, 133, "OUTPUT"}};
  for (const section &s : sections)
    if (!s.seen) {
      put_msg(s.line, {"No ", s.word, " configuration found in control file [",
                       control_file, "].\n"});
      return trace_end_d("assign_control_information", -1);
    }
  if (debug_flag) {
    dump_input_ctl(input_ctl);
    dump_join_ctl(*join_ctl_tbl, *join_ctl_tbl_cnt);
    dump_output_ctl(output_ctl);
  }
  return trace_end_d("assign_control_information", 0);
}

} // namespace recjoin
