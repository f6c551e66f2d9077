// reccopy: copies every record of one logical record file to another with
// the same field layout, through the record-file library. It is the
// program that bench/recfile_bench.sh times against cat, mawk and gzip:
// the output's binds point at the input's slots, so each record costs one
// parse and one format, with no copy in between.
//
// usage: reccopy [-d] input output
// Exit codes: 0 done, 5 command line, 10 open, 15 read, 20 write, 25 close.
#include "recfile/qelta.h"
#include "util/msg.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Four I/O blocks in one buffer, as most tools read and write.
constexpr unsigned short kBlocks = 4;
constexpr unsigned short kBuffers = 1;

struct Args {
  const char *input = nullptr;
  const char *output = nullptr;
};

void usage(const char *prog) {
  std::fprintf(stderr,
               "usage: %s [-d] input output\n"
               "\t-d -> debug\n"
               "\tinput -> logical name of the record file read\n"
               "\toutput -> logical name of the record file written\n",
               prog);
}

int get_args(int argc, char **argv, Args *args) {
  debug_flag = 0;
  int c;
  while ((c = getopt(argc, argv, "d")) != -1) {
    if (c != 'd')
      return -1;
    debug_flag = 1;
  }
  if (argc - optind != 2)
    return -1;
  args->input = argv[optind];
  args->output = argv[optind + 1];
  return 0;
}

// Reads every record and writes it; 15 after a failed read, 20 after a
// failed write, 0 at the normal end of the input.
int copy_records(qelta_t *in, qelta_t *out) {
  for (;;) {
    if (qelta_read(in) == -1)
      return in->error == Qelta_all_data_processed ? 0 : 15;
    if (qelta_write(out) == -1)
      return 20;
  }
}

} // namespace

int main(int argc, char **argv) {
  Args args;
  if (get_args(argc, argv, &args) == -1) {
    usage(argv[0]);
    return 5;
  }
  qelta_cfg_t in_cfg{}, out_cfg{};
  if (qelta_cfg(&in_cfg, args.input) == -1 ||
      qelta_cfg(&out_cfg, args.output) == -1)
    return 10;
  qelta_t *in =
      qelta_read_open(&in_cfg, nullptr, 0, nullptr, 0, kBlocks, kBuffers);
  if (in == nullptr)
    return 10;
  qelta_t *out = qelta_write_open(&out_cfg, nullptr, 0, nullptr, 0, kBlocks,
                                  kBuffers, Qelta_trunc);
  if (out == nullptr)
    return 10;
  if (in->bind_cnt != out->bind_cnt) {
    std::fprintf(stderr, "%s: [%s] and [%s] differ in their field count.\n",
                 argv[0], args.input, args.output);
    return 10;
  }
  for (unsigned short i = 0; i < in->bind_cnt; i++) {
    out->bind[i].field_buffer = in->bind[i].field_buffer;
    out->bind[i].field_length = in->bind[i].field_length;
  }
  if (int rc = copy_records(in, out); rc != 0)
    return rc;
  if (qelta_write_close(out) == -1 || qelta_read_close(in) == -1)
    return 25;
  return 0;
}
