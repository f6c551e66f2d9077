// The record loop: one buffer of the record length, refilled by one fread
// per record; every entry's value points into it, trimmed by moving its
// pointer or shortening its length, and the output's program binds pass
// the values to the writer as they are.
#include "recimport.h"
#include "rectool/skeleton.h"
#include "util/alloc.h"
#include "util/msg.h"

namespace recimport {

size_t count_leading_spaces(const char *field, size_t length) {
  size_t k = 0;
  while (k < length && field[k] == ' ')
    k++;
  return k;
}

size_t right_trim(const char *field, size_t len) {
  PRECONDITION(len > 0);
  while (len > 0 && field[len - 1] == ' ')
    len--;
  return len;
}

char *alloc_record_buffer(size_t input_record_length) {
  PRECONDITION(input_record_length > 0);
  return static_cast<char *>(checked_malloc(input_record_length, 54));
}

int process_file(parse_t *parse_tbl, unsigned short parse_cnt,
                 qelta_t *output_qelta, void *filter,
                 size_t input_record_length, char *buffer,
                 const char *input_file_name, FILE *input) {
  PRECONDITION(parse_tbl != nullptr);
  PRECONDITION(output_qelta != nullptr);
  PRECONDITION(input_record_length > 0);
  PRECONDITION(buffer != nullptr);
  PRECONDITION(input_file_name != nullptr);
  PRECONDITION(input != nullptr);
  static const char fn[] = "process_file";
  trace_start(fn);
  // Entries without a trim keep these for good.
  for (unsigned short i = 0; i < parse_cnt; i++) {
    parse_tbl[i].value = buffer + parse_tbl[i].start_offset;
    parse_tbl[i].value_len = static_cast<size_t>(parse_tbl[i].length);
  }
  const parse_t *const end = parse_tbl + parse_cnt;

  for (unsigned long whole = 0;; whole++) {
    const size_t got = std::fread(buffer, 1, input_record_length, input);
    if (got < input_record_length) {
      if (std::feof(input) || !std::ferror(input)) {
        if (got == 0)
          return trace_end_d(fn, 0);
        put_msg(102, {"Found partial record at end of input file.\n"});
        put_msg(103,
                {"Input file [", input_file_name, "] holds ", whole,
                 " whole records of ",
                 static_cast<unsigned long>(input_record_length), " bytes and ",
                 static_cast<unsigned long>(got), " bytes more.\n"});
      } else {
        unix_error("fread() failed", "", 96);
      }
      return trace_end_d(fn, -1);
    }
    // Always from the untrimmed field: an earlier record's trim is gone.
    for (parse_t *p = parse_tbl; p != end; p++) {
      char *const field = buffer + p->start_offset;
      const size_t length = static_cast<size_t>(p->length);
      if (p->trim == 'L') {
        const size_t k = count_leading_spaces(field, length);
        p->value = field + k;
        p->value_len = length - k;
      } else if (p->trim == 'R') {
        p->value_len = right_trim(field, length);
      }
    }
    if (rectool::output_record(output_qelta, filter, 52) != 0)
      return trace_end_d(fn, -1);
  }
}

} // namespace recimport
