// The import tool's command line: its options, their checks, the listing
// under -d and the usage text, declared for the record tools' shared
// parser.
#include <cerrno>
#include <cstdlib>

#include "recimport.h"
#include "rectool/options.h"
#include "util/msg.h"

namespace recimport {

// Reads a -l value with strtol, which skips leading white space, takes an optional sign and stops
// at the first non-digit, so "80x" gives 80 and " +16" gives 16. A result of zero or below, or one
// flagged out of range through errno, is refused with -1 and *length untouched. Since zero is
// never stored, a length of 0 can mean "not given".
int parse_record_length(const char *text, size_t *length) {
  PRECONDITION(text != nullptr);
  PRECONDITION(length != nullptr);
  // errno is cleared first because strtol sets it only on overflow, and a stale ERANGE would
  // otherwise refuse a good value.
  errno = 0;
  const long n = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || n <= 0)
    return -1;
  *length = static_cast<size_t>(n);
  return 0;
}

int get_args(int argc, char *const *argv, const char **input_file_name,
             const char **output_qelta_name, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, const char **filter_file_name,
             const char **control_file_name, size_t *input_record_length) {
  PRECONDITION(argv != nullptr);
  PRECONDITION(input_file_name != nullptr);
  PRECONDITION(output_qelta_name != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(filter_file_name != nullptr);
  PRECONDITION(control_file_name != nullptr);
  PRECONDITION(input_record_length != nullptr);

  *input_file_name = *output_qelta_name = nullptr;
  *qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = 0;
  *filter_file_name = *control_file_name = nullptr;
  *input_record_length = 0;

  using namespace rectool;
  // The -l handler writes through the captured pointer. On a refusal it puts message 88 and
  // returns Option_usage, which the tests show stops the option reading and prints the usage text.
  auto record_length = [input_record_length](char *value) {
    if (parse_record_length(value, input_record_length) == 0)
      return static_cast<int>(Option_ok);
    put_msg(88, {"Could not convert input record length [", value,
                 "] to a positive integer.\n"});
    return static_cast<int>(Option_usage);
  };
  // The missing-option checks run in the order listed: input, output, control, then length. The
  // length has no text to test for null, so its check is a predicate that relies on 0 meaning "not
  // given".
  const command_line cl{
      "recimport",
      usage,
      {text_option('c', control_file_name), debug_option(),
       text_option('i', input_file_name), text_option('o', output_qelta_name),
       custom_option('l', true, record_length),
       tags_option('t', qelta_tag_tbl, qelta_tag_tbl_cnt),
       text_option('z', filter_file_name)},
      {required(input_file_name, 115, "Must specify input file name.\n"),
       required(output_qelta_name, 122, "Must specify output qelta name.\n"),
       required(control_file_name, 129, "Must control file name.\n"),
       {[input_record_length] { return *input_record_length != 0; }, 136,
        "Input record length is required.\n"}},
      {list_text("Input File Name", input_file_name),
       list_text("Output Qelta Name", output_qelta_name),
       list_text("Control File Name", control_file_name),
       list_text("Filter File Name", filter_file_name),
       list_number("Input Record Length", input_record_length),
       list_line("Tags:\n"),
       list_tags("Qelta Tag", qelta_tag_tbl, qelta_tag_tbl_cnt)}};
  return parse_command_line(argc, argv, cl);
}

// The refusal tests compare all of stderr, so this text must match usage_text there byte for byte.
void usage(const char *program_name) {
  rectool::print_usage(program_name,
                       " [-d] -c file -i file -l n -o qelta [-t %x=abc]"
                       " [-z file]",
                       "\t-d -> debug\n"
                       "\t-c -> control file\n"
                       "\t-i -> input file\n"
                       "\t-l -> input record length\n"
                       "\t-o -> output Qelta\n"
                       "\t-t -> Qelta path tags\n"
                       "\t-z -> filter file\n");
}

} // namespace recimport
