// The partition tool's command line: its options, their checks, the
// listing under -d and the usage text, declared for the record tools'
// shared parser.
#include <cstdlib>

#include "recpart.h"
#include "rectool/options.h"
#include "util/msg.h"

namespace recpart {

// Turns the -h text into a slot count from 1 to 65535, or 0 for anything else: zero, a negative or
// too large number, or text with no leading digits. strtol skips leading blanks and stops at the
// first non-digit, so " 12x" gives 12. get_args reads 0 as no count given.
unsigned short parse_hash_slot_cnt(const char *text) {
  // strtol rather than atoi: an out-of-range text must not wrap into a
  // small count ("4294967300" would otherwise become 4 slots). On overflow
  // strtol gives LONG_MAX or LONG_MIN, which the range test refuses.
  long n = strtol(text, nullptr, 10);
  // Out of range gives 0 rather than a clipped value, so "70000" counts as no count at all, and
  // the range partition file, if given, is used instead.
  if (n < 0 || n > 65535)
    return 0;
  return static_cast<unsigned short>(n);
}

// Clears every output, so an option that is not given reads as null or 0. It then hands
// parse_command_line the options, the checks and the -d listing, and returns its result: 0 when
// the line is accepted, -1 when it is refused. The checks run in the order listed, and the first
// that fails prints its message under its number, such as (158) for a missing -i. The -h and -l
// checks run after every option is read, so the order of those options on the line does not
// matter.
int get_args(int argc, char *const *argv, char **input_qelta_name,
             char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt,
             qelta_tag_t **input_qelta_tag_tbl,
             unsigned short *input_qelta_tag_tbl_cnt,
             qelta_tag_t **output_qelta_tag_tbl,
             unsigned short *output_qelta_tag_tbl_cnt,
             char **output_partition_tag, char **filter_file_name,
             char **partition_field_name, unsigned short *hash_slot_cnt,
             char **range_partition_file) {
  // Every output pointer is written before any option is read, so none may be null.
  PRECONDITION(argv != nullptr);
  PRECONDITION(input_qelta_name != nullptr);
  PRECONDITION(output_qelta_name != nullptr);
  PRECONDITION(thread_input_flag != nullptr);
  PRECONDITION(thread_output_flag != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(input_qelta_tag_tbl != nullptr);
  PRECONDITION(input_qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(output_qelta_tag_tbl != nullptr);
  PRECONDITION(output_qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(output_partition_tag != nullptr);
  PRECONDITION(filter_file_name != nullptr);
  PRECONDITION(partition_field_name != nullptr);
  PRECONDITION(hash_slot_cnt != nullptr);
  PRECONDITION(range_partition_file != nullptr);

  *input_qelta_name = *output_qelta_name = nullptr;
  *thread_input_flag = *thread_output_flag = 0;
  *qelta_tag_tbl = *input_qelta_tag_tbl = *output_qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = *input_qelta_tag_tbl_cnt = *output_qelta_tag_tbl_cnt = 0;
  *output_partition_tag = *filter_file_name = *partition_field_name =
      *range_partition_file = nullptr;
  *hash_slot_cnt = 0;

  using namespace rectool;
  // Options that take a text keep only the last one given, while each tag option adds every
  // occurrence to its own table in order.
  const command_line cl{
      "recpart",
      usage,
      {debug_option(), text_option('f', partition_field_name),
       custom_option('h', true,
                     [hash_slot_cnt](char *value) {
                       *hash_slot_cnt = parse_hash_slot_cnt(value);
                       // A count that does not parse is not refused here. It becomes 0 and the
                       // checks below decide, so "-h abc -l r.txt" partitions by range, while "-h
                       // abc" alone fails with message 186.
                       return Option_ok;
                     }),
       text_option('i', input_qelta_name),
       text_option('l', range_partition_file),
       text_option('o', output_qelta_name),
       text_option('p', output_partition_tag),
       tags_option('t', qelta_tag_tbl, qelta_tag_tbl_cnt),
       tags_option('u', input_qelta_tag_tbl, input_qelta_tag_tbl_cnt),
       tags_option('v', output_qelta_tag_tbl, output_qelta_tag_tbl_cnt),
       flag_option('r', thread_input_flag),
       flag_option('w', thread_output_flag),
       text_option('x', filter_file_name)},
      {required(input_qelta_name, 158, "Must specify input qelta name.\n"),
       required(output_qelta_name, 165, "Must specify output qelta name.\n"),
       required(partition_field_name, 172,
                "Must specify partition field name.\n"),
       required(output_partition_tag, 179,
                "Must specify output partition tag.\n"),
       {[=] {
          // With the next check, exactly one of -h and -l must be given; with neither, this check
          // fails first.
          return *hash_slot_cnt != 0 || *range_partition_file != nullptr;
        },
        186, "Must specify hash slot count or range partition file.\n"},
       {[=] {
          return *hash_slot_cnt == 0 || *range_partition_file == nullptr;
        },
        193, "Cannot specify both hash slot count and range partition file.\n"}},
      {list_text("Input Qelta Name", input_qelta_name),
       list_text("Output Qelta Name", output_qelta_name),
       list_text("Filter File Name", filter_file_name),
       list_flag("Thread Input Flag", thread_input_flag),
       list_flag("Thread Output Flag", thread_output_flag),
       list_text("Partition Field Name", partition_field_name),
       list_text("Output Partition Tag", output_partition_tag),
       list_text("Range Partition File", range_partition_file),
       list_number("Hash Slot Count", hash_slot_cnt),
       list_tags("Qelta Tag", qelta_tag_tbl, qelta_tag_tbl_cnt),
       list_tags("Input Qelta Tag", input_qelta_tag_tbl,
                 input_qelta_tag_tbl_cnt),
       list_tags("Output Qelta Tag", output_qelta_tag_tbl,
                 output_qelta_tag_tbl_cnt)}};
  return parse_command_line(argc, argv, cl);
}

// Prints the synopsis and one line per option. The parser also prints it after a refused check, an
// unknown option or a missing argument.
void usage(const char *program_name) {
  rectool::print_usage(
      program_name,
      " [-d] -f field [-h n] -i qelta [-l file] -o qelta -p %x [-t %x=abc]"
      " [-u %x=abc] [-v %x=abc] [-r] [-w] [-x file]",
      "\t-d -> debug\n"
      "\t-f -> partition field name\n"
      "\t-h -> hash slot count\n"
      "\t-i -> input Qelta\n"
      "\t-l -> range partition file name\n"
      "\t-o -> output Qelta\n"
      "\t-p -> output partition tag\n"
      "\t-t -> Qelta path tags\n"
      "\t-u -> input Qelta path tags\n"
      "\t-v -> output Qelta path tags\n"
      "\t-r -> thread input (default no threading)\n"
      "\t-w -> thread output (default no threading)\n"
      "\t-x -> filter file name\n");
}

} // namespace recpart
