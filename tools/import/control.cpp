// The control file: one entry a line, "field name:start offset:length:
// trim", '#' lines and empty lines skipped, a backslash before ':' making
// it data. A line with another number of fields stops the load: a lost
// ':' would otherwise drop a field, written empty without a word.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "recimport.h"
#include "util/alloc.h"
#include "util/cfgfile.h"
#include "util/msg.h"

namespace recimport {

namespace {

constexpr unsigned short field_cnt = 4;

struct file_closer {
  void operator()(FILE *fptr) const { std::fclose(fptr); }
};

// The table being loaded, released unless it is handed over.
struct loading_table {
  parse_t *tbl = nullptr;
  unsigned short cnt = 0;
  ~loading_table() { free_parse_tbl(tbl, cnt); }
};

// A whole decimal field: leading white space and a sign allowed, nothing
// after the digits, within a long. The value, or false.
bool whole_number(const char *text, long *value) {
  char *end = nullptr;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && errno != ERANGE;
}

// Checks one record's fields into *p (field_name already set). 0, or -1
// after a message.
int check_entry(parse_t *p, const char *const *field,
                size_t input_record_length) {
  if (!whole_number(field[1], &p->start_offset) || p->start_offset < 0) {
    put_msg(138, {"Start field position offset [", field[1],
                  "] must be integer greater than or equal to zero.\n"});
    return -1;
  }
  if (!whole_number(field[2], &p->length) || p->length <= 0) {
    put_msg(152, {"Field length [", field[2],
                  "] must be integer greater than zero.\n"});
    return -1;
  }
  if (std::strlen(field[3]) > 1) {
    put_msg(164, {"Trim indicator must be one character (L,R).\n"});
    return -1;
  }
  p->trim = static_cast<char>(
      std::toupper(static_cast<unsigned char>(field[3][0])));
  if (p->trim != '\0' && p->trim != 'L' && p->trim != 'R') {
    put_msg(178, {"Trim indicator must be (L)eft or (R)ight.\n"});
    return -1;
  }
  // Both are at most LONG_MAX: their unsigned sum cannot wrap.
  const unsigned long start = static_cast<unsigned long>(p->start_offset);
  const unsigned long length = static_cast<unsigned long>(p->length);
  if (start + length > input_record_length) {
    put_msg(185, {"Field position (", start, ") + field length (", length,
                  ") exceeds input record length (",
                  static_cast<unsigned long>(input_record_length), ").\n"});
    return -1;
  }
  return 0;
}

} // namespace

int load_control_file(parse_t **ret_parse, unsigned short *ret_parse_cnt,
                      const char *filename, size_t input_record_length) {
  PRECONDITION(ret_parse != nullptr);
  PRECONDITION(ret_parse_cnt != nullptr);
  PRECONDITION(filename != nullptr);
  PRECONDITION(input_record_length > 0);
  static const char fn[] = "load_control_file";
  trace_start(fn);
  *ret_parse = nullptr;
  *ret_parse_cnt = 0;

  std::unique_ptr<FILE, file_closer> fptr(std::fopen(filename, "r"));
  if (fptr == nullptr) {
    unix_error("fopen() failed", "", 63);
    put_msg(64, {"Could not open control file [", filename, "].\n"});
    return trace_end_d(fn, -1);
  }

  loading_table table;
  unsigned long line_no = 0;
  for (;;) {
    const char *field[field_cnt] = {};
    const int rc = cfg_read_strict(field, field_cnt, &line_no, ':',
                                   fptr.get(), filename);
    if (rc == Read_eof)
      break;
    if (rc != Read_ok) // reported by the reader
      return trace_end_d(fn, -1);
    if (table.cnt == max_parse_cnt) {
      put_msg(105, {"Number of entries in control file exceeded maximum ",
                    static_cast<unsigned int>(max_parse_cnt), ".\n"});
      return trace_end_d(fn, -1);
    }
    if (!table_reserve(&table.tbl, table.cnt, table.cnt + 1, 117))
      return trace_end_d(fn, -1);
    parse_t *p = &table.tbl[table.cnt];
    *p = parse_t{};
    p->field_name = checked_strdup(field[0], 129);
    if (p->field_name == nullptr)
      return trace_end_d(fn, -1);
    table.cnt++; // its name is released with the table from here on
    if (check_entry(p, field, input_record_length) != 0) {
      put_entry_line(190, line_no, filename);
      return trace_end_d(fn, -1);
    }
  }
  *ret_parse = std::exchange(table.tbl, nullptr);
  *ret_parse_cnt = std::exchange(table.cnt, 0);
  return trace_end_d(fn, 0);
}

void free_parse_tbl(parse_t *parse_tbl, unsigned short parse_cnt) {
  for (unsigned short i = 0; i < parse_cnt; i++)
    std::free(parse_tbl[i].field_name);
  std::free(parse_tbl);
}

} // namespace recimport
