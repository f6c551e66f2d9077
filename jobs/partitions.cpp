// A step's partition texts: the numbers of a count, as the partition
// tool writes them, or the lines of a partition file, checked so that a
// restart can tell every partition apart by its text in the log.
#include "partitions.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "log_record.h"
#include "util/loadfile.h"
#include "util/msg.h"
#include "util/partval.h"
#include "util/strutil.h"

namespace {

// Largest partition count written as a number; larger numbers, like any
// other text, name a partition file.
constexpr unsigned long max_divvy_number = 65534;
// Most partition texts a step can hold (the counts are 16-bit).
constexpr unsigned long max_divvy_texts = 65535;

} // namespace

int make_divvy_numbers(char ***divvy_text, unsigned short *divvy_text_cnt,
                       unsigned short count) {
  PRECONDITION(divvy_text != nullptr);
  PRECONDITION(divvy_text_cnt != nullptr);
  PRECONDITION(count > 0);
  trace_start("make_divvy_numbers");
  // The partition tool's rule, so that a step's partitions name exactly
  // the files that the partition tool wrote.
  if (format_hash_values(divvy_text, count) < 0)
    return trace_end_d("make_divvy_numbers", -1);
  *divvy_text_cnt = count;
  return trace_end_d("make_divvy_numbers", 0);
}

int load_divvy_file(char ***divvy_text, unsigned short *divvy_text_cnt,
                    const char *divvy_fname) {
  PRECONDITION(divvy_text != nullptr);
  PRECONDITION(divvy_text_cnt != nullptr);
  PRECONDITION(divvy_fname != nullptr);
  trace_start("load_divvy_file");
  char **table = nullptr;
  unsigned long cnt = 0;
  // The lines read are freed whenever the file is refused.
  const auto refuse = [&] {
    for (unsigned long i = 0; i < cnt; ++i)
      std::free(table[i]);
    std::free(table);
    return trace_end_d("load_divvy_file", -1);
  };
  if (load_text_file(&table, &cnt, divvy_fname) < 0)
    return refuse();
  if (cnt == 0) {
    put_msg(90, {"Divvy file was empty.\n"});
    put_msg(91, {"That is the partition file [", divvy_fname, "].\n"});
    return refuse();
  }
  // A line end written as "\r\n" would leave an invisible carriage return
  // at the end of the partition text, and so of every file name made
  // from it.
  for (unsigned long i = 0; i < cnt; ++i) {
    const std::size_t len = std::strlen(table[i]);
    if (len > 0 && table[i][len - 1] == '\r') {
      put_msg(93, {"line ", i + 1, " of partition file [", divvy_fname,
                   "] ends with a carriage return; lines must end with a "
                   "newline alone.\n"});
      return refuse();
    }
  }
  if (cnt > max_divvy_texts) {
    put_msg(95, {"number of partitions (", cnt, ") exceeded maximum (",
                 max_divvy_texts, ").\n"});
    put_msg(91, {"That is the partition file [", divvy_fname, "].\n"});
    return refuse();
  }
  // The log tells partitions apart by their texts alone: a text twice
  // would let the first one's end record stand for the second on restart.
  std::unordered_map<std::string_view, unsigned long> line_of;
  line_of.reserve(cnt);
  for (unsigned long i = 0; i < cnt; ++i) {
    const auto [first, fresh] = line_of.try_emplace(table[i], i + 1);
    if (fresh)
      continue;
    put_msg(97, {"Partition file [", divvy_fname, "] holds the text [",
                 std::string(table[i]).substr(0, 60), "] on lines ",
                 first->second, " and ", i + 1, ".\n"});
    return refuse();
  }
  // A text that a log record could not hold unchanged would never match
  // on restart, or would forge other fields: refused before anything
  // starts.
  for (unsigned long i = 0; i < cnt; ++i) {
    if (!log_text_fits(table[i])) {
      put_msg(170, {"Partition text [", std::string(table[i]).substr(0, 60),
                    "] of partition ", i,
                    " is longer than 50 bytes or holds \"|\" or a newline.\n"});
      return refuse();
    }
  }
  *divvy_text = table;
  *divvy_text_cnt = static_cast<unsigned short>(cnt);
  return trace_end_d("load_divvy_file", 0);
}

int expand_divvy_fname(std::string *file_name, unsigned short *count,
                       const char *divvy_fname) {
  PRECONDITION(file_name != nullptr);
  PRECONDITION(count != nullptr);
  PRECONDITION(divvy_fname != nullptr);
  file_name->clear();
  *count = 0;
  const char *expanded = strenv(divvy_fname);
  if (expanded == nullptr)
    return -1;
  if (expanded[0] >= '0' && expanded[0] <= '9') {
    char *end = nullptr;
    const unsigned long n = std::strtoul(expanded, &end, 10);
    if (*end == '\0' && n >= 1 && n <= max_divvy_number) {
      *count = static_cast<unsigned short>(n);
      return 0;
    }
  }
  // strenv's buffer is reused by the next expansion.
  *file_name = expanded;
  return 0;
}

int get_divvy_text(char ***divvy_text, unsigned short *divvy_text_cnt,
                   const char *divvy_fname) {
  PRECONDITION(divvy_text != nullptr);
  PRECONDITION(divvy_text_cnt != nullptr);
  PRECONDITION(divvy_fname != nullptr);
  trace_start("get_divvy_text");
  *divvy_text = nullptr;
  *divvy_text_cnt = 0;
  std::string file_name;
  unsigned short count = 0;
  if (expand_divvy_fname(&file_name, &count, divvy_fname) < 0)
    return trace_end_d("get_divvy_text", -1);
  if (count > 0)
    return trace_end_d("get_divvy_text",
                       make_divvy_numbers(divvy_text, divvy_text_cnt, count));
  return trace_end_d(
      "get_divvy_text",
      load_divvy_file(divvy_text, divvy_text_cnt, file_name.c_str()));
}

void free_divvy_text(char **divvy_text, unsigned short divvy_text_cnt) {
  for (unsigned short i = 0; divvy_text != nullptr && i < divvy_text_cnt; ++i)
    std::free(divvy_text[i]);
  std::free(divvy_text);
}
