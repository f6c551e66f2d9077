// Fuzz target of the import tool: a record length, a control file and a
// flat file taken from the input, run through the control file's load and
// the conversion into a record file, as the program runs them. The input
// is the -l text up to the first newline, then the control file's text up
// to the first NUL byte, then the flat file's bytes. The output layout is
// a, b, c and d, '|'-delimited: every offset, length and trim is checked
// by the sanitizers, and the output must equal what the entries describe.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include "recimport.h"
#include "util/msg.h"

// What the library keeps by design (a record file's configuration, a
// handle's value slots) is not a leak of the tool's.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:qelta_cfg\nleak:_qelta_alloc_bind_fields\n";
}

namespace {

// Records longer than this are not converted (the load is still run).
constexpr size_t max_record_length = 4096;
const char *const layout[] = {"a", "b", "c", "d"};

// A file in memory, rewritten for each input and opened by its /proc path,
// so that nothing is left behind.
struct memory_file {
  explicit memory_file(const char *name)
      : fd(memfd_create(name, 0)), path("/proc/self/fd/" + std::to_string(fd)) {
    if (fd < 0)
      std::abort();
  }
  void write(std::string_view bytes) const {
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) !=
            static_cast<ssize_t>(bytes.size()))
      std::abort();
  }
  int fd;
  std::string path;
};

// The directory that is CFGPATH, with the output's configuration.
struct output_dir {
  std::string dir;
  std::string data;
  output_dir() {
    char tmpl[] = "/tmp/recimport-fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
      std::abort();
    dir = tmpl;
    data = dir + "/out.dat";
    write(dir + "/out.lay", "a\nb\nc\nd\n");
    write(dir + "/qelta.cfg", "out:|:10::out.lay:" + data + "\n");
    setenv("CFGPATH", dir.c_str(), 1);
  }
  ~output_dir() {
    for (const char *name : {"/out.lay", "/qelta.cfg", "/out.dat"})
      std::remove((dir + name).c_str());
    rmdir(dir.c_str());
  }
  static void write(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0)
      std::abort();
  }
  std::string read_output() const {
    std::string text;
    FILE *f = std::fopen(data.c_str(), "rb");
    if (f == nullptr)
      std::abort();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      text.append(buf, n);
    std::fclose(f);
    return text;
  }
};

// The output the entries describe for the complete records of data: per
// layout field the last entry of its name, trimmed; separators blanked.
std::string expected_output(const recimport::parse_t *tbl, unsigned short cnt,
                            std::string_view data, size_t length) {
  std::string out;
  for (size_t at = 0; at + length <= data.size(); at += length) {
    for (size_t f = 0; f < 4; f++) {
      std::string_view value;
      for (unsigned short i = 0; i < cnt; i++) {
        if (strcasecmp(tbl[i].field_name, layout[f]) != 0)
          continue;
        value = data.substr(at + static_cast<size_t>(tbl[i].start_offset),
                            static_cast<size_t>(tbl[i].length));
        if (tbl[i].trim == 'L')
          value.remove_prefix(std::min(value.find_first_not_of(' '),
                                       value.size()));
        if (tbl[i].trim == 'R') {
          const size_t last = value.find_last_not_of(' ');
          value = value.substr(0, last == std::string_view::npos ? 0 : last + 1);
        }
      }
      for (char c : value)
        out += c == '|' || c == '\n' ? ' ' : c;
      out += f < 3 ? '|' : '\n';
    }
  }
  return out;
}

} // namespace

// The tool's messages go to /dev/null; descriptor 2, where the sanitizers
// and the fuzzer report, stays as it is.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = std::fopen("/dev/null", "w"))
    stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static output_dir output;
  static memory_file control("recimport_fuzz.ctl");
  static memory_file flat("recimport_fuzz.dat");
  debug_flag = 0;
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos)
    return 0;
  const std::string length_text(input.substr(0, newline));
  size_t length = 0;
  if (std::strlen(length_text.c_str()) != length_text.size() ||
      recimport::parse_record_length(length_text.c_str(), &length) != 0)
    return 0;
  std::string_view rest = input.substr(newline + 1);
  const size_t nul = rest.find('\0');
  control.write(rest.substr(0, nul));
  const std::string_view records =
      nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  recimport::parse_t *tbl = nullptr;
  unsigned short cnt = 0;
  if (recimport::load_control_file(&tbl, &cnt, control.path.c_str(), length) !=
      0)
    return 0;
  // Every entry lies inside the record, whatever its numbers were.
  for (unsigned short i = 0; i < cnt; i++)
    if (tbl[i].start_offset < 0 || tbl[i].length <= 0 ||
        static_cast<size_t>(tbl[i].start_offset) > length ||
        static_cast<size_t>(tbl[i].length) >
            length - static_cast<size_t>(tbl[i].start_offset))
      std::abort();
  if (cnt > 0 && length <= max_record_length) {
    flat.write(records);
    qelta_t *out = nullptr;
    rectool::run_files files;
    if (recimport::open_input(flat.path.c_str()) == 0 &&
        files.add_read_stream("input file", flat.path.c_str(),
                              recimport::output_is_input_line) == 0 &&
        recimport::open_qelta(&files, &out, "out", nullptr, 0, tbl, cnt) == 0 &&
        files.truncate_outputs(73) == 0) {
      std::vector<char> record(length);
      const int rc = recimport::process_file(tbl, cnt, out, nullptr, length,
                                             record.data(), flat.path.c_str());
      if (qelta_write_close(out) != 0 ||
          (rc == 0) != (records.size() % length == 0) ||
          output.read_output() != expected_output(tbl, cnt, records, length))
        std::abort();
    }
  }
  recimport::free_parse_tbl(tbl, cnt);
  return 0;
}
