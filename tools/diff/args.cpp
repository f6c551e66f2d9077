// The change-data tool's command line: its options, their checks, the
// listing under -d and the usage text, declared for the record tools'
// shared parser; and the key list.
#include "recdiff.h"
#include "rectool/keys.h"
#include "rectool/options.h"
#include "util/msg.h"

namespace recdiff {

// Clears every output first, so an option that is not given comes back as NULL (or an empty tag
// table), then describes the options to the shared parser and returns its result: 0, or -1 after a
// message.
int get_args(int argc, char *const *argv, char **original_qelta_name,
             char **subsequent_qelta_name, char **added_qelta_name,
             char **deleted_qelta_name, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, char **key_fields,
             char **original_filter_file_name,
             char **subsequent_filter_file_name, char **key_qelta_name,
             char **change_data_qelta_name) {
  PRECONDITION(argv != nullptr);
  PRECONDITION(original_qelta_name != nullptr);
  PRECONDITION(subsequent_qelta_name != nullptr);
  PRECONDITION(added_qelta_name != nullptr);
  PRECONDITION(deleted_qelta_name != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(key_fields != nullptr);
  PRECONDITION(original_filter_file_name != nullptr);
  PRECONDITION(subsequent_filter_file_name != nullptr);
  PRECONDITION(key_qelta_name != nullptr);
  PRECONDITION(change_data_qelta_name != nullptr);

  *original_qelta_name = *subsequent_qelta_name = nullptr;
  *added_qelta_name = *deleted_qelta_name = nullptr;
  *key_qelta_name = *change_data_qelta_name = nullptr;
  *original_filter_file_name = *subsequent_filter_file_name = nullptr;
  *key_fields = nullptr;
  *qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = 0;

  using namespace rectool;
  // Holds the program name, the usage printer, one entry per option letter naming the setting it
  // fills, the required checks, and the -d listing. The tests show that a repeated text option
  // keeps its last value and each -t adds one tag. The required checks are reported in the order
  // written: with both names missing, only (122) appears. The listing prints in this order too,
  // with "Input files:" between the filter names and the tags.
  const command_line cl{
      "recdiff",
      usage,
      {text_option('a', added_qelta_name), text_option('b', deleted_qelta_name),
       text_option('c', key_qelta_name), debug_option(),
       text_option('i', original_qelta_name),
       text_option('j', subsequent_qelta_name), text_option('k', key_fields),
       text_option('l', change_data_qelta_name),
       tags_option('t', qelta_tag_tbl, qelta_tag_tbl_cnt),
       text_option('x', original_filter_file_name),
       text_option('y', subsequent_filter_file_name)},
      {required(original_qelta_name, 122,
                "Must specify original qelta name.\n"),
       required(subsequent_qelta_name, 129,
                "Must specify subsequent qelta name.\n"),
       required(key_fields, 136, "Must specify unique key fields.\n")},
      {list_text("Original Qelta Name", original_qelta_name),
       list_text("Subsequent Qelta Name", subsequent_qelta_name),
       list_text("Added Qelta Name", added_qelta_name),
       list_text("Deleted Qelta Name", deleted_qelta_name),
       list_text("Key Qelta Name", key_qelta_name),
       list_text("Change Data Qelta Name", change_data_qelta_name),
       list_text("Original Filter File Name", original_filter_file_name),
       list_text("Subsequent Filter File Name", subsequent_filter_file_name),
       list_line("Input files:\n"),
       list_tags("Qelta Tag", qelta_tag_tbl, qelta_tag_tbl_cnt),
       list_text("Key Fields", key_fields)}};
  // Per the tests, a missing required option or an unknown option is followed by the usage text,
  // and a malformed tag is reported without it.
  return parse_command_line(argc, argv, cl);
}

// Prints the synopsis and one tab-indented line per option through the shared usage printer. The
// option letters here must match those in the command_line table in get_args.
void usage(const char *program_name) {
  rectool::print_usage(
      program_name,
      " [-a qelta] [-b qelta] [-c qelta] [-d] -i qelta -j qelta"
      " -k field,field... [-l qelta] [-t %x=abc] [-x file] [-y file]",
      "\t-a -> output qelta containing added records\n"
      "\t-b -> output qelta containing deleted records\n"
      "\t-c -> output qelta containing key values of changed records\n"
      "\t-d -> debug\n"
      "\t-i -> input original Qelta\n"
      "\t-j -> input subsequent Qelta\n"
      "\t-k -> key fields\n"
      "\t-l -> output qelta containing change data\n"
      "\t-t -> Qelta path tags\n"
      "\t-x -> input original filter file\n"
      "\t-y -> input subsequent filter file\n");
}

// Passes the split to the shared key-list splitter with this tool's message numbers: (143) for an
// empty text and (146) for more than 65535 names. On either failure the tests see the count set to
// 0 and the table left NULL.
int parse_key_list(char ***key_field_tbl, unsigned short *key_cnt,
                   const char *key_fields) {
  return rectool::split_key_list(key_field_tbl, key_cnt, key_fields, 143, 146);
}

} // namespace recdiff
