// The sort control file: one s-expression list of tuples, each a section
// word and its items:
//   (order-by (FIELD ATTRIBUTE ...) ...)
//   (sort (qelta NAME ENTRY-ATTRIBUTE ...) ... (algorithm NAME))
//   (merge (qelta NAME ENTRY-ATTRIBUTE ...) ...)
//   (output (qelta NAME OUTPUT-ATTRIBUTE ...))
// walked into the key table, the sort and merge entries, the algorithm
// letter and the output settings. Every syntax error names the number of
// its tuple and is followed by the line on which the tuple begins; an
// element that nothing reads is refused, with its own line. The names in
// the control records point into the tree, which is never freed.
#include "recsort.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>

#include "rectool/control_values.h"
#include "sexpr/control.h"
#include "util/alloc.h"
#include "util/msg.h"

namespace recsort {

namespace {

// Whether each section has been seen in the file being read.
bool order_by_seen;
bool sort_seen;
bool merge_seen;
bool output_seen;
// The line table of the file's tree, for the messages that name an
// element's line and for its where clauses. Like the tree, it is kept
// until the program ends.
sexpr_line_table ctl_lines;

// The message lines of the shared value readers in this file.
constexpr sexpr_tag_lines tag_lines{41, 48, 51, 54, 58, 61, 74, 80, 88};
constexpr sexpr_value_lines ushort_lines{40, 45, 54, 169};
constexpr sexpr_value_lines open_mode_lines{38, 42, 52, 170};
// The file's own messages and the lines that say where a fault lies.
constexpr control_file_lines file_lines{74, 164, 162, 163, 161};

// Reports a syntax error and gives -1, so that a check reads
//   return syntax_error("text", line, tuple_no);
int syntax_error(const char *msg, int line, unsigned short tuple_no) {
  control_syntax_error(msg, "", line, tuple_no);
  return -1;
}

} // namespace

// Sets the defaults, then (with a file name) loads the control file and
// reads its tuples in order. -1 after the first error's message.
int assign_control_information(order_by_t **order_by,
                               unsigned short *order_by_cnt, sm_qelta_t **sort,
                               unsigned short *sort_cnt, char *sort_algorithm,
                               sm_qelta_t **merge, unsigned short *merge_cnt,
                               output_t *output, const char *control_file) {
  PRECONDITION(order_by != nullptr && order_by_cnt != nullptr);
  PRECONDITION(sort != nullptr && sort_cnt != nullptr);
  PRECONDITION(sort_algorithm != nullptr);
  PRECONDITION(merge != nullptr && merge_cnt != nullptr);
  PRECONDITION(output != nullptr);
  trace_start("assign_control_information");
  *order_by = nullptr;
  *order_by_cnt = 0;
  *sort = nullptr;
  *sort_cnt = 0;
  *merge = nullptr;
  *merge_cnt = 0;
  *output = {nullptr, nullptr, 0, 2, 1, Qelta_trunc};
  order_by_seen = sort_seen = merge_seen = output_seen = false;
  if (control_file == nullptr)
    return trace_end_d("assign_control_information", 0);

  sexpr_t *tree;
  sexpr_load_report report;
  if (control_file_load(&tree, control_file, file_lines, &report) != 0)
    return trace_end_d("assign_control_information", -1);
  ctl_lines = std::move(report.lines);
  unsigned short tuple_no = 0;
  for (sexpr_t *cell = tree; cell != nullptr; cell = sexpr_next(cell)) {
    tuple_no++;
    const int result =
        !sexpr_is_list(cell)
            ? syntax_error("expected a list", 92, tuple_no)
            : level1_syntax(order_by, order_by_cnt, sort, sort_cnt,
                            sort_algorithm, merge, merge_cnt, output,
                            sexpr_list(cell), tuple_no);
    if (result != 0) {
      control_tuple_note(file_lines, control_file, ctl_lines, cell);
      return trace_end_d("assign_control_information", result);
    }
  }
  if (output->qelta_name == nullptr) {
    // Without an output there is nowhere to write: stop before any input
    // is read.
    put_msg(110, {"No OUTPUT configuration found in control file [",
                  control_file, "].\n"});
    return trace_end_d("assign_control_information", -1);
  }
  return trace_end_d("assign_control_information", 0);
}

// Hands one tuple to its section's reader; each section may appear once.
int level1_syntax(order_by_t **order_by, unsigned short *order_by_cnt,
                  sm_qelta_t **sort, unsigned short *sort_cnt,
                  char *sort_algorithm, sm_qelta_t **merge,
                  unsigned short *merge_cnt, output_t *output, sexpr_t *tuple,
                  unsigned short tuple_no) {
  trace_start("level1_syntax");
  if (tuple == nullptr)
    return trace_end_d("level1_syntax",
                       syntax_error("empty tuple", 57, tuple_no));
  if (!sexpr_is_string(tuple))
    return trace_end_d("level1_syntax",
                       syntax_error("expected a string", 59, tuple_no));
  sexpr_t *rest = sexpr_next(tuple);
  if (rest == nullptr)
    return trace_end_d("level1_syntax",
                       syntax_error("null list", 68, tuple_no));

  const char *word = sexpr_string(tuple);
  bool *seen;
  int line;
  const char *duplicate;
  if (std::strcmp(word, "order-by") == 0) {
    seen = &order_by_seen;
    line = 75;
    duplicate = "More than one ORDER-BY configuration found.\n";
  } else if (std::strcmp(word, "sort") == 0) {
    seen = &sort_seen;
    line = 92;
    duplicate = "More than one SORT configuration found.\n";
  } else if (std::strcmp(word, "merge") == 0) {
    seen = &merge_seen;
    line = 109;
    duplicate = "More than one MERGE configuration found.\n";
  } else if (std::strcmp(word, "output") == 0) {
    seen = &output_seen;
    line = 126;
    duplicate = "More than one OUTPUT configuration found.\n";
  } else {
    return trace_end_d("level1_syntax",
                       syntax_error("unknown section", 141, tuple_no));
  }
  if (*seen) {
    put_msg(line, {duplicate});
    return trace_end_d("level1_syntax", -1);
  }
  *seen = true;

  int result;
  if (seen == &order_by_seen)
    result = assign_order_by(order_by, order_by_cnt, rest, tuple_no);
  else if (seen == &sort_seen)
    result = assign_sort(sort, sort_cnt, sort_algorithm, rest, tuple_no);
  else if (seen == &merge_seen)
    result = assign_sort(merge, merge_cnt, nullptr, rest, tuple_no);
  else
    result = assign_output(output, rest, tuple_no);
  return trace_end_d("level1_syntax", result);
}

// Builds the key table from the order-by items (FIELD ATTRIBUTE ...).
int assign_order_by(order_by_t **ret_order_by, unsigned short *ret_order_by_cnt,
                    sexpr_t *keys, unsigned short tuple_no) {
  PRECONDITION(ret_order_by != nullptr && ret_order_by_cnt != nullptr);
  trace_start("assign_order_by");
  order_by_t *key_tbl = nullptr;
  unsigned short key_cnt = 0;
  for (sexpr_t *item = keys; item != nullptr; item = sexpr_next(item)) {
    if (key_cnt == max_item_cnt)
      return trace_end_d("assign_order_by",
                         syntax_error("more than 65535 keys", 56, tuple_no));
    if (!table_reserve(&key_tbl, key_cnt, key_cnt + 1UL, 54))
      return trace_end_d("assign_order_by", -1);
    if (!sexpr_is_list(item))
      return trace_end_d("assign_order_by",
                         syntax_error("expected a list", 62, tuple_no));
    sexpr_t *key = sexpr_list(item);
    if (key == nullptr)
      return trace_end_d("assign_order_by",
                         syntax_error("empty key", 66, tuple_no));
    if (!sexpr_is_string(key))
      return trace_end_d("assign_order_by",
                         syntax_error("expected a string", 69, tuple_no));
    order_by_t &new_key = key_tbl[key_cnt++];
    new_key = {sexpr_string(key), 'A', 'A'};
    debugf("found field [%s]\n", new_key.field_name);
    if (assign_field_attribute(&new_key, sexpr_next(key), tuple_no) != 0)
      return trace_end_d("assign_order_by", -1);
  }
  *ret_order_by = key_tbl;
  *ret_order_by_cnt = key_cnt;
  return trace_end_d("assign_order_by", 0);
}

// Applies a key's attribute words; a later one overrides an earlier one.
int assign_field_attribute(order_by_t *order_by, sexpr_t *attributes,
                           unsigned short tuple_no) {
  PRECONDITION(order_by != nullptr);
  trace_start("assign_field_attribute");
  struct attribute_word {
    const char *word;
    bool direction;
    char letter;
  };
  static constexpr attribute_word words[] = {
      {"ascending", true, 'A'},        {"descending", true, 'D'},
      {"ascii", false, 'A'},           {"numeric", false, 'N'},
      {"high-value-null", false, 'H'},
  };
  for (sexpr_t *cell = attributes; cell != nullptr; cell = sexpr_next(cell)) {
    if (!sexpr_is_string(cell))
      return trace_end_d("assign_field_attribute",
                         syntax_error("expected a string", 46, tuple_no));
    const attribute_word *match = nullptr;
    for (const attribute_word &w : words)
      if (std::strcmp(sexpr_string(cell), w.word) == 0) {
        match = &w;
        break;
      }
    if (match == nullptr)
      return trace_end_d("assign_field_attribute",
                         syntax_error("expected [ascending|decending] or "
                                      "[ascii|numeric|high-value-null]",
                                      54, tuple_no));
    if (match->direction) {
      order_by->ascend_descend = match->letter;
      debugf("ascend_decend = [%c]\n", match->letter);
    } else {
      order_by->value_type = match->letter;
      debugf("value_type = [%c]\n", match->letter);
    }
  }
  return trace_end_d("assign_field_attribute", 0);
}

// Builds the entries of the sort section (sort_algorithm given) or of the
// merge section (sort_algorithm NULL: no algorithm items). An item of any
// other word is refused.
int assign_sort(sm_qelta_t **ret_sort, unsigned short *ret_sort_cnt,
                char *sort_algorithm, sexpr_t *items, unsigned short tuple_no) {
  PRECONDITION(ret_sort != nullptr && ret_sort_cnt != nullptr);
  trace_start("assign_sort");
  sm_qelta_t *entries = nullptr;
  unsigned short entry_cnt = 0;
  for (sexpr_t *item = items; item != nullptr; item = sexpr_next(item)) {
    if (!sexpr_is_list(item))
      return trace_end_d("assign_sort",
                         syntax_error("expected a list", 58, tuple_no));
    sexpr_t *head = sexpr_list(item);
    if (head == nullptr)
      return trace_end_d("assign_sort",
                         syntax_error("empty item", 61, tuple_no));
    if (!sexpr_is_string(head))
      return trace_end_d("assign_sort",
                         syntax_error("expected a string", 65, tuple_no));
    const char *word = sexpr_string(head);
    debugf("section [%s]\n", word);
    const bool is_qelta = std::strcmp(word, "qelta") == 0;
    if (!is_qelta &&
        (sort_algorithm == nullptr || std::strcmp(word, "algorithm") != 0))
      return trace_end_d(
          "assign_sort",
          sort_algorithm != nullptr
              ? sexpr_unexpected_element(
                    ctl_lines, item,
                    "(qelta NAME ...) or (algorithm NAME), in lower case", 165,
                    tuple_no)
              : sexpr_unexpected_element(ctl_lines, item,
                                         "(qelta NAME ...), in lower case", 166,
                                         tuple_no));
    sexpr_t *value = sexpr_next(head);
    if (value == nullptr || !sexpr_is_string(value))
      return trace_end_d("assign_sort",
                         syntax_error("expected a string", 80, tuple_no));
    debugf("attribute [%s]\n", sexpr_string(value));

    if (is_qelta) {
      if (entry_cnt == max_item_cnt)
        return trace_end_d(
            "assign_sort",
            syntax_error("more than 65535 qelta entries", 132, tuple_no));
      if (!table_reserve(&entries, entry_cnt, entry_cnt + 1UL, 136))
        return trace_end_d("assign_sort", -1);
      sm_qelta_t &entry = entries[entry_cnt++];
      entry = {sexpr_string(value), nullptr, 0, 2, 1, nullptr, nullptr};
      debugf("found qelta [%s]\n", entry.qelta_name);
      if (assign_sort_qelta(&entry, sexpr_next(value), tuple_no) != 0)
        return trace_end_d("assign_sort", -1);
    } else if (assign_algorithm(sort_algorithm, value, tuple_no) != 0) {
      return trace_end_d("assign_sort", -1);
    }
  }
  *ret_sort = entries;
  *ret_sort_cnt = entry_cnt;
  return trace_end_d("assign_sort", 0);
}

int assign_sort_qelta(sm_qelta_t *sort, sexpr_t *attributes,
                      unsigned short tuple_no) {
  PRECONDITION(sort != nullptr);
  trace_start("assign_sort_qelta");
  for (sexpr_t *cell = attributes; cell != nullptr; cell = sexpr_next(cell)) {
    if (!sexpr_is_list(cell))
      return trace_end_d("assign_sort_qelta",
                         syntax_error("expected a list", 43, tuple_no));
    if (assign_sort_qelta_attribute(sort, sexpr_list(cell), tuple_no) != 0)
      return trace_end_d("assign_sort_qelta", -1);
  }
  return trace_end_d("assign_sort_qelta", 0);
}

// Applies one entry attribute: (tag (TAG VALUE) ...), (blocks-per-buffer
// N), (buffer-count N) or (where CONDITION); any other word is a syntax
// error that names it.
int assign_sort_qelta_attribute(sm_qelta_t *sort, sexpr_t *attribute,
                                unsigned short tuple_no) {
  PRECONDITION(sort != nullptr);
  trace_start("assign_sort_qelta_attribute");
  static constexpr sexpr_attribute<sm_qelta_t> attributes[] = {
      {"tag",
       [](sm_qelta_t *entry, sexpr_t *value, unsigned short tuple) {
         return assign_tag(&entry->tag_tbl, &entry->tag_cnt, value, tag_lines,
                           tuple);
       }},
      {"blocks-per-buffer",
       [](sm_qelta_t *entry, sexpr_t *value, unsigned short tuple) {
         return assign_ushort(&entry->blocks_per_buffer_cnt, value,
                              ushort_lines, ctl_lines, tuple);
       }},
      {"buffer-count",
       [](sm_qelta_t *entry, sexpr_t *value, unsigned short tuple) {
         return assign_ushort(&entry->buffer_cnt, value, ushort_lines,
                              ctl_lines, tuple);
       }},
      // The whole (where ...) list is the filter's tree.
      {"where", nullptr},
  };
  const char *word =
      sexpr_attribute_word(attribute, tuple_no, 39, "empty attribute", 44);
  if (word == nullptr)
    return trace_end_d("assign_sort_qelta_attribute", -1);
  const auto *entry = sexpr_find_attribute(attributes, word);
  int result;
  if (entry == nullptr) {
    result = sexpr_unknown_attribute(word, 140, tuple_no);
  } else if (entry->apply == nullptr) {
    result = sexpr_nothing_after(ctl_lines, sexpr_next(attribute),
                                 "one condition", 168, tuple_no);
    if (result == 0) {
      sort->where_sexpr = attribute;
      sort->where_lines = &ctl_lines;
    }
  } else {
    result = entry->apply(sort, sexpr_next(attribute), tuple_no);
  }
  return trace_end_d("assign_sort_qelta_attribute", result);
}

// Sets the letter from an algorithm name (without regard to case).
int assign_algorithm(char *sort_algorithm, sexpr_t *value,
                     unsigned short tuple_no) {
  PRECONDITION(sort_algorithm != nullptr);
  PRECONDITION(value != nullptr);
  trace_start("assign_algorithm");
  static constexpr struct {
    const char *name;
    char letter;
  } algorithms[] = {{"insertion-sort", 'I'},
                    {"shell-sort", 'S'},
                    {"heap-sort", 'H'},
                    {"merge-sort", 'M'},
                    {"quick-sort", 'Q'}};
  if (!sexpr_is_string(value))
    return trace_end_d("assign_algorithm",
                       syntax_error("expected a string", 57, tuple_no));
  if (sexpr_next(value) != nullptr)
    return trace_end_d(
        "assign_algorithm",
        syntax_error("extra argument found for algorithm", 63, tuple_no));
  debugf("algorithm: [%s]\n", sexpr_string(value));
  for (const auto &algorithm : algorithms)
    if (strcasecmp(sexpr_string(value), algorithm.name) == 0) {
      *sort_algorithm = algorithm.letter;
      return trace_end_d("assign_algorithm", 0);
    }
  return trace_end_d("assign_algorithm",
                     syntax_error("unknown algorithm", 78, tuple_no));
}

// Reads the output section's one item, (qelta NAME OUTPUT-ATTRIBUTE ...);
// a further item is refused.
int assign_output(output_t *output, sexpr_t *items, unsigned short tuple_no) {
  PRECONDITION(output != nullptr);
  PRECONDITION(items != nullptr);
  trace_start("assign_output");
  if (!sexpr_is_list(items))
    return trace_end_d("assign_output",
                       syntax_error("expected a list", 45, tuple_no));
  sexpr_t *head = sexpr_list(items);
  if (head == nullptr)
    return trace_end_d("assign_output",
                       syntax_error("empty item", 48, tuple_no));
  if (!sexpr_is_string(head))
    return trace_end_d("assign_output",
                       syntax_error("expected a string", 52, tuple_no));
  debugf("section [%s]\n", sexpr_string(head));
  sexpr_t *value = sexpr_next(head);
  if (value == nullptr || !sexpr_is_string(value))
    return trace_end_d("assign_output",
                       syntax_error("expected a string", 67, tuple_no));
  debugf("attribute [%s]\n", sexpr_string(value));
  if (strcasecmp(sexpr_string(head), "qelta") != 0)
    return trace_end_d("assign_output",
                       syntax_error("expected qelta literal", 76, tuple_no));
  output->qelta_name = sexpr_string(value);
  debugf("found qelta [%s]\n", output->qelta_name);
  if (assign_output_qelta(output, sexpr_next(value), tuple_no) != 0)
    return trace_end_d("assign_output", -1);
  return trace_end_d("assign_output",
                     sexpr_nothing_after(ctl_lines, items,
                                         "one (qelta NAME ...) item", 167,
                                         tuple_no));
}

int assign_output_qelta(output_t *output, sexpr_t *attributes,
                        unsigned short tuple_no) {
  PRECONDITION(output != nullptr);
  trace_start("assign_output_qelta");
  for (sexpr_t *cell = attributes; cell != nullptr; cell = sexpr_next(cell)) {
    if (!sexpr_is_list(cell))
      return trace_end_d("assign_output_qelta",
                         syntax_error("expected a list", 43, tuple_no));
    if (assign_output_qelta_attribute(output, sexpr_list(cell), tuple_no) != 0)
      return trace_end_d("assign_output_qelta", -1);
  }
  return trace_end_d("assign_output_qelta", 0);
}

// Applies one output attribute: (tag (TAG VALUE) ...), (blocks-per-buffer
// N), (buffer-count N) or (open-mode truncate|append); any other word is a
// syntax error that names it.
int assign_output_qelta_attribute(output_t *output, sexpr_t *attribute,
                                  unsigned short tuple_no) {
  PRECONDITION(output != nullptr);
  trace_start("assign_output_qelta_attribute");
  static constexpr sexpr_attribute<output_t> attributes[] = {
      {"tag",
       [](output_t *out, sexpr_t *value, unsigned short tuple) {
         return assign_tag(&out->tag_tbl, &out->tag_cnt, value, tag_lines,
                           tuple);
       }},
      {"blocks-per-buffer",
       [](output_t *out, sexpr_t *value, unsigned short tuple) {
         return assign_ushort(&out->blocks_per_buffer_cnt, value, ushort_lines,
                              ctl_lines, tuple);
       }},
      {"buffer-count",
       [](output_t *out, sexpr_t *value, unsigned short tuple) {
         return assign_ushort(&out->buffer_cnt, value, ushort_lines, ctl_lines,
                              tuple);
       }},
      {"open-mode",
       [](output_t *out, sexpr_t *value, unsigned short tuple) {
         return assign_open_mode(&out->qelta_open_mode, value, open_mode_lines,
                                 ctl_lines, tuple);
       }},
  };
  const char *word =
      sexpr_attribute_word(attribute, tuple_no, 39, "empty attribute", 43);
  if (word == nullptr)
    return trace_end_d("assign_output_qelta_attribute", -1);
  debugf("str = [%s]\n", word);
  const auto *entry = sexpr_find_attribute(attributes, word);
  const int result =
      entry != nullptr ? entry->apply(output, sexpr_next(attribute), tuple_no)
                       : sexpr_unknown_attribute(word, 143, tuple_no);
  return trace_end_d("assign_output_qelta_attribute", result);
}

int check_control_inputs(const char *control_file, unsigned short sort_cnt,
                         unsigned short merge_cnt,
                         const char *merge_qelta_name) {
  PRECONDITION(control_file != nullptr);
  // A file without sort and merge sections would leave nothing to read,
  // and the run would write an empty output.
  if (sort_cnt == 0 && merge_cnt == 0 && merge_qelta_name == nullptr) {
    put_msg(150, {"No input found in control file [", control_file,
                  "]: neither its SORT nor its MERGE section holds a (qelta "
                  "NAME ...) item, written in lower case.\n"});
    return -1;
  }
  return 0;
}

int check_merge_sources(const char *merge_qelta_name,
                        unsigned short merge_cnt) {
  if (merge_qelta_name != nullptr && merge_cnt > 0) {
    put_msg(146, {"Cannot merge -m qelta [", merge_qelta_name,
                  "] with a control file that has a MERGE configuration.\n"});
    return -1;
  }
  return 0;
}

} // namespace recsort
