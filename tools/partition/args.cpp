// The partition tool's command line: option parsing, its checks and the
// usage text.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "recpart.h"
#include "util/msg.h"

unsigned short parse_hash_slot_cnt(const char *text) {
  // strtol rather than atoi: an out-of-range text must not wrap into a
  // small count ("4294967300" would otherwise become 4 slots). On overflow
  // strtol gives LONG_MAX or LONG_MIN, which the range test refuses.
  long n = strtol(text, nullptr, 10);
  if (n < 0 || n > 65535)
    return 0;
  return static_cast<unsigned short>(n);
}

// Prints msg with its prefix, then the usage text.
static int refuse(int line, const char *msg, const char *program_name) {
  fput_src_code("", line, stderr);
  fputs(msg, stderr);
  usage(program_name);
  return -1;
}

static void list_tags(const char *label, const qelta_tag_t *tbl,
                      unsigned short cnt) {
  for (unsigned short i = 0; i < cnt; ++i)
    fprintf(stderr, "%s [%s] [%s]\n", label, tbl[i].tag, tbl[i].value);
}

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

  debug_flag = 0;
  *input_qelta_name = *output_qelta_name = nullptr;
  *thread_input_flag = *thread_output_flag = 0;
  *qelta_tag_tbl = *input_qelta_tag_tbl = *output_qelta_tag_tbl = nullptr;
  *qelta_tag_tbl_cnt = *input_qelta_tag_tbl_cnt = *output_qelta_tag_tbl_cnt = 0;
  *output_partition_tag = *filter_file_name = *partition_field_name =
      *range_partition_file = nullptr;
  *hash_slot_cnt = 0;

  int opt;
  while ((opt = getopt(argc, argv, "df:h:i:l:o:p:t:u:v:rwx:")) != -1) {
    switch (opt) {
    case 'd':
      debug_flag = 1;
      break;
    case 'f':
      *partition_field_name = optarg;
      break;
    case 'h':
      *hash_slot_cnt = parse_hash_slot_cnt(optarg);
      break;
    case 'i':
      *input_qelta_name = optarg;
      break;
    case 'l':
      *range_partition_file = optarg;
      break;
    case 'o':
      *output_qelta_name = optarg;
      break;
    case 'p':
      *output_partition_tag = optarg;
      break;
    case 't':
      if (cmd_line_parse_tag(qelta_tag_tbl, qelta_tag_tbl_cnt, optarg) == -1)
        return -1;
      break;
    case 'u':
      if (cmd_line_parse_tag(input_qelta_tag_tbl, input_qelta_tag_tbl_cnt,
                             optarg) == -1)
        return -1;
      break;
    case 'v':
      if (cmd_line_parse_tag(output_qelta_tag_tbl, output_qelta_tag_tbl_cnt,
                             optarg) == -1)
        return -1;
      break;
    case 'r':
      *thread_input_flag = 1;
      break;
    case 'w':
      *thread_output_flag = 1;
      break;
    case 'x':
      *filter_file_name = optarg;
      break;
    default:
      usage(argv[0]);
      return -1;
    }
  }

  if (*input_qelta_name == nullptr)
    return refuse(158, "Must specify input qelta name.\n", argv[0]);
  if (*output_qelta_name == nullptr)
    return refuse(165, "Must specify output qelta name.\n", argv[0]);
  if (*partition_field_name == nullptr)
    return refuse(172, "Must specify partition field name.\n", argv[0]);
  if (*output_partition_tag == nullptr)
    return refuse(179, "Must specify output partition tag.\n", argv[0]);
  if (*hash_slot_cnt == 0 && *range_partition_file == nullptr)
    return refuse(186,
                  "Must specify hash slot count or range partition file.\n",
                  argv[0]);
  if (*hash_slot_cnt != 0 && *range_partition_file != nullptr)
    return refuse(
        193, "Cannot specify both hash slot count and range partition file.\n",
        argv[0]);

  if (debug_flag) {
    auto text = [](const char *s) { return s != nullptr ? s : "null"; };
    auto flag = [](int f) { return f ? "true" : "false"; };
    fprintf(stderr, "Input Qelta Name: [%s]\n", *input_qelta_name);
    fprintf(stderr, "Output Qelta Name: [%s]\n", *output_qelta_name);
    fprintf(stderr, "Filter File Name: [%s]\n", text(*filter_file_name));
    fprintf(stderr, "Thread Input Flag: [%s]\n", flag(*thread_input_flag));
    fprintf(stderr, "Thread Output Flag: [%s]\n", flag(*thread_output_flag));
    fprintf(stderr, "Partition Field Name: [%s]\n", *partition_field_name);
    fprintf(stderr, "Output Partition Tag: [%s]\n", *output_partition_tag);
    fprintf(stderr, "Range Partition File: [%s]\n",
            text(*range_partition_file));
    fprintf(stderr, "Hash Slot Count: [%hu]\n", *hash_slot_cnt);
    list_tags("Qelta Tag", *qelta_tag_tbl, *qelta_tag_tbl_cnt);
    list_tags("Input Qelta Tag", *input_qelta_tag_tbl,
              *input_qelta_tag_tbl_cnt);
    list_tags("Output Qelta Tag", *output_qelta_tag_tbl,
              *output_qelta_tag_tbl_cnt);
  }
  return 0;
}

void usage(const char *program_name) {
  fprintf(stderr,
          "usage: %s [-d] -f field [-h n] -i qelta [-l file] -o qelta -p %%x"
          " [-t %%x=abc] [-u %%x=abc] [-v %%x=abc] [-r] [-w] [-x file]\n",
          program_name);
  fputs("\t-d -> debug\n"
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
        "\t-x -> filter file name\n",
        stderr);
}
