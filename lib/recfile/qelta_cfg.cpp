// Record-file configuration: the "qelta.cfg" record of a logical name (its
// separators, its field layout file and its data file path) and the field
// layout file, one field name a line, read into a qelta_cfg_t.
#include "recfile/qelta_int.h"

#include "util/alloc.h"
#include "util/cfgfile.h"
#include "util/loadfile.h"
#include "util/msg.h"
#include "util/strutil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The longest layout line is this buffer less its newline and NUL.
constexpr int kLayoutLineSize = 256;
constexpr int kLayoutLineMax = kLayoutLineSize - 2;
// Field counts are unsigned short everywhere.
constexpr unsigned long kMaxFieldCnt = 65535;

struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};

// Releases a partly built name table.
void free_names(char **names, unsigned long cnt) {
  for (unsigned long i = 0; i < cnt; i++)
    std::free(names[i]);
  std::free(names);
}

void put_layout_line_nul(unsigned short rec_no, const char *layout_path) {
  put_msg(86, {"Line ", rec_no, " of layout file [",
               qelta_layout_file(layout_path), "] holds a NUL byte.\n"});
}

// Refuses separators whose parse or overflow scans would be ambiguous: a
// delimited file needs a field separator other than its record separator,
// and an escape other than both and other than a blank.
int check_separators(const qelta_cfg_t *cfg) {
  char fs = cfg->field_separator;
  char rs = cfg->record_separator;
  char esc = cfg->separator_escape;
  bool delimited = fs != 0 || esc != 0;
  if ((delimited && fs == rs) || (esc != 0 && (esc == rs || esc == fs))) {
    put_msg(151, {"Qelta [", cfg->qelta_name, "] field separator ",
                  static_cast<int>(static_cast<unsigned char>(fs)),
                  ", record separator ",
                  static_cast<int>(static_cast<unsigned char>(rs)),
                  " and separator escape ",
                  static_cast<int>(static_cast<unsigned char>(esc)),
                  " must differ from one another.\n"});
    return -1;
  }
  // A value's last escape character is written as a blank; a blank escape
  // would then escape the separator that follows the value.
  if (esc == ' ') {
    put_msg(155, {"Qelta [", cfg->qelta_name,
                  "] separator escape cannot be a blank (32).\n"});
    return -1;
  }
  return 0;
}

// Refuses a layout that names one field twice as names are matched
// (without regard to case): a key, filter or bind by that name would reach
// one of the two by accident. The message names the layout file and the
// lines of the first name repeated and of its first repeat. field_line
// holds each name's line number.
int check_field_names(const qelta_cfg_t *cfg, const unsigned short *field_line) {
  const unsigned short cnt = cfg->field_cnt;
  if (cnt < 2)
    return 0;
  unsigned short *order = new_table<unsigned short>(cnt, 161);
  if (order == nullptr)
    return -1;
  char *const *name = cfg->field;
  std::iota(order, order + cnt, static_cast<unsigned short>(0));
  // Equal names stay in layout order, so that each run's first two are
  // the first name and its first repeat.
  std::sort(order, order + cnt, [name](unsigned short a, unsigned short b) {
    const int c = strcasecmp(name[a], name[b]);
    return c < 0 || (c == 0 && a < b);
  });
  unsigned short first = 0;
  unsigned short repeat = 0; // 0: none (a repeat is never the first field)
  for (unsigned short i = 1; i < cnt; i++)
    if (strcasecmp(name[order[i - 1]], name[order[i]]) == 0 &&
        (i == 1 || strcasecmp(name[order[i - 2]], name[order[i]]) != 0) &&
        (repeat == 0 || order[i] < repeat)) {
      first = order[i - 1];
      repeat = order[i];
    }
  std::free(order);
  if (repeat == 0)
    return 0;
  put_msg(160, {"Layout file [", cfg->record_layout_path, "] names field [",
                name[first], "] on line ", field_line[first], " and [",
                name[repeat], "] on line ", field_line[repeat],
                ": field names are matched without regard to case.\n"});
  return -1;
}

// The line that follows a failed lookup of a logical name: the
// configuration files that the search along CFGPATH could read, or that
// there are none.
void put_searched_files() {
  const char *dirs = std::getenv("CFGPATH");
  if (dirs == nullptr) {
    put_msg(59, {"CFGPATH is not set: no qelta.cfg file was searched.\n"});
    return;
  }
  const std::vector<std::string> files = cfg_find_all("qelta.cfg", "CFGPATH");
  if (files.empty()) {
    put_msg(61, {"No qelta.cfg file was found along CFGPATH [", dirs, "].\n"});
    return;
  }
  std::string list;
  for (const std::string &file : files)
    list += (list.empty() ? "[" : " [") + file + "]";
  put_msg(65,
          {"The qelta.cfg files along CFGPATH [", dirs, "] are ", list, ".\n"});
}

} // namespace

int qelta_cfg(qelta_cfg_t *cfg, const char *file_reference) {
  PRECONDITION(cfg != nullptr);
  PRECONDITION(file_reference != nullptr);
  trace_start("qelta_cfg");
  *cfg = qelta_cfg_t{};
  const char *field[6] = {};
  if (cfg_lookup(field, 6, ':', "qelta.cfg", "CFGPATH", file_reference) !=
      Read_ok) {
    put_msg(58, {"Failed to get information related to Qelta [", file_reference,
                 "].\n"});
    put_searched_files();
    return trace_end_d("qelta_cfg", -1);
  }
  if (_qelta_cfg_assign(cfg, field[0], field[1], field[2], field[3], field[4],
                        field[5]) == -1)
    return trace_end_d("qelta_cfg", -1);
  if (debug_flag)
    _qelta_cfg_print(cfg);
  return trace_end_d("qelta_cfg", 0);
}

int _qelta_cfg_assign(qelta_cfg_t *cfg, const char *name,
                      const char *field_separator, const char *record_separator,
                      const char *separator_escape, const char *layout_path,
                      const char *data_file_path) {
  cfg->qelta_name = strdup(name);
  if (cfg->qelta_name == nullptr) {
    unix_error("strdup() failed", "", 84);
    return -1;
  }
  if (_qelta_parse_separator(&cfg->field_separator, field_separator) == -1 ||
      _qelta_parse_separator(&cfg->record_separator, record_separator) == -1 ||
      _qelta_parse_separator(&cfg->separator_escape, separator_escape) == -1)
    return -1;
  if (check_separators(cfg) == -1)
    return -1;

  const char *expanded = strenv(layout_path);
  if (expanded == nullptr)
    return -1;
  cfg->record_layout_path = strdup(expanded);
  if (cfg->record_layout_path == nullptr) {
    unix_error("strdup() failed", "", 109);
    return -1;
  }
  std::unique_ptr<FILE, FileCloser> layout(
      cfg_open(cfg->record_layout_path, "CFGPATH"));
  if (!layout)
    return -1;
  unsigned short *field_line = nullptr;
  if (_qelta_read_registry_field_file(&cfg->field, &cfg->field_cnt,
                                      layout.get(), cfg->record_layout_path,
                                      &field_line) == -1)
    return -1;
  if (std::fclose(layout.release()) != 0)
    unix_error("fclose() failed", "", 123);
  const int names_rc = check_field_names(cfg, field_line);
  std::free(field_line);
  if (names_rc == -1)
    return -1;

  // The looked-up fields live in the configuration reader's line, which
  // nothing above has read into again, so field 6 is still intact.
  expanded = strenv(data_file_path);
  if (expanded == nullptr)
    return -1;
  cfg->data_file_path = strdup(expanded);
  if (cfg->data_file_path == nullptr) {
    unix_error("strdup() failed", "", 139);
    return -1;
  }
  return 0;
}

int _qelta_parse_separator(char *separator, const char *entry) {
  PRECONDITION(separator != nullptr);
  PRECONDITION(entry != nullptr);
  *separator = 0;
  if (entry[0] == '\0')
    return 0;
  if (std::isdigit(static_cast<unsigned char>(entry[0]))) {
    // Digits only, read in base 10; the value is clamped once it is out of
    // range, so any length of digits is safe.
    unsigned long value = 0;
    for (const char *p = entry; *p != '\0'; p++) {
      if (!std::isdigit(static_cast<unsigned char>(*p))) {
        put_msg(169, {"failed to convert [", entry, "] to an integer.\n"});
        return -1;
      }
      if (value <= 1000)
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    if (value < 1 || value > 127) {
      put_msg(177, {"decimal value [", entry, "] is not in range 1 to 127.\n"});
      return -1;
    }
    *separator = static_cast<char>(value);
    return 0;
  }
  if (entry[1] != '\0') {
    put_msg(189, {"ASCII character or decimal value expected, found [", entry,
                  "].\n"});
    return -1;
  }
  *separator = entry[0];
  return 0;
}

int _qelta_read_registry_field_file(char ***field, unsigned short *field_cnt,
                                    FILE *fptr, const char *layout_path,
                                    unsigned short **field_line) {
  PRECONDITION(field != nullptr);
  PRECONDITION(field_cnt != nullptr);
  PRECONDITION(fptr != nullptr);
  PRECONDITION(layout_path != nullptr);
  trace_start("_qelta_read_registry_field_file");
  char **names = nullptr;
  unsigned short *lines = nullptr;
  unsigned long cnt = 0;
  unsigned short rec_no = 0;
  auto fail = [&] {
    free_names(names, cnt);
    std::free(lines);
    return trace_end_d("_qelta_read_registry_field_file", -1);
  };
  for (;;) {
    char line[kLayoutLineSize];
    rec_no++;
    errno = 0;
    size_t got;
    const text_line_end end = read_text_line(line, sizeof line, fptr, &got);
    if (end == Text_line_eof || end == Text_line_error) {
      if (end == Text_line_error) {
        unix_error("fgets() failed", "", 63);
        put_msg(64, {"fgets() failed to read record ", rec_no, ".\n"});
        return fail();
      }
      if (cnt == 0) {
        put_msg(120,
                {"No records were found in Qelta field definition file.\n"});
        put_msg(121, {"Layout file [", qelta_layout_file(layout_path),
                      "] names no field.\n"});
        return fail();
      }
      *field = names;
      *field_cnt = static_cast<unsigned short>(cnt);
      if (field_line != nullptr)
        *field_line = lines;
      return trace_end_d("_qelta_read_registry_field_file", 0);
    }
    size_t len = std::strlen(line);
    if (len == 0) {
      put_msg(73, {"fgets() failed to return string of text for record ",
                   rec_no, ".\n"});
      put_layout_line_nul(rec_no, layout_path);
      return fail();
    }
    // The file's last line may lack its newline, as long as no NUL byte
    // cut it short.
    if (line[len - 1] != '\n' && !(end == Text_line_last && len == got)) {
      put_msg(83, {"fgets() encountered line of text with length greater than ",
                   kLayoutLineSize, " for record ", rec_no, ".\n"});
      if (len < got)
        put_layout_line_nul(rec_no, layout_path);
      else
        put_msg(85, {"Line ", rec_no, " of layout file [",
                     qelta_layout_file(layout_path), "] is longer than ",
                     kLayoutLineMax,
                     " characters, the most a layout line may hold.\n"});
      return fail();
    }
    // A line end written as "\r\n" is refused, as in qelta.cfg, rather than
    // read as white space after the name.
    const size_t text_len = line[len - 1] == '\n' ? len - 1 : len;
    if (text_len > 0 && line[text_len - 1] == '\r') {
      put_carriage_return(87, rec_no, qelta_layout_file(layout_path).c_str());
      return fail();
    }
    char *name = nullptr;
    _qelta_parse_registry_field_rec(&name, line, rec_no, layout_path);
    if (name == nullptr)
      continue;
    if (cnt == kMaxFieldCnt) {
      put_msg(116, {"Qelta field definition file names more than ",
                    kMaxFieldCnt, " fields.\n"});
      return fail();
    }
    if (!table_reserve(&names, cnt, cnt + 1, 104) ||
        (field_line != nullptr && !table_reserve(&lines, cnt, cnt + 1, 105)))
      return fail();
    names[cnt] = strdup(name);
    if (names[cnt] == nullptr) {
      unix_error("strdup() failed", "", 110);
      return fail();
    }
    if (lines != nullptr)
      lines[cnt] = rec_no;
    cnt++;
  }
}

void _qelta_parse_registry_field_rec(char **field_name, char *rec,
                                     unsigned short rec_no,
                                     const char *layout_path) {
  PRECONDITION(field_name != nullptr);
  PRECONDITION(rec != nullptr);
  trace_start("_qelta_parse_registry_field_rec");
  *field_name = nullptr;
  if (_qelta_skip_spaces(&rec) == -1) {
    trace_end_void("_qelta_parse_registry_field_rec");
    return;
  }
  char *name = rec;
  *field_name = name;
  // A name that runs to the end of the string has nothing after it.
  bool ended_by_space = _qelta_parse_registry_field(&rec) == 0;
  debugf("field name [%s]\n", name);
  if (ended_by_space && _qelta_skip_spaces(&rec) == 0) {
    put_msg(77, {"Record ", rec_no, " associated with [", name,
                 "] in Qelta field definition file had unexpected format.\n"});
    if (layout_path != nullptr)
      put_msg(78, {"That record is line ", rec_no, " of layout file [",
                   qelta_layout_file(layout_path), "].\n"});
  }
  trace_end_void("_qelta_parse_registry_field_rec");
}

int _qelta_skip_spaces(char **rec) {
  PRECONDITION(rec != nullptr);
  PRECONDITION(*rec != nullptr);
  char *p = *rec;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
    p++;
  *rec = p;
  return *p == '\0' || *p == '#' ? -1 : 0;
}

int _qelta_parse_registry_field(char **rec) {
  PRECONDITION(rec != nullptr);
  PRECONDITION(*rec != nullptr);
  char *p = *rec;
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p)))
    p++;
  if (*p == '\0') {
    *rec = p;
    return -1;
  }
  *p = '\0';
  *rec = p + 1;
  return 0;
}

void _qelta_cfg_print(const qelta_cfg_t *cfg) {
  PRECONDITION(cfg != nullptr);
  debugf("qelta name [%s]\n", cfg->qelta_name);
  debugf("field_separator %d, record_separator %d, separator_escape %d\n",
         cfg->field_separator, cfg->record_separator, cfg->separator_escape);
  debugf("record_layout_path [%s]\n", cfg->record_layout_path);
  debugf("data_file_path [%s]\n", cfg->data_file_path);
  debugf("Fields:\n");
  for (unsigned short i = 0; i < cfg->field_cnt; i++)
    debugf("%8hu. [%s]\n", static_cast<unsigned short>(i + 1), cfg->field[i]);
}

std::string qelta_layout_file(const char *record_layout_path) {
  PRECONDITION(record_layout_path != nullptr);
  if (std::strchr(record_layout_path, '/') == nullptr) {
    const std::vector<std::string> found =
        cfg_find_all(record_layout_path, "CFGPATH");
    if (!found.empty())
      return found.front();
  }
  return record_layout_path;
}
