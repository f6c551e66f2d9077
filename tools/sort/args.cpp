// The sort tool's command line: its options, the checks of the options that
// go together, the argument listing under -d, and the usage text, declared
// for the record tools' shared parser.
#include "recsort.h"

#include "rectool/options.h"
#include "util/msg.h"

namespace recsort {

// Reads the options into the out-parameters (all cleared first). -1 after
// a message (and, for a usage error, the usage text); 0 otherwise.
int get_args(int argc, char *const *argv, char **input_qelta_name,
             char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, char **sort_key,
             char *sort_algorithm, char **merge_qelta_name,
             char **control_file) {
  // Every out-parameter is cleared before parsing starts, so each of these pointers must be
  // non-null even when its option is never given.
  PRECONDITION(argv != nullptr);
  PRECONDITION(input_qelta_name != nullptr);
  PRECONDITION(output_qelta_name != nullptr);
  PRECONDITION(thread_input_flag != nullptr);
  PRECONDITION(thread_output_flag != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(sort_key != nullptr);
  PRECONDITION(sort_algorithm != nullptr);
  PRECONDITION(merge_qelta_name != nullptr);
  PRECONDITION(control_file != nullptr);

  *input_qelta_name = nullptr;
  *output_qelta_name = nullptr;
  *thread_input_flag = 0;
  *thread_output_flag = 0;
  *qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = 0;
  *sort_key = nullptr;
  *sort_algorithm = 'Q';
  *merge_qelta_name = nullptr;
  *control_file = nullptr;

  using namespace rectool;
  // The lambda captures the pointer, not the value, so each call sees what -c has stored by then;
  // the checks below run after parsing.
  const auto no_control_file = [control_file] {
    return *control_file == nullptr;
  };
  // The checks below run in order, and only the first one that fails is reported. For example, "-k
  // id" alone lacks both -i and -o, yet only message 130 is printed, followed by the usage text.
  const command_line cl{
      "recsort",
      usage,
      {custom_option('a', true,
                     [sort_algorithm](char *value) {
                       // Refused here, before the output is opened: a bad
                       // letter found only at the sort would leave the
                       // output emptied.
                       *sort_algorithm = value[0];
                       // Only the first character is read, and it is stored before the check: "-a
                       // heap" leaves 'h'. On refusal, the refused letter stays in
                       // *sort_algorithm.
                       return check_sort_algorithm(value[0]) == 0
                                  ? Option_ok
                                  : Option_failed;
                     }),
       text_option('c', control_file), debug_option(),
       text_option('i', input_qelta_name), text_option('k', sort_key),
       text_option('m', merge_qelta_name), text_option('o', output_qelta_name),
       custom_option('t', true,
                     [qelta_tag_tbl, qelta_tag_tbl_cnt](char *value) {
                       // A full table is refused in the tool's words,
                       // before the library's.
                       if (!qelta_tag_room(*qelta_tag_tbl_cnt, 1)) {
                         // The count is an unsigned short, so this asks whether one more tag still
                         // fits. The 65536th -t stops here, before cmd_line_parse_tag could grow
                         // the table past what the count can hold.
                         put_msg(171, {"Too many path tags: at most 65535 -t "
                                       "options.\n"});
                         // A failed custom option ends the parse with -1, but, unlike a failed
                         // check below, its message is not followed by the usage text.
                         return Option_failed;
                       }
                       // Parses TAG=VALUE into the table and bumps the count: "%p=1" gives tag %p
                       // and value 1, and "%q=" gives an empty value. A value without '=', such as
                       // "%p:1", is refused with message 47.
                       return cmd_line_parse_tag(qelta_tag_tbl,
                                                 qelta_tag_tbl_cnt, value) == 0
                                  ? Option_ok
                                  : Option_failed;
                     }),
       flag_option('r', thread_input_flag),
       flag_option('w', thread_output_flag)},
      {{[=] {
          // A control file excludes only -i, -o and -k; -a, -m, -t, -r and -w may go with it.
          // Because the three checks after this one pass whenever -c is set, "-c ctl -i in" is
          // refused here with 151.
          return no_control_file() ||
                 (*input_qelta_name == nullptr &&
                  *output_qelta_name == nullptr && *sort_key == nullptr);
        },
        151, "Cannot specify control file with other arguments.\n"},
       {[=] { return !no_control_file() || *input_qelta_name != nullptr; }, 130,
        "Must specify input qelta name.\n"},
       {[=] { return !no_control_file() || *output_qelta_name != nullptr; },
        137, "Must specify output qelta name.\n"},
       {[=] { return !no_control_file() || *sort_key != nullptr; }, 144,
        "Must specify sort key.\n"}},
      {list_char("Sort Algorithm", sort_algorithm),
       list_text("Input Qelta Name", input_qelta_name),
       list_text("Output Qelta Name", output_qelta_name),
       list_flag("Thread Input Flag", thread_input_flag),
       list_flag("Thread Output Flag", thread_output_flag),
       list_line("Input files:\n"),
       list_tags("Qelta Tag", qelta_tag_tbl, qelta_tag_tbl_cnt),
       list_text("Merge Qelta Name", merge_qelta_name),
       list_text("Sort Key", sort_key),
       list_text("Control File", control_file)}};
  // Under -d the listing follows the table above, in order: a char and text are shown in brackets,
  // a missing text as [null], a zero flag as [false], and the tags under the "Input files:" line.
  return parse_command_line(argc, argv, cl);
}

void usage(const char *program_name) {
  // The synopsis and the option lines must match usage_text in args_test.cpp byte for byte, since
  // the tests compare whole stderr output.
  rectool::print_usage(
      program_name,
      " [-a c] [-c file] [-d] -k field.[AD].[ANH],field... -i qelta "
      "[-m qelta] -o qelta [-t %x=abc] [-r] [-w]",
      "\t-a -> sort algorithm (Q)uick(default), (M)erge, (H)eap, (S)hell, "
      "(I)nsertion\n"
      "\t-c -> control file name\n"
      "\t-d -> debug\n"
      "\t-k -> key fields with Asending/Decending and ASCII/Numeric/High "
      "value nulls\n"
      "\t-i -> input Qelta\n"
      "\t-m -> sorted Qelta to merge\n"
      "\t-o -> output Qelta\n"
      "\t-t -> Qelta path tags\n"
      "\t-r -> thread input (default no threading)\n"
      "\t-w -> thread output (default no threading)\n");
}

} // namespace recsort
