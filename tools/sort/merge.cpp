// Merging the sorted records with record files that are already sorted on
// the same keys. Each merge file is read one record at a time; a queue
// holds every merge file that still has a record to write, ordered by that
// record's key (among equal keys, the link inserted first comes first).
// On equal keys a loaded record is written before a merge record.
//
// Debug runs keep the queue a sorted list, each insertion walking it from
// its head and tracing every compare(). Otherwise the merge files meet in
// a loser tree, ordered by each current record's keys and then by the
// order in which the records joined the queue, which is the list's order
// exactly; each record's keys are converted once when it is read, and its
// sort code decides most comparisons.
#include "recsort.h"

#include <cstdlib>
#include <utility>

#include "order.h"
#include "rectool/records.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/msg.h"

namespace recsort {

namespace {

// Reads the file's next record that its filter accepts: 1 with a record
// bound, 0 at the normal end of the file, -1 after a failure (a filter
// failure is reported with message line condition_line).
int read_accepted(qelta_t *qelta, void *where, int condition_line) {
  const int got = rectool::read_accepted(qelta, where, condition_line);
  if (got != 0)
    return got;
  return qelta->error == Qelta_all_data_processed ? 0 : -1;
}

// The loaded record of an entry, as a field_t vector in the table's view.
const field_t *loaded_fields(const sort_table_t *table, unsigned long i) {
  record_fields(table, table_record(table, table->entries + i * table->entry_size),
                table->view);
  return table->view;
}

// Writes a loaded record, as loaded_fields gave it, to the output.
int write_loaded(qelta_t *output, const field_t *rec) {
  copy_record_to_bind(output->bind, output->bind_cnt, rec);
  return qelta_write(output);
}

// A merge file's current record, as compare_converted sees it.
struct bound_keys {
  const merge_queue_t *link;
  field_t text(unsigned short i) const {
    const qelta_bind_t &b = link->qelta->bind[link->key_ndx_tbl[i]];
    return {*b.field_buffer, *b.field_length};
  }
  double number(unsigned short slot) const { return link->numbers[slot]; }
};

// Converts the keys of the link's current record: its numbers, its sort
// code.
void convert_keys(const sort_table_t *table, merge_queue_t *link) {
  field_t key_values[max_sort_code_keys];
  for (unsigned short i = 0; i < table->key_cnt; i++) {
    const field_t v = bound_keys{link}.text(i);
    const sort_key_t &key = table->keys[i];
    if (key.value_type == 'N')
      link->numbers[key.number_slot] = string_to_double(v.value);
    if (i < max_sort_code_keys)
      key_values[i] = v;
  }
  encode_sort_code(table, key_values, link->numbers, link->words);
}

// compare() over every key between a loaded record's entry and a link's
// current record, without its trace.
int compare_loaded_bound(const sort_table_t *table, const char *entry,
                         const merge_queue_t *link) {
  unsigned long long words[max_prefix_words];
  std::memcpy(words, entry, table->prefix_words * sizeof words[0]);
  const int order = words_order(words, link->words, table->prefix_words);
  if (order != 0 || table->prefix_decides)
    return order;
  return compare_converted(table, loaded_keys{table, table_record(table, entry)},
                           bound_keys{link});
}

// The merge files' current records in a loser tree: each inner node holds
// the leaf that lost the match there, and the winner is the smallest by
// key, then by the order of joining the queue. A leaf without a link (its
// file ended) loses every match.
class merge_tree {
public:
  merge_tree(const sort_table_t *table, merge_queue_t **leaf,
             unsigned *loser, unsigned count)
      : table_(table), leaf_(leaf), loser_(loser), count_(count) {
    winner_ = count == 1 ? 0 : build(1);
  }
  merge_queue_t *top() const { return leaf_[winner_]; }
  // Plays the winner's leaf again, after its link took its next record or
  // (NULL) its file ended.
  void replay(merge_queue_t *link) {
    unsigned w = winner_;
    leaf_[w] = link;
    for (unsigned node = (w + count_) / 2; node >= 1; node /= 2)
      if (before(loser_[node], w))
        std::swap(loser_[node], w);
    winner_ = w;
  }

private:
  bool before(unsigned a, unsigned b) const {
    const merge_queue_t *l = leaf_[a];
    const merge_queue_t *r = leaf_[b];
    if (l == nullptr || r == nullptr)
      return r == nullptr && l != nullptr;
    int order = words_order(l->words, r->words, table_->prefix_words);
    if (order == 0 && !table_->prefix_decides)
      order = compare_converted(table_, bound_keys{l}, bound_keys{r});
    return order < 0 || (order == 0 && l->seq < r->seq);
  }
  unsigned build(unsigned node) {
    if (node >= count_)
      return node - count_;
    const unsigned l = build(2 * node);
    const unsigned r = build(2 * node + 1);
    if (before(l, r)) {
      loser_[node] = r;
      return l;
    }
    loser_[node] = l;
    return r;
  }

  const sort_table_t *table_;
  merge_queue_t **leaf_;
  unsigned *loser_;
  unsigned count_;
  unsigned winner_;
};

// merge_records outside debug runs, through a loser tree.
int merge_converted(qelta_t *output, const sort_table_t *table,
                    merge_queue_t *merge_queue) {
  unsigned count = 0;
  for (const merge_queue_t *link = merge_queue; link != nullptr;
       link = link->next)
    count++;
  auto **leaf = new_table<merge_queue_t *>(count, 118);
  auto *loser = new_table<unsigned>(count, 118);
  auto *numbers = new_table<double>(count * table->number_cnt, 118);
  if (leaf == nullptr || loser == nullptr || numbers == nullptr)
    return -1;
  // The list is in key order, equal keys in the order they joined it.
  unsigned long seq = 0;
  unsigned i = 0;
  for (merge_queue_t *link = merge_queue; link != nullptr; link = link->next) {
    link->numbers = numbers + i * table->number_cnt;
    link->seq = seq++;
    convert_keys(table, link);
    leaf[i++] = link;
  }
  merge_tree tree(table, leaf, loser, count);
  unsigned long next = 0;
  for (;;) {
    merge_queue_t *head = tree.top();
    if (next < table->count &&
        (head == nullptr ||
         compare_loaded_bound(table, table->entries + next * table->entry_size,
                              head) <= 0)) {
      if (write_loaded(output, loaded_fields(table, next++)) != 0)
        return -1;
      continue;
    }
    if (head == nullptr)
      return 0;
    rectool::copy_record_to_bind(output->bind, head->qelta->bind,
                                 head->io_field_map, output->bind_cnt);
    if (qelta_write(output) != 0)
      return -1;
    const int got = read_accepted(head->qelta, head->where, 91);
    if (got < 0)
      return -1;
    if (got > 0) {
      head->seq = seq++;
      convert_keys(table, head);
    }
    tree.replay(got > 0 ? head : nullptr);
  }
}

} // namespace

// Opens the -m file, or every entry of the control file's merge section
// with the -t tags after its own. With -m, *merge_tbl becomes its entry.
int open_merge_input(qelta_t ***merge_qelta_tbl, const char *merge_qelta_name,
                     qelta_tag_t *qelta_tag_tbl,
                     unsigned short qelta_tag_tbl_cnt, int thread_input_flag,
                     sm_qelta_t **merge_tbl, unsigned short *merge_cnt,
                     rectool::run_files *files) {
  PRECONDITION(merge_qelta_tbl != nullptr);
  PRECONDITION(merge_tbl != nullptr);
  PRECONDITION(merge_cnt != nullptr);
  trace_start("open_merge_input");
  *merge_qelta_tbl = nullptr;
  if (merge_qelta_name != nullptr) {
    auto *cmd_line_entry = new_table<sm_qelta_t>(1, 81);
    if (cmd_line_entry == nullptr)
      return trace_end_d("open_merge_input", -1);
    *cmd_line_entry = {const_cast<char *>(merge_qelta_name),
                       qelta_tag_tbl,
                       qelta_tag_tbl_cnt,
                       4,
                       static_cast<unsigned short>(thread_input_flag ? 3 : 1),
                       nullptr,
                       nullptr};
    *merge_tbl = cmd_line_entry;
    *merge_cnt = 1;
  } else if (*merge_cnt == 0) {
    return trace_end_d("open_merge_input", 0);
  }

  auto *handles = new_table<qelta_t *>(*merge_cnt, 81);
  if (handles == nullptr)
    return trace_end_d("open_merge_input", -1);
  for (unsigned short i = 0; i < *merge_cnt; i++) {
    sm_qelta_t &entry = (*merge_tbl)[i];
    if (merge_qelta_name == nullptr &&
        append_cmd_line_tags(&entry.tag_tbl, &entry.tag_cnt, qelta_tag_tbl,
                             qelta_tag_tbl_cnt, entry.qelta_name) != 0)
      return trace_end_d("open_merge_input", -1);
    if (open_sort_input(files, &handles[i], &entry) != 0)
      return trace_end_d("open_merge_input", -1);
  }
  *merge_qelta_tbl = handles;
  return trace_end_d("open_merge_input", 0);
}

// Maps each merge file's fields onto the output's, and finds the sort keys
// among each merge file's own fields.
int map_merge_fields(unsigned short ***merge_io_field_map,
                     unsigned short ***merge_key_ndx_tbl,
                     qelta_t **merge_qelta_tbl, unsigned short merge_cnt,
                     qelta_bind_t **output_sorted_bind,
                     qelta_bind_t *output_bind, unsigned short output_cnt,
                     order_by_t *key_tbl, unsigned short key_cnt) {
  PRECONDITION(merge_io_field_map != nullptr);
  PRECONDITION(merge_key_ndx_tbl != nullptr);
  trace_start("map_merge_fields");
  *merge_io_field_map = nullptr;
  *merge_key_ndx_tbl = nullptr;
  if (merge_cnt == 0)
    return trace_end_d("map_merge_fields", 0);
  PRECONDITION(merge_qelta_tbl != nullptr);
  auto *maps = new_table<unsigned short *>(merge_cnt, 63);
  if (maps == nullptr)
    return trace_end_d("map_merge_fields", -1);
  auto *key_ndx = new_table<unsigned short *>(merge_cnt, 70);
  if (key_ndx == nullptr)
    return trace_end_d("map_merge_fields", -1);
  for (unsigned short i = 0; i < merge_cnt; i++) {
    qelta_t *merge = merge_qelta_tbl[i];
    if (map_io_fields(&maps[i], merge->sorted_bind, merge->bind,
                      merge->bind_cnt, output_sorted_bind, output_bind,
                      output_cnt, nullptr, 0, nullptr) != 0 ||
        assign_order_by_field_offset(&key_ndx[i], key_tbl, key_cnt, merge->bind,
                                     merge->bind_cnt, merge->sorted_bind) != 0)
      return trace_end_d("map_merge_fields", -1);
  }
  *merge_io_field_map = maps;
  *merge_key_ndx_tbl = key_ndx;
  return trace_end_d("map_merge_fields", 0);
}

// Reads each merge file's first accepted record and queues the file; a
// file without one gets no link.
int create_merge_queue(merge_queue_t **merge_queue, qelta_t **merge_qelta_tbl,
                       unsigned short merge_cnt,
                       unsigned short **merge_io_field_map, order_by_t *key_tbl,
                       unsigned short **merge_key_ndx_tbl,
                       unsigned short key_cnt, sm_qelta_t *merge_tbl,
                       const char *control_file) {
  PRECONDITION(merge_queue != nullptr);
  trace_start("create_merge_queue");
  *merge_queue = nullptr;
  if (merge_cnt == 0)
    return trace_end_d("create_merge_queue", 0);
  PRECONDITION(merge_qelta_tbl != nullptr);
  PRECONDITION(merge_io_field_map != nullptr);
  PRECONDITION(merge_key_ndx_tbl != nullptr);
  PRECONDITION(merge_tbl != nullptr);
  for (unsigned short i = 0; i < merge_cnt; i++) {
    void *where;
    if (compile_entry_where(&where, merge_tbl[i].where_sexpr,
                            merge_tbl[i].where_lines, merge_qelta_tbl[i],
                            control_file, 62, 66) != 0)
      return trace_end_d("create_merge_queue", -1);
    const int got = read_accepted(merge_qelta_tbl[i], where, 85);
    if (got < 0)
      return trace_end_d("create_merge_queue", -1);
    if (got == 0)
      continue;
    auto *link = new_table<merge_queue_t>(1, 118);
    if (link == nullptr)
      return trace_end_d("create_merge_queue", -1);
    *link = {merge_qelta_tbl[i], where, merge_io_field_map[i],
             merge_key_ndx_tbl[i], nullptr, {}, nullptr, 0};
    add_to_merge_queue(merge_queue, link, key_tbl, key_cnt);
  }
  return trace_end_d("create_merge_queue", 0);
}

// Inserts link after every queued link whose record does not compare
// above its own.
int add_to_merge_queue(merge_queue_t **merge_queue, merge_queue_t *link,
                       order_by_t *key_tbl, unsigned short key_cnt) {
  PRECONDITION(merge_queue != nullptr);
  PRECONDITION(link != nullptr);
  PRECONDITION(key_tbl != nullptr);
  trace_in("add_to_merge_queue");
  merge_queue_t **place = merge_queue;
  while (*place != nullptr &&
         compare_order_by_bind(link->qelta->bind, link->key_ndx_tbl,
                               (*place)->qelta->bind, (*place)->key_ndx_tbl,
                               key_tbl, key_cnt) >= 0)
    place = &(*place)->next;
  link->next = *place;
  *place = link;
  return trace_out("add_to_merge_queue", 0);
}

int compare_order_by_bind(qelta_bind_t *lhs_bind, unsigned short *lhs_key_ndx,
                          qelta_bind_t *rhs_bind, unsigned short *rhs_key_ndx,
                          order_by_t *key_tbl, unsigned short key_cnt) {
  PRECONDITION(lhs_bind != nullptr && lhs_key_ndx != nullptr);
  PRECONDITION(rhs_bind != nullptr && rhs_key_ndx != nullptr);
  PRECONDITION(key_tbl != nullptr);
  trace_in("compare_order_by_bind");
  for (unsigned short i = 0; i < key_cnt; i++) {
    const qelta_bind_t &l = lhs_bind[lhs_key_ndx[i]];
    const qelta_bind_t &r = rhs_bind[rhs_key_ndx[i]];
    const int result = compare(
        *l.field_buffer, *l.field_length, *r.field_buffer, *r.field_length,
        key_tbl[i].value_type, key_tbl[i].ascend_descend);
    if (result != 0)
      return trace_out("compare_order_by_bind", result);
  }
  return trace_out("compare_order_by_bind", 0);
}

int compare_sort_field_bind(const field_t *field, const order_by_t *key_tbl,
                            const unsigned short *field_key_ndx,
                            const qelta_bind_t *bind,
                            const unsigned short *bind_key_ndx,
                            unsigned short key_cnt) {
  PRECONDITION(field != nullptr && field_key_ndx != nullptr);
  PRECONDITION(bind != nullptr && bind_key_ndx != nullptr);
  PRECONDITION(key_tbl != nullptr);
  trace_in("compare_sort_field_bind");
  for (unsigned short i = 0; i < key_cnt; i++) {
    const field_t &l = field[field_key_ndx[i]];
    const qelta_bind_t &r = bind[bind_key_ndx[i]];
    const int result =
        compare(l.value, l.length, *r.field_buffer, *r.field_length,
                key_tbl[i].value_type, key_tbl[i].ascend_descend);
    if (result != 0)
      return trace_out("compare_sort_field_bind", result);
  }
  return trace_out("compare_sort_field_bind", 0);
}

// Writes the loaded records and the queued merge records in one key order.
int merge_records(qelta_t *output, const sort_table_t *table,
                  const order_by_t *key_tbl, const unsigned short *key_ndx_tbl,
                  unsigned short key_cnt, merge_queue_t *merge_queue) {
  PRECONDITION(output != nullptr);
  PRECONDITION(table != nullptr);
  PRECONDITION(key_tbl != nullptr);
  PRECONDITION(merge_queue != nullptr);
  trace_start("merge_records");
  if (!debug_flag && table->converted)
    return trace_end_d("merge_records",
                       merge_converted(output, table, merge_queue));
  // merge_write takes the table as modifiable; it is only read.
  auto *keys = const_cast<order_by_t *>(key_tbl);
  const unsigned long record_cnt = table->count;
  unsigned long next = 0;
  while (next < record_cnt || merge_queue != nullptr) {
    int rc;
    const field_t *rec =
        next < record_cnt ? loaded_fields(table, next) : nullptr;
    if (rec != nullptr &&
        (merge_queue == nullptr ||
         compare_sort_field_bind(rec, key_tbl, key_ndx_tbl,
                                 merge_queue->qelta->bind,
                                 merge_queue->key_ndx_tbl, key_cnt) <= 0)) {
      rc = write_loaded(output, rec);
      next++;
    } else
      rc = merge_write(output, &merge_queue, keys, key_cnt);
    if (rc != 0)
      return trace_end_d("merge_records", -1);
  }
  return trace_end_d("merge_records", 0);
}

// Writes the head link's current record, reads that file's next accepted
// record and queues the link again (or drops it at the file's end).
int merge_write(qelta_t *output, merge_queue_t **merge_queue,
                order_by_t *key_tbl, unsigned short key_cnt) {
  PRECONDITION(output != nullptr);
  PRECONDITION(merge_queue != nullptr && *merge_queue != nullptr);
  trace_in("merge_write");
  merge_queue_t *link = *merge_queue;
  rectool::copy_record_to_bind(output->bind, link->qelta->bind,
                               link->io_field_map, output->bind_cnt);
  if (qelta_write(output) != 0)
    return trace_out("merge_write", -1);
  *merge_queue = link->next;
  const int got = read_accepted(link->qelta, link->where, 91);
  if (got <= 0)
    return trace_out("merge_write", got);
  add_to_merge_queue(merge_queue, link, key_tbl, key_cnt);
  return trace_out("merge_write", 0);
}

} // namespace recsort
