// The loader's command line: options, the checks of the required ones, the
// argument listing under -d, and the usage text.
#include "recshmload.h"

#include <cstdio>
#include <unistd.h>

#include "layer_stub.h"
#include "util/msg.h"

namespace recshmload {

int get_args(int argc, char *const *argv, char **input_qelta_name,
             qelta_tag_t **qelta_tag_tbl, unsigned short *qelta_tag_tbl_cnt,
             char **ipc_key, char **input_filter_file_name) {
  PRECONDITION(argv != nullptr);
  PRECONDITION(input_qelta_name != nullptr);
  PRECONDITION(qelta_tag_tbl != nullptr);
  PRECONDITION(qelta_tag_tbl_cnt != nullptr);
  PRECONDITION(ipc_key != nullptr);
  PRECONDITION(input_filter_file_name != nullptr);
  debug_flag = 0;
  *input_qelta_name = nullptr;
  *qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = 0;
  *ipc_key = nullptr;
  *input_filter_file_name = nullptr;
  const char *program = argc > 0 ? argv[0] : "recshmload";
  optind = 0;
  int c;
  while ((c = getopt(argc, argv, "a:di:t:y:")) != -1) {
    switch (c) {
    case 'a':
      *ipc_key = optarg;
      break;
    case 'd':
      debug_flag = 1;
      break;
    case 'i':
      *input_qelta_name = optarg;
      break;
    case 't':
      if (cmd_line_parse_tag(qelta_tag_tbl, qelta_tag_tbl_cnt, optarg) != 0)
        return -1;
      break;
    case 'y':
      *input_filter_file_name = optarg;
      break;
    default:
      usage(program);
      return -1;
    }
  }
  if (*input_qelta_name == nullptr) {
    put_msg(93, {"Must specify input qelta name.\n"});
    usage(program);
    return -1;
  }
  if (*ipc_key == nullptr) {
    put_msg(100, {"Must specify IPC key.\n"});
    usage(program);
    return -1;
  }
  debugf("Input Qelta Name: [%s]\n", *input_qelta_name);
  debugf("Input Filter File Name: [%s]\n",
         *input_filter_file_name != nullptr ? *input_filter_file_name : "null");
  debugf("IPC Key: [%s]\n", *ipc_key);
  for (unsigned short i = 0; i < *qelta_tag_tbl_cnt; i++)
    debugf("Qelta Tag [%s] [%s]\n", (*qelta_tag_tbl)[i].tag,
           (*qelta_tag_tbl)[i].value);
  return 0;
}

void usage(const char *program_name) {
  std::fprintf(stderr,
               "usage: %s -a 0xN [-d] -i qelta [-t %%x=abc] [-y file]\n",
               program_name);
  std::fputs("\t-a -> IPC key for shared memory\n"
             "\t-d -> debug\n"
             "\t-i -> input Qelta\n"
             "\t-t -> Qelta path tags\n"
             "\t-y -> join filter file\n",
             stderr);
}

} // namespace recshmload
