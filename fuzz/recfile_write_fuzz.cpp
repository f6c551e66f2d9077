// Fuzzes the writer of delimited records (separators "," and newline, a
// blank and newline, or "," and a blank, each with or without the escape
// character backslash) through write buffers of 1 to 255 bytes, so that
// records meet every cut at a buffer's end. The first input byte chooses
// the field count, the escape, how the values are bound (each apart with
// its length, back to back one byte apart as values parsed in place lie,
// or NUL-terminated) and the separators; the second the buffer's length
// (0: the open's). The rest is values, each a length byte and its bytes.
// The file written must hold exactly the format's bytes, without the
// records that a blank separator refuses, and nothing of those.
#include "recfile_fuzz_util.h"

#include "recfile/format_reference.h"
#include "recfile/qelta.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

enum Binding { Apart = 0, Adjacent = 1, NulTerminated = 2 };

std::string read_file(const char *path) {
  std::string bytes;
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr)
    std::abort();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  recfile_fuzz::quiet_messages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  const int fields = 1 + (data[0] & 3);
  const bool escaped = data[0] & 4;
  const Binding binding = static_cast<Binding>((data[0] >> 3) % 3);
  // The separators: "," and newline, a blank and newline, "," and a blank.
  static const struct {
    recfile_fuzz::Kind plain, escaped;
    char fs, rs;
  } kSeps[] = {
      {recfile_fuzz::Delimited, recfile_fuzz::Escaped, ',', '\n'},
      {recfile_fuzz::BlankField, recfile_fuzz::BlankFieldEscaped, ' ', '\n'},
      {recfile_fuzz::BlankRecord, recfile_fuzz::BlankRecordEscaped, ',', ' '},
  };
  const auto &seps = kSeps[(data[0] >> 3) / 3 % 3];
  const ReferenceSeps ref{seps.fs, seps.rs, escaped ? '\\' : '\0'};
  const size_t buffer_len = data[1];
  // An escaped separator needs two bytes of one buffer.
  if (escaped && buffer_len == 1)
    return 0;

  // The values, and each one's gap byte (the byte after it when values
  // lie back to back).
  std::vector<recfile_fuzz::Row> rows;
  std::vector<std::string> gaps;
  recfile_fuzz::Row row;
  std::string row_gaps;
  for (size_t at = 2; at < size;) {
    const uint8_t head = data[at++];
    const size_t len = std::min<size_t>(head & 63, size - at);
    std::string v(reinterpret_cast<const char *>(data + at), len);
    at += len;
    if (binding == NulTerminated)
      v = v.c_str();
    row.push_back(v);
    row_gaps += "\n,\\ "[head >> 6];
    if (row.size() == static_cast<size_t>(fields)) {
      rows.push_back(std::move(row));
      gaps.push_back(std::move(row_gaps));
      row.clear();
      row_gaps.clear();
    }
  }

  const qelta_cfg_t &out = recfile_fuzz::cfg(
      escaped ? seps.escaped : seps.plain, fields, false, true);
  qelta_t *q =
      qelta_write_open(&out, nullptr, 0, nullptr, 0, 1, 1, Qelta_trunc);
  if (q == nullptr)
    std::abort();
  const recfile_fuzz::Slots slots = recfile_fuzz::slots_of(q);
  if (buffer_len > 0) {
    q->buffer_length = buffer_len;
    q->app_buffer->buf_ptr_end = q->app_buffer->buffer_area + buffer_len;
  }
  std::string expected, joined;
  for (size_t r = 0; r < rows.size(); r++) {
    joined.clear();
    for (int i = 0; i < fields; i++)
      joined += rows[r][i] + gaps[r][i];
    size_t at = 0;
    for (int i = 0; i < fields; i++) {
      const qelta_bind_t &b = q->bind[i];
      const std::string &v = rows[r][i];
      *b.field_buffer = binding == Adjacent ? joined.data() + at
                                            : const_cast<char *>(v.c_str());
      at += v.size() + 1;
      if (binding == NulTerminated)
        q->bind[i].field_length = nullptr;
      else
        *b.field_length = v.size();
    }
    const bool refused = reference_refused(rows[r], ref) >= 0;
    if (qelta_write(q) != (refused ? -1 : 0) || q->error != Qelta_ok ||
        q->app_buffer->buf_ptr > q->app_buffer->buf_ptr_end)
      std::abort();
    if (!refused)
      expected += reference_record(rows[r], ref);
  }
  if (recfile_fuzz::close_write(q, slots) != 0)
    std::abort();
  if (read_file(out.data_file_path) != expected)
    std::abort();
  return 0;
}
