// Fuzz target of the transform tool: loads a control file taken from the
// input and applies it to one record. The input is the control file's
// text, then after a NUL byte the values of the input fields a, b and c,
// separated by NUL bytes; each value is held NUL-terminated in an
// allocation of exactly its size, as the record library holds it. The
// output fields are a, b, c and x. Every group, template and result bound
// is checked by the sanitizers; an output value taken from an entry's
// result buffer must also end where its length says.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "rectrans.h"
#include "util/regex_limit.h"

using namespace rectrans;

namespace {

constexpr size_t in_cnt = 3, out_cnt = 4;

struct record {
  char *in_value[in_cnt] = {};
  size_t in_len[in_cnt] = {};
  char *out_value[out_cnt] = {};
  size_t out_len[out_cnt] = {};
  qelta_bind_t in_bind[in_cnt];
  qelta_bind_t out_bind[out_cnt];
  qelta_bind_t *in_sorted[in_cnt];
  qelta_bind_t *out_sorted[out_cnt];

  record() {
    static const char *const names[] = {"a", "b", "c", "x"};
    for (size_t i = 0; i < out_cnt; i++) {
      if (i < in_cnt) {
        in_bind[i] = {names[i], &in_value[i], &in_len[i]};
        in_sorted[i] = &in_bind[i];
      }
      out_bind[i] = {names[i], &out_value[i], &out_len[i]};
      out_sorted[i] = &out_bind[i];
    }
  }
};

// The control text goes into a file in memory, rewritten for each input
// and opened by its /proc path, so that nothing is left behind.
struct control_file {
  int fd = memfd_create("rectrans_fuzz.ctl", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void write(const std::string &text) const {
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, text.data(), text.size(), 0) !=
            static_cast<ssize_t>(text.size()))
      std::abort();
  }
};

// Matching with back-references costs a high power of the value's length
// (a known cost, stated in the control file's manual): values matched
// against such an expression are cut short so that a run stays quick.
constexpr size_t backref_value_max = 16;

bool has_back_reference(const trnsfrm_t *tbl, unsigned short cnt) {
  for (unsigned short e = 0; e < cnt; e++) {
    const char *s = tbl[e].regex != nullptr ? tbl[e].search : "";
    for (; *s != '\0'; s++)
      if (s[0] == '\\' && s[1] >= '1' && s[1] <= '9')
        return true;
  }
  return false;
}

} // namespace

// The messages go to a stream on /dev/null; descriptor 2, where the
// sanitizers and the fuzzer report, stays as it is. Expressions are
// measured against a tighter bound than the tool's: one that compiles
// near the tool's bound costs a second or more here, twice (measured,
// then compiled for use), and teaches nothing more about loading.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (FILE *null = std::fopen("/dev/null", "w"))
    stderr = null;
  regex_shared_probe().set_bound(32, 200);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const control_file file;
  // Each input stands for one run of the program: the expressions of the
  // inputs before it were freed.
  regex_shared_probe().restart_totals();
  const char *begin = reinterpret_cast<const char *>(data);
  const char *end = begin + size;
  const char *control_end = std::find(begin, end, '\0');
  // Expressions whose compiled form would be too large are the loader's to
  // refuse, as the tool refuses them.
  const std::string control(begin, control_end);
  file.write(control);

  trnsfrm_t *tbl = nullptr;
  unsigned short cnt = 0;
  if (load_control_file(&tbl, &cnt, file.path.c_str()) != 0)
    return 0;
  record rec;
  if (cnt > 0 && assign_bind(tbl, cnt, rec.in_sorted, in_cnt, rec.out_sorted,
                             out_cnt) == 0) {
    const bool cut = has_back_reference(tbl, cnt);
    const char *pos = control_end == end ? end : control_end + 1;
    for (size_t i = 0; i < in_cnt; i++) {
      const char *value_end = std::find(pos, end, '\0');
      const size_t len = std::min(static_cast<size_t>(value_end - pos),
                                  cut ? backref_value_max : SIZE_MAX);
      rec.in_value[i] = static_cast<char *>(std::malloc(len + 1));
      std::memcpy(rec.in_value[i], pos, len);
      rec.in_value[i][len] = '\0';
      rec.in_len[i] = len;
      rec.out_value[i] = rec.in_value[i];
      rec.out_len[i] = len;
      pos = value_end == end ? end : value_end + 1;
    }
    static char empty[] = "";
    rec.out_value[3] = empty;
    rec.out_len[3] = 0;
    if (process_trnsfrm(tbl, cnt) == 0) {
      for (size_t i = 0; i < out_cnt; i++) {
        const char *v = rec.out_value[i];
        volatile unsigned sum = 0;
        for (size_t k = 0; k < rec.out_len[i]; k++)
          sum = sum + static_cast<unsigned char>(v[k]);
        for (unsigned short e = 0; e < cnt; e++)
          if (v == tbl[e].result &&
              (rec.out_len[i] >= trnsfrm_buf_size || v[rec.out_len[i]] != '\0'))
            std::abort();
      }
    }
    for (size_t i = 0; i < in_cnt; i++)
      std::free(rec.in_value[i]);
  }
  free_trnsfrm_tbl(tbl, cnt);
  return 0;
}
