// The aggregate tool's command line: its options, each function option
// adding one aggregate function to the table, the checks after the last
// option, the -d listing and the usage text, declared for the record
// tools' shared parser.
#include "recagg.h"

#include <cstring>

#include "rectool/options.h"
#include "util/alloc.h"
#include "util/msg.h"
#include "util/strutil.h"

namespace recagg {

namespace {

// Used as the output format when a -s or -a list has only two items. It is a writable array rather
// than a literal because alloc_func and the func_t format field take a char pointer.
char default_format[] = "%g";

// Only ASCII '0' to '9' pass, and the terminating '\0' never does, so the width and precision
// scans in check_output_format stop at the end of the string.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The handler of a function option whose value is a list: split by parse,
// then one function of kind type.
template <typename Parse>
rectool::option function_option(char letter, int type, func_t **func_tbl,
                                 unsigned short *func_cnt, Parse parse) {
  // Each occurrence of the option appends one function to the caller's table. The lambda copies
  // the two table pointers and parse by value, so its writes land in *func_tbl and *func_cnt.
  // Either failure becomes Option_failed for the shared parser.
  return rectool::custom_option(
      letter, true, [=](char *value) {
        // These stay null unless parse sets them. parse_pair never touches the format, so the min
        // and max kinds reach alloc_func with a null format, as the argument tests expect.
        char *src_field = nullptr;
        char *result_field_name = nullptr;
        char *output_format = nullptr;
        // Short-circuit: a refused list never reaches alloc_func, so no entry is added for it.
        if (parse(&src_field, &result_field_name, &output_format, value) != 0 ||
            alloc_func(func_tbl, func_cnt, type, src_field, result_field_name,
                       output_format) != 0)
          return static_cast<int>(rectool::Option_failed);
        return static_cast<int>(rectool::Option_ok);
      });
}

// Gives parse_field_list the same shape as parse_avg_sum_field_list so function_option can take
// either. The unnamed format pointer is ignored, which leaves the caller's null in place.
int parse_pair(char **src_field, char **result_field_name, char **,
               const char *value) {
  return parse_field_list(src_field, result_field_name, value);
}

} // namespace

// Walks the format and counts conversions. '%%' is a literal percent and is skipped. Any other '%'
// must be followed by flags from "-+ #0", width digits, an optional '.' with digits, then one of
// aAeEfFgG. Anything else there, such as '*', 'l', 'L' or '$', rejects the whole format. For
// example, "total %g%%" counts one and passes, "%g%g" counts two and fails, and "" counts zero and
// fails.
bool check_output_format(const char *format) {
  PRECONDITION(format != nullptr);
  int conversion_cnt = 0;
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%')
      continue;
    ++p;
    if (*p == '%')
      continue;
    // The '\0' test is needed because strchr also matches the string's own terminator. Without it,
    // a format ending in '%' would walk past its end.
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr)
      ++p;
    while (is_digit(*p))
      ++p;
    if (*p == '.') {
      ++p;
      while (is_digit(*p))
        ++p;
    }
    // For the same reason, strchr would find '\0' in the set. A trailing "%" or "%.2" must
    // therefore be refused here rather than counted and stepped past.
    if (*p == '\0' || std::strchr("aAeEfFgG", *p) == nullptr)
      return false;
    ++conversion_cnt;
  }
  // Exactly one conversion is required, since snprintf receives exactly one double.
  return conversion_cnt == 1;
}

// Appends one function to the growing table. It stores the given name and format pointers as they
// are, without copying their text; src_field and output_format may be null, as for -c. On a full
// table or a failed reserve it returns -1 with the count unchanged.
int alloc_func(func_t **func_tbl, unsigned short *func_cnt, int type,
               char *src_field, char *result_field_name, char *output_format) {
  PRECONDITION(func_tbl != nullptr);
  PRECONDITION(func_cnt != nullptr);
  PRECONDITION(type >= Sum && type <= Count);
  PRECONDITION(result_field_name != nullptr);
  trace_start("alloc_func");
  // The count is 16 bits: one more function would wrap it.
  if (*func_cnt == max_item_cnt) {
    put_msg(53, {"Too many aggregate functions: at most ",
                 static_cast<unsigned long>(max_item_cnt), ".\n"});
    return trace_end_d("alloc_func", -1);
  }
  // Grows the table to hold count + 1 entries; 51 is the message number used if that fails. The
  // growth may move the table, so the reference below is taken only after it.
  if (!table_reserve(func_tbl, *func_cnt, *func_cnt + 1, 51))
    return trace_end_d("alloc_func", -1);
  func_t &f = (*func_tbl)[*func_cnt];
  // Value-initializes the whole entry, so every field not set below starts at zero or null,
  // including the bindings and the running values.
  f = func_t{};
  f.func_type = type;
  f.src_field = src_field;
  f.result_field_name = result_field_name;
  f.output_format = output_format;
  // Marks that the function has seen no record of its group yet. The fold tests set it back to 1
  // to start a new group.
  f.first = 1;
  // The entry is counted only once it is complete.
  ++*func_cnt;
  return trace_end_d("alloc_func", 0);
}

namespace {

// Splits a function option's list at every ','; 0 with its items when it
// has min_cnt to max_cnt of them, else -1 after (line) "Expected list ["
// value "] to contain " what.
int split_function_list(char ***item, unsigned long *item_cnt,
                        const char *value, unsigned long min_cnt,
                        unsigned long max_cnt, int line, const char *what) {
  // A failed split returns -1 without a message of its own here.
  if (parse_list(item, item_cnt, value, ',') != 0)
    return -1;
  // Both bounds are inclusive: the pair kinds pass 2 and 2, and sum and average pass 2 and 3.
  if (*item_cnt < min_cnt || *item_cnt > max_cnt) {
    put_msg(line, {"Expected list [", value, "] to contain ", what});
    return -1;
  }
  return 0;
}

} // namespace

// Items are kept exactly as split, with no trimming and empty items allowed: " amt " stays padded,
// and "n," gives the names "n" and "". Both outputs point into the item array that parse_list
// built.
int parse_field_list(char **src_field, char **result_field_name,
                     const char *value) {
  PRECONDITION(src_field != nullptr);
  PRECONDITION(result_field_name != nullptr);
  PRECONDITION(value != nullptr);
  trace_start("parse_field_list");
  char **item;
  unsigned long item_cnt;
  if (split_function_list(&item, &item_cnt, value, 2, 2, 48,
                          "two fields names.\n") != 0)
    return trace_end_d("parse_field_list", -1);
  *src_field = item[0];
  *result_field_name = item[1];
  return trace_end_d("parse_field_list", 0);
}

// With two items the format is default_format. A third item is checked as a format before any
// output is set, so a refused list leaves the outputs untouched. An empty third item, as in
// "amt,total,", has no conversion and is refused with message 52.
int parse_avg_sum_field_list(char **src_field, char **result_field_name,
                             char **output_format, const char *value) {
  PRECONDITION(src_field != nullptr);
  PRECONDITION(result_field_name != nullptr);
  PRECONDITION(output_format != nullptr);
  PRECONDITION(value != nullptr);
  trace_start("parse_avg_sum_field_list");
  char **item;
  unsigned long item_cnt;
  if (split_function_list(
          &item, &item_cnt, value, 2, 3, 49,
          "two fields names and optional output format.\n") != 0)
    return -1;
  // The format is handed to snprintf with one double: anything else would
  // make it read arguments that do not exist.
  if (item_cnt == 3 && !check_output_format(item[2])) {
    put_msg(52, {"Output format [", item[2], "] of list [", value,
                 "] must hold exactly one %a, %e, %f or %g conversion.\n"});
    return -1;
  }
  *src_field = item[0];
  *result_field_name = item[1];
  *output_format = item_cnt == 3 ? item[2] : default_format;
  return 0;
}

// Clears every output first, so an option never given reads as null or zero afterwards. It then
// hands the option table, the required checks and the -d listing to parse_command_line. Function
// options append in command line order, and a repeated -k keeps its later value, as the argument
// tests show.
int get_args(int argc, char *const *argv, char **input_qelta_name,
             char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, char **sort_key,
             func_t **func_tbl, unsigned short *func_cnt,
             char **input_filter_file_name, char **output_filter_file_name) {
  PRECONDITION(argv != nullptr);
  PRECONDITION(input_qelta_name != nullptr);
  PRECONDITION(output_qelta_name != nullptr);
  PRECONDITION(thread_input_flag != nullptr);
  PRECONDITION(thread_output_flag != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(sort_key != nullptr);
  PRECONDITION(func_tbl != nullptr);
  PRECONDITION(func_cnt != nullptr);
  PRECONDITION(input_filter_file_name != nullptr);
  PRECONDITION(output_filter_file_name != nullptr);

  *input_qelta_name = *output_qelta_name = nullptr;
  *thread_input_flag = *thread_output_flag = 0;
  *qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = 0;
  *sort_key = nullptr;
  *func_tbl = nullptr;
  *func_cnt = 0;
  *input_filter_file_name = *output_filter_file_name = nullptr;

  using namespace rectool;
  // Both lambdas capture the two table pointers by value, and the handlers built from them copy
  // those pointers in turn.
  const auto pair = [=](char letter, int type) {
    return function_option(letter, type, func_tbl, func_cnt, parse_pair);
  };
  const auto with_format = [=](char letter, int type) {
    return function_option(letter, type, func_tbl, func_cnt,
                           parse_avg_sum_field_list);
  };
  // The checks run after the last option, in the order input, output, then at least one function.
  // A failing check prints its numbered message followed by the usage text.
  const command_line cl{
      "recagg",
      usage,
      {with_format('a', Average),
       custom_option('c', true,
                     [=](char *value) {
                       // -c takes its whole value as the result field name, with no source and no
                       // format. So "b,c" is one name, not a list.
                       return alloc_func(func_tbl, func_cnt, Count, nullptr,
                                         value, nullptr) == 0
                                  ? static_cast<int>(Option_ok)
                                  : static_cast<int>(Option_failed);
                     }),
       debug_option(), text_option('i', input_qelta_name),
       text_option('k', sort_key), pair('M', Str_max), pair('m', Str_min),
       pair('N', Num_max), pair('n', Num_min),
       text_option('o', output_qelta_name), with_format('s', Sum),
       tags_option('t', qelta_tag_tbl, qelta_tag_tbl_cnt),
       flag_option('r', thread_input_flag),
       flag_option('w', thread_output_flag),
       text_option('x', input_filter_file_name),
       text_option('z', output_filter_file_name)},
      {required(input_qelta_name, 181, "Must specify input qelta name.\n"),
       required(output_qelta_name, 188, "Must specify output qelta name.\n"),
       {[=] { return *func_cnt > 0; }, 195,
        "Must specify at least one aggregate function.\n"}},
      {list_text("Input Qelta Name", input_qelta_name),
       list_text("Output Qelta Name", output_qelta_name),
       list_text("Input Filter File Name", input_filter_file_name),
       list_text("Output Filter File Name", output_filter_file_name),
       list_flag("Thread Input Flag", thread_input_flag),
       list_flag("Thread Output Flag", thread_output_flag),
       list_line("Input files:\n"),
       list_tags("Qelta Tag", qelta_tag_tbl, qelta_tag_tbl_cnt),
       list_text("Sort Key", sort_key)}};
  return parse_command_line(argc, argv, cl);
}

// Writes the synopsis and the per-option lines through print_usage. The argument tests compare
// refusals against this exact output.
void usage(const char *program_name) {
  rectool::print_usage(
      program_name,
      " [-d] -a field,field[,%g] -c field -i qelta [-k field,field...]"
      " -M field,field -m field,field -N field,field -n field,field -o qelta"
      " -s field,field[,%g] [-t %x=abc] [-r] [-w] [-x file] [-z file]",
      "\t-d -> debug\n"
      "\t-a -> average source,result field\n"
      "\t-c -> record count result field\n"
      "\t-i -> input Qelta\n"
      "\t-k -> key sort fields\n"
      "\t-M -> ASCII maximun source,result field\n"
      "\t-m -> ASCII minimum source,result field\n"
      "\t-N -> numeric maximum source,result field\n"
      "\t-n -> numeric minimum source,result field\n"
      "\t-o -> output Qelta\n"
      "\t-t -> Qelta path tags\n"
      "\t-r -> thread input (default no threading)\n"
      "\t-s -> sum source,result field\n"
      "\t-w -> thread output (default no threading)\n"
      "\t-x -> input filter file\n"
      "\t-z -> output filter file\n");
}

} // namespace recagg
