// The transform control file: each line an entry of five ':'-separated
// fields (input field, search flag, search text, replacement, output
// field), loaded and checked into a table of trnsfrm_t, then bound to the
// two record files by field name.
//
// A line with the wrong number of fields fails the load: skipping it would
// silently drop a transformation the user asked for.
#include "rectrans.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <utility>

#include "util/alloc.h"
#include "util/cfgfile.h"
#include "util/msg.h"
#include "util/regex_limit.h"

namespace rectrans {

namespace {

constexpr unsigned short field_cnt = 5;

struct file_closer {
  void operator()(FILE *fptr) const { std::fclose(fptr); }
};

// The table being loaded: released with what its entries hold when the
// load fails, handed out when it succeeds.
struct loading_table {
  trnsfrm_t *tbl = nullptr;
  unsigned short cnt = 0;    // entries loaded
  bool started_next = false; // tbl[cnt] grown and possibly partly filled
  ~loading_table() {
    if (tbl != nullptr)
      free_trnsfrm_tbl(tbl, cnt + (started_next ? 1 : 0));
  }
};

// How a search text that is not compiled is named: with its line in the
// control file.
class search_report final : public regex_compile_report {
public:
  search_report(const char *search, const char *filename, unsigned long line_no)
      : regex_compile_report(196), search_(search), filename_(filename),
        line_no_(line_no) {}

  void rejected(regex_cost_probe::result result, const char *verdict,
                const char *reason) const override {
    put_msg(result == regex_cost_probe::Refused ? 208 : 211,
            {"Regular expression [", shown_value{search_}, "] on line ",
             line_no_, " of control file [", filename_, "]", verdict, reason,
             ".\n"});
  }
  void probe_failed(const char *reason) const override {
    unix_error(reason, "", 209);
    put_entry_line(210, line_no_, filename_);
  }
  void not_compiled(const char *text) const override {
    put_msg(212, {"Failed to compile regular expression [", search_,
                  "]: ", text, "\n"});
    put_entry_line(214, line_no_, filename_);
  }

private:
  const char *search_;
  const char *filename_;
  unsigned long line_no_;
};

// Compiles the search text of a B or E entry, read from line line_no of
// the control file filename, into its own regex_t and allocates its match
// array. The expression is compiled first where its cost is measured, and
// refused when compiling takes more memory or time than the bound: the C
// library's compiler can take gigabytes on a short expression. 0, or -1
// after a message. t->regex is set only once compiled, so that it is freed
// as a compiled expression.
int compile_search(trnsfrm_t *t, const char *filename, unsigned long line_no) {
  if (regex_compile_bounded(
          &t->regex, t->search, t->search_flag == 'E' ? REG_EXTENDED : 0,
          regex_shared_probe(),
          search_report(t->search, filename, line_no)) != Regex_compiled)
    return -1;
  const regex_t *regex = t->regex;
  if (regex->re_nsub > max_regex_nsub) {
    put_msg(223,
            {"Regular expression contain more than 64 sub-expressions.\n"});
    put_entry_line(225, line_no, filename);
    return -1;
  }
  t->regmatch = new_table<regmatch_t>(regex->re_nsub + 1, 232);
  if (t->regmatch == nullptr)
    return -1;
  debugf("reg expr [%s] re_nsub = %u\n", t->search,
         static_cast<unsigned>(regex->re_nsub));
  return 0;
}

// Checks and copies the fields of one record, line line_no of the control
// file filename, into the zero-filled entry t. 0, or -1 after a message.
int load_entry(trnsfrm_t *t, const char *const *field, const char *filename,
               unsigned long line_no) {
  t->input_field_name = checked_strdup(field[0], 128);
  if (t->input_field_name == nullptr)
    return -1;
  if (std::strlen(field[1]) != 1) {
    put_msg(135, {"Search flag must be one character (B,E,S).\n"});
    put_entry_line(137, line_no, filename);
    return -1;
  }
  t->search_flag =
      static_cast<char>(std::toupper(static_cast<unsigned char>(field[1][0])));
  t->search = checked_strdup(field[2], 145);
  if (t->search == nullptr)
    return -1;
  t->search_len = std::strlen(t->search);
  t->replacement_len = std::strlen(field[3]);
  t->replacement =
      static_cast<char *>(checked_malloc(t->replacement_len + 1, 156));
  if (t->replacement == nullptr)
    return -1;
  std::memcpy(t->replacement, field[3], t->replacement_len + 1);
  if (field[4][0] == '\0') {
    t->output_field_name = t->input_field_name;
  } else {
    t->output_field_name = checked_strdup(field[4], 171);
    if (t->output_field_name == nullptr)
      return -1;
  }
  switch (t->search_flag) {
  case 'B':
  case 'E':
    return compile_search(t, filename, line_no);
  case 'R':
  case 'S':
    return 0;
  default:
    put_msg(200, {"Search flag must be (S)tring compare, (B)asic regular "
                  "expression, or (E)xtended regular expression.\n"});
    put_entry_line(202, line_no, filename);
    return -1;
  }
}

} // namespace

int load_control_file(trnsfrm_t **ret_trnsfrm, unsigned short *ret_trnsfrm_cnt,
                      const char *filename) {
  PRECONDITION(ret_trnsfrm != nullptr);
  PRECONDITION(ret_trnsfrm_cnt != nullptr);
  PRECONDITION(filename != nullptr);
  static const char fn[] = "load_control_file";
  trace_start(fn);
  *ret_trnsfrm = nullptr;
  *ret_trnsfrm_cnt = 0;

  std::unique_ptr<FILE, file_closer> fptr(std::fopen(filename, "r"));
  if (fptr == nullptr) {
    unix_error("fopen() failed", "", 62);
    put_msg(63, {"Could not open control file [", filename, "].\n"});
    return trace_end_d(fn, -1);
  }

  loading_table table;
  unsigned short &cnt = table.cnt;
  unsigned long line_no = 0;
  for (;;) {
    const char *field[field_cnt] = {};
    const int rc = cfg_read_strict(field, field_cnt, &line_no, ':', fptr.get(),
                                   filename);
    if (rc == Read_eof)
      break;
    if (rc == -1 || rc == Read_err) // reported by the reader
      return trace_end_d(fn, -1);
    if (rc != Read_ok) {
      put_msg(86, {"Unexpected return code (", rc,
                   ") received from read_cfg().\n"});
      return trace_end_d(fn, -1);
    }
    for (const char *f : field) {
      if (f == nullptr) {
        put_msg(96, {"Unexpected null value returned from read_cfg().\n"});
        return trace_end_d(fn, -1);
      }
    }
    if (cnt == max_trnsfrm_cnt) {
      put_msg(104, {"Number of entries in control file exceeded maximum ",
                    max_trnsfrm_cnt, ".\n"});
      return trace_end_d(fn, -1);
    }
    if (!table_reserve(&table.tbl, cnt, cnt + 1, 116))
      return trace_end_d(fn, -1);
    trnsfrm_t *t = &table.tbl[cnt];
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    table.started_next = true;
    t->control_file = checked_strdup(filename, 180);
    if (t->control_file == nullptr)
      return trace_end_d(fn, -1);
    t->control_line = line_no;
    if (load_entry(t, field, filename, line_no) != 0)
      return trace_end_d(fn, -1);
    table.started_next = false;
    cnt++;
  }
  *ret_trnsfrm = std::exchange(table.tbl, nullptr);
  *ret_trnsfrm_cnt = cnt;
  return trace_end_d(fn, 0);
}

void free_trnsfrm_tbl(trnsfrm_t *trnsfrm, unsigned short trnsfrm_cnt) {
  for (unsigned short i = 0; i < trnsfrm_cnt; i++) {
    trnsfrm_t *t = &trnsfrm[i];
    if (t->output_field_name != t->input_field_name)
      std::free(t->output_field_name);
    std::free(t->input_field_name);
    std::free(t->search);
    if (t->regex != nullptr) {
      regfree(t->regex);
      std::free(t->regex);
    }
    std::free(t->regmatch);
    std::free(t->control_file);
    std::free(t->replacement);
  }
  std::free(trnsfrm);
}

int find_trnsfrm_bind(qelta_bind_t **bind, const char *field_name,
                      qelta_bind_t **sorted_bind, unsigned short bind_cnt) {
  PRECONDITION(bind != nullptr);
  *bind = qelta_find_bind(sorted_bind, bind_cnt, field_name);
  return *bind != nullptr ? 0 : -1;
}

int assign_bind(trnsfrm_t *trnsfrm, unsigned short trnsfrm_cnt,
                qelta_bind_t **input_bind, unsigned short input_bind_cnt,
                qelta_bind_t **output_bind, unsigned short output_bind_cnt) {
  PRECONDITION(trnsfrm != nullptr);
  PRECONDITION(input_bind != nullptr);
  PRECONDITION(output_bind != nullptr);
  PRECONDITION(input_bind_cnt > 0);
  PRECONDITION(output_bind_cnt > 0);
  static const char fn[] = "assign_bind";
  trace_start(fn);
  for (unsigned short i = 0; i < trnsfrm_cnt; i++) {
    trnsfrm_t *t = &trnsfrm[i];
    const char *missing = nullptr;
    if (find_trnsfrm_bind(&t->input_field_bind, t->input_field_name,
                          input_bind, input_bind_cnt) != 0)
      missing = t->input_field_name;
    else if (find_trnsfrm_bind(&t->output_field_bind, t->output_field_name,
                               output_bind, output_bind_cnt) != 0)
      missing = t->output_field_name;
    if (missing != nullptr) {
      put_msg(66, {"Field [", missing,
                   "] in control file was not found in record definition.\n"});
      put_entry_line(67, t->control_line, t->control_file);
      return trace_end_d(fn, -1);
    }
  }
  return trace_end_d(fn, 0);
}

} // namespace rectrans
