// The unique tool's command line: its options, their checks, the listing
// under -d and the usage text, declared for the record tools' shared
// parser.
#include "recuniq.h"
#include "rectool/options.h"
#include "util/msg.h"

namespace recuniq {

// Every output is cleared before parsing, so an option left off the command line stays null or 0
// for the caller. Repeated text options keep the last value given: "-i a -i in" leaves "in". Each
// -t adds one entry to the tag table.
int get_args(int argc, char *const *argv, const char **input_qelta_name,
             const char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt,
             const char **input_filter_file_name,
             const char **output_filter_file_name, char **unique_key) {
  // Every out-pointer must be non-null. argc and the strings in argv are not checked here.
  PRECONDITION(argv != nullptr);
  PRECONDITION(input_qelta_name != nullptr);
  PRECONDITION(output_qelta_name != nullptr);
  PRECONDITION(thread_input_flag != nullptr);
  PRECONDITION(thread_output_flag != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(input_filter_file_name != nullptr);
  PRECONDITION(output_filter_file_name != nullptr);
  PRECONDITION(unique_key != nullptr);

  *input_qelta_name = *output_qelta_name = nullptr;
  *thread_input_flag = *thread_output_flag = 0;
  *qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = 0;
  *input_filter_file_name = *output_filter_file_name = nullptr;
  *unique_key = nullptr;

  using namespace rectool;
  // The required checks run in the order listed: input, then key, then output. A value counts as
  // given even when it is empty, so "-i in -k ''" passes the key check and fails on output with
  // 138. The list entries set the order of the -d listing: the names, then the two flags, then the
  // "Input files:" line and the tags.
  const command_line cl{
      "recuniq",
      usage,
      {debug_option(), text_option('i', input_qelta_name),
       text_option('k', unique_key), text_option('o', output_qelta_name),
       tags_option('t', qelta_tag_tbl, qelta_tag_tbl_cnt),
       flag_option('r', thread_input_flag),
       flag_option('w', thread_output_flag),
       text_option('x', input_filter_file_name),
       text_option('z', output_filter_file_name)},
      {required(input_qelta_name, 124, "Must specify input qelta name.\n"),
       required(unique_key, 131, "Must specify fields for unique key.\n"),
       required(output_qelta_name, 138, "Must specify output qelta name.\n")},
      {list_text("Input Qelta Name", input_qelta_name),
       list_text("Output Qelta Name", output_qelta_name),
       list_text("Unique Key", unique_key),
       list_text("Input Filter File Name", input_filter_file_name),
       list_text("Output Filter File Name", output_filter_file_name),
       list_flag("Thread Input Flag", thread_input_flag),
       list_flag("Thread Output Flag", thread_output_flag),
       list_line("Input files:\n"),
       list_tags("Qelta Tag", qelta_tag_tbl, qelta_tag_tbl_cnt)}};
  // The shared parser applies the options, the checks and the listing, and its result is returned
  // unchanged: 0, or -1 on any failure.
  return parse_command_line(argc, argv, cl);
}

// The synopsis follows the program name in the usage text. The tests look for "usage: recuniq [-d]
// -i qelta", so that opening must stay as it is.
void usage(const char *program_name) {
  rectool::print_usage(program_name,
                       " [-d] -i qelta -o qelta -k field,field,... [-t %x=abc]"
                       " [-r] [-w] [-x file] [-z file]",
                       "\t-d -> debug\n"
                       "\t-i -> input Qelta\n"
                       "\t-o -> output Qelta\n"
                       "\t-k -> fields for unique key\n"
                       "\t-t -> Qelta path tags\n"
                       "\t-r -> thread input (default no threading)\n"
                       "\t-w -> thread output (default no threading)\n"
                       "\t-x -> input filter file\n"
                       "\t-z -> output filter file\n");
}

} // namespace recuniq
