// The sort tool's command line: option parsing, the checks of the options
// that go together, the argument listing under -d, and the usage text.
#include "recsort.h"

#include <cstdio>
#include <unistd.h>

#include "util/msg.h"

namespace {

const char *or_null(const char *text) {
  return text != nullptr ? text : "null";
}
const char *true_false(int flag) { return flag ? "true" : "false"; }

void list_args(char sort_algorithm, const char *input_qelta_name,
               const char *output_qelta_name, int thread_input_flag,
               int thread_output_flag, const qelta_tag_t *qelta_tag_tbl,
               unsigned short qelta_tag_tbl_cnt, const char *merge_qelta_name,
               const char *sort_key, const char *control_file) {
  debugf("Sort Algorithm: [%c]\n", sort_algorithm);
  debugf("Input Qelta Name: [%s]\n", or_null(input_qelta_name));
  debugf("Output Qelta Name: [%s]\n", or_null(output_qelta_name));
  debugf("Thread Input Flag: [%s]\n", true_false(thread_input_flag));
  debugf("Thread Output Flag: [%s]\n", true_false(thread_output_flag));
  debugf("Input files:\n");
  for (unsigned short i = 0; i < qelta_tag_tbl_cnt; i++)
    debugf("Qelta Tag [%s] [%s]\n", qelta_tag_tbl[i].tag,
           qelta_tag_tbl[i].value);
  debugf("Merge Qelta Name: [%s]\n", or_null(merge_qelta_name));
  debugf("Sort Key: [%s]\n", or_null(sort_key));
  debugf("Control File: [%s]\n", or_null(control_file));
}

} // namespace

// Reads the options into the out-parameters (all cleared first). -1 after
// a message (and, for a usage error, the usage text); 0 otherwise.
int get_args(int argc, char *const *argv, char **input_qelta_name,
             char **output_qelta_name, int *thread_input_flag,
             int *thread_output_flag, qelta_tag_t **qelta_tag_tbl,
             unsigned short *qelta_tag_tbl_cnt, char **sort_key,
             char *sort_algorithm, char **merge_qelta_name,
             char **control_file) {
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

  debug_flag = 0;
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

  const char *program = argc > 0 ? argv[0] : "recsort";
  optind = 0; // a fresh scan, even when called again in one process
  int c;
  while ((c = getopt(argc, argv, "a:c:di:k:m:o:t:rw")) != -1) {
    switch (c) {
    case 'a':
      *sort_algorithm = optarg[0];
      break;
    case 'c':
      *control_file = optarg;
      break;
    case 'd':
      debug_flag = 1;
      break;
    case 'i':
      *input_qelta_name = optarg;
      break;
    case 'k':
      *sort_key = optarg;
      break;
    case 'm':
      *merge_qelta_name = optarg;
      break;
    case 'o':
      *output_qelta_name = optarg;
      break;
    case 't':
      // The table's count is an unsigned short: one more tag would wrap it.
      if (*qelta_tag_tbl_cnt == max_item_cnt) {
        put_msg(171, {"Too many path tags: at most 65535 -t options.\n"});
        return -1;
      }
      if (cmd_line_parse_tag(qelta_tag_tbl, qelta_tag_tbl_cnt, optarg) != 0)
        return -1;
      break;
    case 'r':
      *thread_input_flag = 1;
      break;
    case 'w':
      *thread_output_flag = 1;
      break;
    default:
      usage(program);
      return -1;
    }
  }

  if (*control_file != nullptr) {
    if (*input_qelta_name != nullptr || *output_qelta_name != nullptr ||
        *sort_key != nullptr) {
      put_msg(151, {"Cannot specify control file with other arguments.\n"});
      usage(program);
      return -1;
    }
  } else if (*input_qelta_name == nullptr) {
    put_msg(130, {"Must specify input qelta name.\n"});
    usage(program);
    return -1;
  } else if (*output_qelta_name == nullptr) {
    put_msg(137, {"Must specify output qelta name.\n"});
    usage(program);
    return -1;
  } else if (*sort_key == nullptr) {
    put_msg(144, {"Must specify sort key.\n"});
    usage(program);
    return -1;
  }

  list_args(*sort_algorithm, *input_qelta_name, *output_qelta_name,
            *thread_input_flag, *thread_output_flag, *qelta_tag_tbl,
            *qelta_tag_tbl_cnt, *merge_qelta_name, *sort_key, *control_file);
  return 0;
}

void usage(const char *program_name) {
  std::fprintf(stderr,
               "usage: %s [-a c] [-c file] [-d] -k field.[AD].[ANH],field... "
               "-i qelta [-m qelta] -o qelta [-t %%x=abc] [-r] [-w]\n",
               program_name);
  std::fputs("\t-a -> sort algorithm (Q)uick(default), (M)erge, (H)eap, "
             "(S)hell, (I)nsertion\n"
             "\t-c -> control file name\n"
             "\t-d -> debug\n"
             "\t-k -> key fields with Asending/Decending and "
             "ASCII/Numeric/High value nulls\n"
             "\t-i -> input Qelta\n"
             "\t-m -> sorted Qelta to merge\n"
             "\t-o -> output Qelta\n"
             "\t-t -> Qelta path tags\n"
             "\t-r -> thread input (default no threading)\n"
             "\t-w -> thread output (default no threading)\n",
             stderr);
}
