// Opening a run's record files by logical name, every output kept off the
// files the run reads. A tool keeps one run_files for its run:
//   rectool::run_files files;
//   files.add_read_file("filter file", filter_file_name, line);
//   files.open_input(&input, name, tags, tag_cnt, buffers, line);
//   files.open_output(&output, name, tags, tag_cnt, buffers, Qelta_trunc,
//                     line);
//   ... binding, compiling the filters ...
//   files.truncate_outputs(line);
//   ... the records ...
//   if (qelta_write_close(output) != 0)
//     return Exit_close;
//   files.finish();
// What it guarantees (open.cpp says why and how):
// - an output is refused before it is created or emptied when its data
//   file is a file registered as read or another output, whatever path
//   leads there; a file read registered later is refused when it is an
//   output;
// - only one file of a run reads standard input: a second is refused as it
//   is registered (272);
// - a regular output is locked against other runs until the run ends (a
//   locked one is refused, 221);
// - an output opened with Qelta_trunc is emptied only by truncate_outputs;
// - an output opened with Qelta_append is refused when its end is cut
//   short or cannot be read, and cut back to its first length when the run
//   ends without finish;
// - an output file the run made and left empty is removed when the run
//   ends without finish.
// Refusals are printed at the caller's line (recfile/identity.h's texts or
// the caller's reporter); the lock, end-check and cut-back messages have
// lines of their own (211 to 222, 224, 226 to 229, 231).
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

#include "recfile/identity.h"
#include "recfile/qelta.h"

namespace rectool {

// The I/O buffers a record file is opened with.
struct buffers {
  unsigned short blocks_per_buffer_cnt;
  unsigned short buffer_cnt;
};

// The single-pass tools' buffers: 4 I/O blocks, 3 buffers when the tool's
// thread flag (-r or -w) is set, else 1.
constexpr buffers tool_buffers(int thread_flag) {
  return {4, static_cast<unsigned short>(thread_flag ? 3 : 1)};
}

class run_files {
public:
  run_files() = default;
  run_files(const run_files &) = delete;
  run_files &operator=(const run_files &) = delete;
  // Unless finish was called: cuts appended outputs back and removes the
  // empty outputs the run made. Then releases the locks.
  ~run_files();

  // Prints the clashes instead of the standard messages (see
  // qelta_file_set::set_reporter).
  void set_reporter(qelta_file_set::reporter report) {
    files_.set_reporter(report);
    announced_.set_reporter(std::move(report));
  }

  // Registers a file the run reads that holds no records; kind names it
  // ("filter file"). Nothing for a NULL path; "-" is standard input (by its
  // descriptor; nothing when closed). 0, or -1 after a message.
  int add_read_file(const char *kind, const char *path, int line);
  // Registers standard input (by its descriptor; nothing when closed),
  // named path in the messages: a tool's plain input. 0, or -1.
  int add_read_stream(const char *kind, const char *path, int line);
  // Descriptor 0 now reads another file (a tool's input, opened by name):
  // the readers before it have read, only later ones count, unless
  // descriptor 0 is still the stream they read.
  void stdin_replaced();
  // add_read_file for each, in order, up to the first refused.
  struct read_file {
    const char *kind;
    const char *path;
    bool by_name = false; // opened by name: "-" is a file of that name
    bool unread = false;  // named but not read (an overridden option):
                          // kept from the outputs, never stdin's reader
  };
  int add_read_files(std::initializer_list<read_file> read_files, int line);

  // Opens qelta_name for reading (no program binds), registering its
  // configuration and data file (by descriptor) as read. 0 with *qelta the
  // caller's handle, or -1 with *qelta NULL after a message.
  int open_input(qelta_t **qelta, const char *qelta_name,
                 const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                 buffers buffers, int line);
  // Registers a record file the run will read, without opening it. 0, or
  // -1 after a message.
  int add_input(const char *qelta_name, const qelta_tag_t *tag_tbl,
                unsigned short tag_cnt, int line);

  // Registers the layout file and "qelta.cfg" of a record file the run
  // describes but never opens (a shared-memory table's). 0, or -1.
  int add_configuration(const char *qelta_name, int line);

  // Opens qelta_name for writing with the binds, tags, buffers and mode,
  // once its data file is known to be none registered (its configuration
  // is registered as read); a regular file is
  // locked, and with Qelta_append checked at its end. Qelta_trunc creates
  // the file without emptying it. Standard output ("-") is never locked,
  // emptied or cut back. 0 with *qelta the caller's handle, or -1 with
  // *qelta NULL, nothing emptied or written, after a message.
  int open_output(qelta_t **qelta, const char *qelta_name,
                  const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                  buffers buffers, qelta_open_mode_t mode, int line,
                  const qelta_bind_t *bind = nullptr,
                  unsigned short bind_cnt = 0);

  // Checks now an output that open_output opens (and registers) later,
  // its configuration registered as read: every file read registered
  // after it is checked against it too. 0, or -1 after a message.
  int announce_output(const char *qelta_name, const qelta_tag_t *tag_tbl,
                      unsigned short tag_cnt, int line);

  // An output the tool opens itself later (a partition's), by its data
  // path ("-": standard output), named label in a reporter's messages.
  // check_output_path checks it without registering it; add_output_path
  // registers it and gives its number in *output (when not NULL) for
  // hold_output and open_held_output. 0, or -1 after a message.
  int check_output_path(const char *qelta_name, const char *path,
                        const char *label, int line);
  int add_output_path(const char *qelta_name, const char *path,
                      const char *label, int line, size_t *output = nullptr);
  // Opens (creating it, not emptying it) and locks output number output,
  // then checks the file opened by its descriptor as its path was checked.
  // Nothing for standard output. 0, or -1 after a message.
  int hold_output(size_t output, int line);
  // Empties a held output (never standard output) and opens a handle on
  // it with cfg (which must outlive it), tags, buffers and binds. 0 with
  // *qelta the caller's handle, or -1 with *qelta NULL after a message
  // (a failed emptying: unix_error (line) "ftruncate() failed", then 230).
  int open_held_output(qelta_t **qelta, size_t output, const qelta_cfg_t *cfg,
                       const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                       buffers buffers, int line,
                       const qelta_bind_t *bind = nullptr,
                       unsigned short bind_cnt = 0);

  // Empties the regular outputs opened with Qelta_trunc: called once every
  // check before the first record has passed. 0, or -1 after unix_error
  // (line) "ftruncate() failed" and (230) "Output qelta [" name "] data
  // file [" path "] could not be emptied.\n".
  int truncate_outputs(int line);

  // The run has ended well and closed its outputs: what it appended stays.
  void finish();

private:
  // An output: its entry in files_, and once held, the run's descriptor
  // on it, which keeps the lock until the run ends.
  struct held_output {
    size_t file = static_cast<size_t>(-1);
    int fd = -1;         // -1: not held, standard output, or handed over
    bool locked = false; // a regular file, locked by fd
    bool made = false;   // this run's create made the file
    std::string made_path; // the data path, or a dangling link's target
    off_t length = -1; // appended to: the length before the run
  };
  // Opens and locks path for o, calling check_opened (when given) on each
  // descriptor before it is locked. 0, or -1 after a message.
  static int hold(held_output *o, const char *qelta_name,
                  const std::string &path,
                  const std::function<int(int fd)> &check_opened = nullptr);
  // A library handle on a held output, not emptied.
  qelta_t *open_handle(held_output *o, const qelta_cfg_t *cfg,
                       const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                       buffers buffers, qelta_open_mode_t mode,
                       const qelta_bind_t *bind, unsigned short bind_cnt);
  // 0 when the held file may be appended to, else -1 after a message.
  static int check_append_tail(const qelta_cfg_t &cfg, const qelta_file &file,
                               int held_fd);
  // 0, or -1 after unix_error (line) "ftruncate() failed" and 230.
  int empty(const held_output &o, int line) const;
  // 0 with o->length set, or -1 after unix_error.
  static int remember_length(held_output *o);
  void cut_back_appends();
  void remove_empty_made();
  // Checks files_[from...] against the outputs announced: 0, or -1.
  int check_announced(size_t from, int line) const;
  int add_read(const read_file &file, int line);
  int add_stream(const char *kind, const char *path, bool takes_stdin,
                 int line);
  // 0 when no file reads standard input yet, else -1 after 272.
  int check_stdin_free(const qelta_file &reader) const;
  // Makes files_[index] standard input's reader when it reads descriptor
  // 0 or the stream that descriptor 0 is: 0, or -1 after 272.
  int take_stdin(size_t index, bool descriptor_0);
  bool is_stdin_stream(const file_id &id);
  int output_path_file(qelta_file *file, const char *qelta_name,
                       const char *path, const char *label, int line);
  // The output qelta_name would write, its description in *cfg.
  int output_file(qelta_file *file, qelta_cfg_t *cfg, const char *qelta_name,
                  const qelta_tag_t *tag_tbl, unsigned short tag_cnt, int line);
  qelta_file_set files_;
  qelta_file_set announced_; // outputs checked, not opened yet
  std::vector<held_output> outputs_;
  std::vector<size_t> to_truncate_; // numbers in outputs_
  bool finished_ = false;
  // Standard input's reader (an index in files_), and the pipe, FIFO or
  // socket descriptor 0 was when first looked at (Unknown otherwise).
  static constexpr size_t no_reader = static_cast<size_t>(-1);
  size_t stdin_reader_ = no_reader;
  bool stdin_looked_at_ = false;
  file_id stdin_stream_;
};

} // namespace rectool
