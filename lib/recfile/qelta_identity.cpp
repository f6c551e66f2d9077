// Output identity: the file a data path or an open handle leads to, and
// the record files of a run checked against each other as they are added.
#include "recfile/identity.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "util/cfgfile.h"
#include "util/msg.h"

namespace {

// Only a regular file keeps records that writing could destroy.
bool holds_records(const file_id &id) {
  // Only an existing regular file counts as holding records: a device such as /dev/null, or an
  // entry not made yet, has nothing that writing could lose.
  return id.kind == file_id::Existing && id.regular;
}

// The file a data path leads to; "-", a standard stream, names no file
// and is never compared by its path.
file_id data_path_id(const char *path) {
  // The tests show two outputs both on "-" being accepted, so "-" is never matched with another
  // path.
  if (path == nullptr || std::strcmp(path, "-") == 0)
    return file_id();
  return path_file_id(path);
}

} // namespace

// An Unknown id clashes with nothing. An output is checked against the record-holding inputs
// before the other outputs, so the input is the one reported when both match. An input is checked
// against outputs only, and only when it holds records; two inputs on one file are never a clash.
const qelta_file *qelta_file_set::find_clash(const qelta_file &file) const {
  if (file.id.kind == file_id::Unknown)
    return nullptr;
  const file_key k = key_of(file.id);
  if (file.output) {
    if (auto it = inputs_.find(k); it != inputs_.end())
      return &files_[it->second];
    if (auto it = outputs_.find(k); it != outputs_.end())
      return &files_[it->second];
    return nullptr;
  }
  if (!holds_records(file.id))
    return nullptr;
  if (auto it = outputs_.find(k); it != outputs_.end())
    return &files_[it->second];
  return nullptr;
}

// A null kind marks a file added by add_input*: "input file [p]" without a qelta name, "data file
// [p] of input qelta [n]" with one. Otherwise the kind leads, as in "layout file [p] of qelta
// [in]".
std::string qelta_file_set::describe(const qelta_file &read) {
  if (read.kind == nullptr)
    return read.qelta_name == nullptr
               ? "input file [" + read.path + "]"
               : "data file [" + read.path + "] of input qelta [" +
                     read.qelta_name + "]";
  std::string text = std::string(read.kind) + " [" + read.path + "]";
  if (read.qelta_name != nullptr)
    text = text + " of qelta [" + read.qelta_name + "]";
  return text;
}

void qelta_file_set::put_clash(const qelta_file &earlier,
                               const qelta_file &added, int line) {
  // One of the two is always an output, because find_clash gives an input only outputs to clash
  // with, so out is an output and other is the file it would overwrite or share.
  const qelta_file &out = added.output ? added : earlier;
  const qelta_file &other = added.output ? earlier : added;
  if (other.output)
    put_msg(line, {"Output qeltas [", other.qelta_name, "] and [",
                   out.qelta_name, "] would both write one file: data files [",
                   other.path, "] and [", out.path, "].\n"});
  else
    put_msg(line, {"Output qelta [", out.qelta_name, "] data file [", out.path,
                   "] is the ", describe(other), ": it would be lost.\n"});
}

// A reporter set by the caller replaces the standard message. The result is always -1, so callers
// return it as it comes.
int qelta_file_set::report(const qelta_file &earlier, const qelta_file &added,
                           int line) const {
  if (report_)
    report_(earlier, added, line);
  else
    put_clash(earlier, added, line);
  return -1;
}

// Inputs that hold no records are left out of the index, so a later output on them is accepted.
// std::map::emplace keeps the first entry for a key, so a second input on one file stays
// unindexed.
void qelta_file_set::index(size_t i) {
  const qelta_file &file = files_[i];
  if (file.id.kind == file_id::Unknown)
    return;
  if (file.output)
    outputs_.emplace(key_of(file.id), i);
  else if (holds_records(file.id))
    inputs_.emplace(key_of(file.id), i);
}

// The entry under this key may belong to an earlier file, since emplace keeps the first one; it is
// erased only if it names i.
void qelta_file_set::unindex(size_t i) {
  const qelta_file &file = files_[i];
  std::map<file_key, size_t> &side = file.output ? outputs_ : inputs_;
  if (auto it = side.find(key_of(file.id)); it != side.end() && it->second == i)
    side.erase(it);
}

// On a clash nothing is stored, so the set is left as it was.
int qelta_file_set::add(qelta_file file, int line) {
  if (const qelta_file *earlier = find_clash(file); earlier != nullptr)
    return report(*earlier, file, line);
  files_.push_back(std::move(file));
  index(files_.size() - 1);
  return 0;
}

int qelta_file_set::identify_opened(size_t i, int fd, int line) {
  PRECONDITION(i < files_.size() && files_[i].output);
  // The work is done on a copy, so a failed fd_file_id leaves files_[i] with the id it got from
  // its path.
  qelta_file opened = files_[i];
  if (fd_file_id(&opened.id, fd, line) != 0)
    return -1;
  // Not a clash with itself, as its path found it.
  unindex(i);
  if (const qelta_file *earlier = find_clash(opened); earlier != nullptr) {
    // The old id goes back into the index before the report, so a refused reopen leaves the set as
    // it was before the call.
    index(i);
    return report(*earlier, opened, line);
  }
  files_[i].id = std::move(opened.id);
  index(i);
  return 0;
}

int qelta_file_set::add_read_path(const char *kind, const char *qelta_name,
                                  const char *path, int line) {
  PRECONDITION(kind != nullptr);
  PRECONDITION(path != nullptr);
  qelta_file file{false, qelta_name, path, data_path_id(path), nullptr};
  file.kind = kind;
  return add(std::move(file), line);
}

int qelta_file_set::add_read_fd(const char *kind, const char *path, int fd,
                                int line) {
  PRECONDITION(kind != nullptr);
  PRECONDITION(path != nullptr);
  qelta_file file{false, nullptr, path, {}, nullptr};
  file.kind = kind;
  if (fd_file_id(&file.id, fd, line) != 0)
    return -1;
  return add(std::move(file), line);
}

// Only the first layout file that CFGPATH finds is added. The configuration files are added once
// for each set: the flag is set only after every one has gone in.
int qelta_file_set::add_cfg_files(const qelta_cfg_t *cfg, int line) {
  PRECONDITION(cfg != nullptr);
  PRECONDITION(cfg->record_layout_path != nullptr);
  const std::vector<std::string> layout =
      cfg_find_all(cfg->record_layout_path, "CFGPATH");
  if (!layout.empty() && add_read_path("layout file", cfg->qelta_name,
                                       layout.front().c_str(), line) != 0)
    return -1;
  if (cfg_files_added_)
    return 0;
  for (const std::string &path : cfg_find_all("qelta.cfg", "CFGPATH"))
    if (add_read_path("configuration file", nullptr, path.c_str(), line) != 0)
      return -1;
  cfg_files_added_ = true;
  return 0;
}

// This is the same test that add makes, but nothing is registered, so the same file can be checked
// again or added afterwards.
int qelta_file_set::check(const qelta_file &file, int line) const {
  PRECONDITION(file.qelta_name != nullptr || !file.output || report_);
  const qelta_file *earlier = find_clash(file);
  return earlier == nullptr ? 0 : report(*earlier, file, line);
}

int qelta_file_set::add_input(const qelta_t *input, int line,
                              const char *label) {
  PRECONDITION(input != nullptr);
  // The input is identified by its open descriptor, not its path, so a file reached through a link
  // or by another name is still matched.
  return add_input_fd(input->qelta_name, input->file_name, input->fd, line,
                      label);
}

int qelta_file_set::add_input_path(const char *qelta_name, const char *path,
                                   int line, const char *label) {
  PRECONDITION(path != nullptr);
  return add({false, qelta_name, path, data_path_id(path), label}, line);
}

int qelta_file_set::add_input_fd(const char *qelta_name, const char *path,
                                 int fd, int line, const char *label) {
  PRECONDITION(path != nullptr);
  qelta_file file{false, qelta_name, path, {}, label};
  if (fd_file_id(&file.id, fd, line) != 0)
    return -1;
  return add(std::move(file), line);
}

int qelta_file_set::add_output(const qelta_cfg_t *cfg,
                               const qelta_tag_t *tag_tbl,
                               unsigned short tag_cnt, int line,
                               const char *label) {
  PRECONDITION(cfg != nullptr);
  // The path returned by qelta_data_path is copied into the file record by add_output_path, which
  // is why it can be freed right after.
  char *path = qelta_data_path(cfg, tag_tbl, tag_cnt);
  if (path == nullptr)
    return -1;
  const int rc = add_output_path(cfg->qelta_name, path, line, label);
  std::free(path);
  return rc;
}

int qelta_file_set::add_output_path(const char *qelta_name, const char *path,
                                    int line, const char *label) {
  // The standard message names the output qelta, so a name is needed unless the caller's reporter
  // does the naming.
  PRECONDITION(qelta_name != nullptr || report_);
  PRECONDITION(path != nullptr);
  return add({true, qelta_name, path, data_path_id(path), label}, line);
}

int qelta_file_set::add_output_fd(const char *qelta_name, const char *path,
                                  int fd, int line, const char *label) {
  PRECONDITION(qelta_name != nullptr || report_);
  PRECONDITION(path != nullptr);
  qelta_file file{true, qelta_name, path, {}, label};
  if (fd_file_id(&file.id, fd, line) != 0)
    return -1;
  return add(std::move(file), line);
}
