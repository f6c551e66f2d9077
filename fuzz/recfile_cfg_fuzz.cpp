// Fuzzes the readers of the configuration that users write: each input is
// read as a separator entry, as a field layout file, and as a whole
// "qelta.cfg" whose first record's name is then looked up (a small layout
// "f.lay" lies beside it). Every outcome must be a result or a message,
// never a crash, a hang or an access out of bounds.
#include "recfile/qelta_int.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string fuzz_dir;

void remove_dir() {
  std::remove((fuzz_dir + "/qelta.cfg").c_str());
  std::remove((fuzz_dir + "/f.lay").c_str());
  rmdir(fuzz_dir.c_str());
}

std::string make_dir() {
  char tmpl[] = "/tmp/qelta-cfg-fuzz.XXXXXX";
  if (mkdtemp(tmpl) == nullptr)
    std::abort();
  std::string dir = tmpl;
  FILE *f = std::fopen((dir + "/f.lay").c_str(), "w");
  if (f == nullptr)
    std::abort();
  std::fputs("a\nb\n", f);
  std::fclose(f);
  setenv("CFGPATH", dir.c_str(), 1);
  fuzz_dir = dir;
  std::atexit(remove_dir);
  return dir;
}

void free_cfg(qelta_cfg_t *cfg) {
  std::free(cfg->qelta_name);
  std::free(cfg->record_layout_path);
  if (cfg->field != nullptr) {
    for (unsigned short i = 0; i < cfg->field_cnt; i++)
      std::free(cfg->field[i]);
    std::free(cfg->field);
  }
  std::free(cfg->data_file_path);
}

} // namespace

// The library's messages go to a stream on /dev/null, so that a run does
// not fill its log with them; descriptor 2, where the sanitizers and the
// fuzzer report, stays as it is.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = std::fopen("/dev/null", "w"))
    stderr = null;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = make_dir();
  const char *bytes = reinterpret_cast<const char *>(data);

  std::string entry(bytes, strnlen(bytes, std::min<size_t>(size, 64)));
  char sep = 0;
  _qelta_parse_separator(&sep, entry.c_str());

  std::string copy(bytes, size);
  if (FILE *f = fmemopen(copy.data(), size, "r")) {
    char **field = nullptr;
    unsigned short cnt = 0;
    if (_qelta_read_registry_field_file(&field, &cnt, f, "layout") == 0) {
      for (unsigned short i = 0; i < cnt; i++)
        std::free(field[i]);
      std::free(field);
    }
    std::fclose(f);
  }

  // A layout path holding "/" is opened as written; one the fuzzer makes up
  // could name a terminal or a FIFO and block, so such inputs stop here.
  if (std::memchr(bytes, '/', size) != nullptr)
    return 0;
  FILE *cfg_file = std::fopen((dir + "/qelta.cfg").c_str(), "w");
  if (cfg_file == nullptr)
    std::abort();
  std::fwrite(bytes, 1, size, cfg_file);
  std::fclose(cfg_file);
  size_t key_len = std::strcspn(copy.c_str(), ":\n");
  std::string key = copy.substr(0, std::min<size_t>(key_len, 64));
  if (key.empty())
    key = "f";
  qelta_cfg_t cfg{};
  qelta_cfg(&cfg, key.c_str());
  free_cfg(&cfg);
  return 0;
}
