// The transform tool's command line: its options, the checks of the
// required ones, the listing under -d and the usage text, declared for the
// record tools' shared parser.
#include "rectrans.h"
#include "rectool/options.h"
#include "util/msg.h"

namespace rectrans {

// Resets every output first (null names, zero flags, an empty tag table), so an option left off
// the command line reads as unset. It then hands rectool's shared parser one description that maps
// each option letter to its output, names the three required settings with the message and number
// each reports, and orders the lines listed under -d. Returns what parse_command_line returns: 0,
// or -1 for a refused command line, as the tests show.
int get_args(int argc, char *const *argv, const char **input_qelta_name,
             const char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt,
             const char **input_filter_file_name,
             const char **output_filter_file_name,
             const char **control_file_name) {
  // Every output pointer must be non-null because each one is written before parsing starts; argc
  // is not checked here.
  PRECONDITION(argv != nullptr);
  PRECONDITION(input_qelta_name != nullptr);
  PRECONDITION(output_qelta_name != nullptr);
  PRECONDITION(thread_input_flag != nullptr);
  PRECONDITION(thread_output_flag != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(input_filter_file_name != nullptr);
  PRECONDITION(output_filter_file_name != nullptr);
  PRECONDITION(control_file_name != nullptr);

  *input_qelta_name = *output_qelta_name = nullptr;
  *input_filter_file_name = *output_filter_file_name = nullptr;
  *control_file_name = nullptr;
  *thread_input_flag = *thread_output_flag = 0;
  *qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = 0;

  using namespace rectool;
  // Declared in the order of the option string "c:di:o:t:rwx:z:".
  const command_line cl{
      "rectrans",
      usage,
      {text_option('c', control_file_name), debug_option(),
       text_option('i', input_qelta_name), text_option('o', output_qelta_name),
       tags_option('t', qelta_tag_tbl, qelta_tag_tbl_cnt),
       flag_option('r', thread_input_flag),
       flag_option('w', thread_output_flag),
       text_option('x', input_filter_file_name),
       text_option('z', output_filter_file_name)},
      {required(input_qelta_name, 125, "Must specify input qelta name.\n"),
       required(output_qelta_name, 132, "Must specify output qelta name.\n"),
       required(control_file_name, 139, "Must control file name.\n")},
      {list_text("Input Qelta Name", input_qelta_name),
       list_text("Output Qelta Name", output_qelta_name),
       list_text("Control File Name", control_file_name),
       list_text("Input Filter File Name", input_filter_file_name),
       list_text("Output Filter File Name", output_filter_file_name),
       list_flag("Thread Input Flag", thread_input_flag),
       list_flag("Thread Output Flag", thread_output_flag),
       list_line("Input files:\n"),
       list_tags("Qelta Tag", qelta_tag_tbl, qelta_tag_tbl_cnt)}};
  // The required checks run in the order declared, so when several settings are missing only the
  // input name is reported. A repeated text option keeps its last value, and each -t adds one tag
  // to the table.
  return parse_command_line(argc, argv, cl);
}

// Prints the synopsis after the program name and then the option lines. The tests expect this text
// to start with "usage: rectrans" and to follow every missing-option or getopt error.
void usage(const char *program_name) {
  rectool::print_usage(program_name,
                       " [-d] -c file -i qelta -o qelta [-t %x=abc] [-r] [-w]"
                       " [-x file] [-z file]",
                       "\t-d -> debug\n"
                       "\t-c -> control file\n"
                       "\t-i -> input Qelta\n"
                       "\t-o -> output Qelta\n"
                       "\t-t -> Qelta path tags\n"
                       "\t-r -> thread input (default no threading)\n"
                       "\t-w -> thread output (default no threading)\n"
                       "\t-x -> input filter file\n"
                       "\t-z -> output filter file\n");
}

} // namespace rectrans
