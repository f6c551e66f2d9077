// The loader's command line: options, the checks of the required ones, the
// argument listing under -d, and the usage text.
#include "recshmload.h"

#include "rectool/options.h"
#include "util/msg.h"

namespace recshmload {

// Each out-parameter is reset to null or zero before parsing, so an option that is not given
// leaves its output that way; the result is whatever parse_command_line returns.
int get_args(int argc, char *const *argv, char **input_qelta_name,
             qelta_tag_t **qelta_tag_tbl, unsigned short *qelta_tag_tbl_cnt,
             char **ipc_key, char **input_filter_file_name,
             char **key_fields) {
  // Every out-parameter must be non-null, because each is written before any option is read.
  PRECONDITION(argv != nullptr);
  PRECONDITION(input_qelta_name != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(ipc_key != nullptr);
  PRECONDITION(input_filter_file_name != nullptr);
  PRECONDITION(key_fields != nullptr);
  *input_qelta_name = nullptr;
  *qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = 0;
  *ipc_key = nullptr;
  *input_filter_file_name = nullptr;
  *key_fields = nullptr;
  using namespace rectool;
  // The command_line holds the options, the required checks and the listing entries. A run without
  // -i, or without -a, is refused with that check's message under its own line number, 93 or 100.
  // -d fills no output here, and -t fills both the tag table and its count.
  const command_line cl{
      "recshmload",
      usage,
      {text_option('a', ipc_key), debug_option(),
       text_option('i', input_qelta_name), text_option('k', key_fields),
       tags_option('t', qelta_tag_tbl, qelta_tag_tbl_cnt),
       text_option('y', input_filter_file_name)},
      {required(input_qelta_name, 93, "Must specify input qelta name.\n"),
       required(ipc_key, 100, "Must specify IPC key.\n")},
      {list_text("Input Qelta Name", input_qelta_name),
       list_text("Input Filter File Name", input_filter_file_name),
       list_text("IPC Key", ipc_key), list_text("Key Fields", key_fields),
       list_tags("Qelta Tag", qelta_tag_tbl, qelta_tag_tbl_cnt)}};
  return parse_command_line(argc, argv, cl);
}

void usage(const char *program_name) {
  // The synopsis shows -a and -i without brackets because they are the two options the required
  // checks demand.
  rectool::print_usage(program_name,
                       " -a 0xN [-d] -i qelta [-k field,field...] "
                       "[-t %x=abc] [-y file]",
                       "\t-a -> IPC key for shared memory\n"
                       "\t-d -> debug\n"
                       "\t-i -> input Qelta\n"
                       "\t-k -> key fields the records must be sorted on\n"
                       "\t-t -> Qelta path tags\n"
                       "\t-y -> join filter file\n");
}

} // namespace recshmload
