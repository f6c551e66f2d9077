// The aggregate tool's record loop: the input read in order and cut into
// groups of consecutive records with equal key values, each record folded
// into every function, and one output record written per group.
//
// The output record holds the group's key values, copied into buffers of
// the tool's own (the input's values change with every read), and the
// functions' results; every other output field stays empty, even one that
// the input also has.
#include "recagg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rectool/records.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/msg.h"

namespace recagg {

namespace {

// Points every numeric function at one shared conversion per source
// field, so that a field folded by several functions is converted once
// per record. 0, or -1 after the report.
int share_source_numbers(func_t *func_tbl, unsigned short func_cnt,
                         const qelta_t *input) {
  auto *numbers = new_table<source_number>(input->bind_cnt, 55);
  if (numbers == nullptr)
    return -1;
  std::fill_n(numbers, input->bind_cnt, source_number{});
  for (unsigned short i = 0; i < func_cnt; i++) {
    func_t &f = func_tbl[i];
    if (f.func_type == Sum || f.func_type == Average ||
        f.func_type == Num_min || f.func_type == Num_max)
      f.number = &numbers[f.src_bind - input->bind];
  }
  return 0;
}

// A new record: no source field of it is converted yet.
void forget_numbers(func_t *func_tbl, unsigned short func_cnt) {
  for (unsigned short i = 0; i < func_cnt; i++)
    if (func_tbl[i].number != nullptr)
      func_tbl[i].number->converted = false;
}

} // namespace

int copy_bind(qelta_bind_t **to_bind_tbl, qelta_bind_t **from_bind_tbl,
              char **buffers, size_t *sizes, unsigned short key_cnt) {
  PRECONDITION(to_bind_tbl != nullptr);
  PRECONDITION(from_bind_tbl != nullptr);
  PRECONDITION(buffers != nullptr);
  PRECONDITION(sizes != nullptr);
  trace_in("copy_bind");
  for (unsigned short i = 0; i < key_cnt; i++) {
    const char *value = *from_bind_tbl[i]->field_buffer;
    const size_t length = *from_bind_tbl[i]->field_length;
    if (sizes[i] < length + 1) {
      auto *grown = static_cast<char *>(std::realloc(buffers[i], length + 1));
      if (grown == nullptr) {
        unix_error("malloc()/realloc() failed", "", 62);
        return trace_out("copy_bind", -1);
      }
      buffers[i] = grown;
      sizes[i] = length + 1;
    }
    std::memcpy(buffers[i], value, length);
    buffers[i][length] = '\0';
    *to_bind_tbl[i]->field_buffer = buffers[i];
    *to_bind_tbl[i]->field_length = length;
  }
  return trace_out("copy_bind", 0);
}

int output_record(qelta_t *output, unsigned long rec_cnt, func_t *func_tbl,
                  unsigned short func_cnt, void *output_filter) {
  PRECONDITION(output != nullptr);
  PRECONDITION(rec_cnt > 0);
  PRECONDITION(func_tbl != nullptr && func_cnt > 0);
  trace_in("output_record");
  for (unsigned short i = 0; i < func_cnt; i++) {
    if (eval_agfunc(&func_tbl[i], rec_cnt) != 0) {
      put_msg(93, {"That value is field [", func_tbl[i].result_field_name,
                   "] of output record ", output->record_cnt + 1, " of file [",
                   output->file_name, "].\n"});
      return trace_out("output_record", -1);
    }
  }
  if (rectool::output_record(output, output_filter, 61) != 0)
    return trace_out("output_record", -1);
  // Written or not, the next group starts afresh.
  for (unsigned short i = 0; i < func_cnt; i++)
    func_tbl[i].first = 1;
  return trace_out("output_record", 0);
}

int process_file(qelta_t *output, qelta_t *input,
                 qelta_bind_t **input_key_bind, qelta_bind_t **output_key_bind,
                 unsigned short key_cnt, func_t *func_tbl,
                 unsigned short func_cnt, void *input_filter,
                 void *output_filter) {
  PRECONDITION(output != nullptr);
  PRECONDITION(input != nullptr);
  PRECONDITION(func_tbl != nullptr);
  PRECONDITION(key_cnt == 0 ||
               (input_key_bind != nullptr && output_key_bind != nullptr));
  trace_start("process_file");
  auto *sizes = new_table<size_t>(key_cnt, 55);
  auto *buffers = new_table<char *>(key_cnt, 55);
  if (sizes == nullptr || buffers == nullptr ||
      share_source_numbers(func_tbl, func_cnt, input) != 0)
    return trace_end_d("process_file", -1);
  std::fill_n(sizes, key_cnt, 0);
  std::fill_n(buffers, key_cnt, nullptr);

  unsigned long rec_cnt = 0;
  bool first_record = true;
  for (;;) {
    const int got = rectool::read_accepted(input, input_filter, 66,
                                           "input where_condition() failed [");
    if (got < 0)
      return trace_end_d("process_file", -1);
    if (got == 0) {
      // A failed read still writes the group in progress.
      if (rec_cnt > 0 && output_record(output, rec_cnt, func_tbl, func_cnt,
                                       output_filter) != 0)
        return trace_end_d("process_file", -1);
      if (input->error == Qelta_all_data_processed)
        return trace_end_d("process_file", 0);
      put_msg(120, {"Failed to read all data.\n"});
      return trace_end_d("process_file", -1);
    }
    if (key_cnt > 0) {
      if (first_record) {
        if (copy_bind(output_key_bind, input_key_bind, buffers, sizes,
                      key_cnt) != 0)
          return trace_end_d("process_file", -1);
        first_record = false;
      } else if (compare_bind(
                     const_cast<const qelta_bind_t **>(output_key_bind),
                     const_cast<const qelta_bind_t **>(input_key_bind),
                     key_cnt) != 0) {
        if (output_record(output, rec_cnt, func_tbl, func_cnt,
                          output_filter) != 0 ||
            copy_bind(output_key_bind, input_key_bind, buffers, sizes,
                      key_cnt) != 0)
          return trace_end_d("process_file", -1);
        rec_cnt = 0;
      }
    }
    ++rec_cnt;
    forget_numbers(func_tbl, func_cnt);
    for (unsigned short i = 0; i < func_cnt; i++) {
      if (process_agfunc(&func_tbl[i]) != 0) {
        put_msg(127,
                {"That value is field [", func_tbl[i].src_field, "] of record ",
                 input->record_cnt, " of file [", input->file_name, "].\n"});
        return trace_end_d("process_file", -1);
      }
    }
  }
}

} // namespace recagg
