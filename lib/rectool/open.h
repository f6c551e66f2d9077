// Opening record files by logical name, and keeping every output off the
// files its run reads.
//
// A tool keeps one run_files for its run and opens every record file
// through it. What the run reads is registered as it becomes known: the
// control, filter and range files named on the command line, and with each
// record file its data file and its configuration (its field layout file
// and "qelta.cfg"). An output is refused, before its file is created or
// emptied, when its data file is any file registered so far or another
// output's, whatever spelling, link, tag or redirection of standard output
// leads there; and an input registered after an output is refused when it
// is that output's file. An output to be truncated is opened without being
// emptied: truncate_outputs empties it once every check of the run has
// passed (keys, fields, filters), so a run that fails a check leaves an
// existing output as it was. In a tool:
//   rectool::run_files files;
//   files.add_read_file("filter file", filter_file_name, line);
//   files.open_input(&input, name, tags, tag_cnt, buffers, line);
//   files.open_output(&output, name, tags, tag_cnt, buffers, Qelta_trunc,
//                     line);
//   ... binding, compiling the filters ...
//   files.truncate_outputs(line);
//   per record: ... qelta_write(output) ...
//
// Every output that is a regular file is locked against other runs from
// its open until the run has finished with it (an exclusive flock, taken
// without waiting, on a descriptor that the run keeps until it ends): a
// run that finds an output locked is refused before it changes anything,
// so that two runs never write one file at once. Standard output, pipes,
// terminals and devices are not locked: concurrent runs may share them.
// The file is created by an exclusive create, so the run knows whether it
// made the file; once locked, its name must still lead to the file opened
// (another run may have removed it in between: it is opened again).
//
// An output opened to be appended to is first checked at its end (see
// recfile/tail.h): a delimited plain file whose last record was cut short,
// a variable-length plain file that ends inside a record, or a gzip file
// whose members do not end whole, is refused before anything is written;
// so is a file that is not empty and cannot be read (write-only to the
// user), since its end cannot be checked.
// Its length is remembered as it is opened: a run that fails after that,
// in any phase, cuts the file back to that length as it ends (when its
// run_files goes), so that a failed run leaves it as it was; a run that
// ended well calls finish once every output is closed:
//   if (qelta_write_close(output) != 0)
//     return Exit_close;
//   files.finish();
//   return Exit_ok;
// A process killed while appending cannot cut back. An output file that
// this run made and that a failed run leaves empty is removed as the run
// ends, while the run still holds its lock and only when its name still
// leads to it, so that a run refused before its first record makes no
// file (through a dangling symbolic link, the file made at the link's
// target is removed, and the link left as it was).
//
// Every refusal is printed at the caller's line (the standard texts of
// recfile/identity.h, or the caller's reporter); so are the reports of a
// descriptor that cannot be identified and of a failed truncation, which
// is followed by (230) naming the output. The messages about a lock,
// about an appended output's end and about cutting it back have numbers of
// their own (211 to 222, 224, 226 to 229, 231).
//
// Standard input is one stream: the first file that reads it would take
// what a second needs. So only one file of a run may read it, from
// descriptor 0 ("-") or through a path to the pipe, FIFO or socket that
// descriptor 0 is (/dev/stdin); a second one is refused as it is
// registered, with (272) naming both, so that a tool that registers its
// files before it reads them refuses before it reads or empties anything.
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
  // Unless finish was called, cuts every appended output back to its
  // length before the run (see above), and removes every output file that
  // the run made and left empty (a run refused before its first record);
  // then closes the run's descriptors, which releases the locks.
  ~run_files();

  // Prints the clashes instead of the standard messages (see
  // qelta_file_set::set_reporter). Each file is checked against the
  // outputs registered or announced before it.
  void set_reporter(qelta_file_set::reporter report) {
    files_.set_reporter(report);
    announced_.set_reporter(std::move(report));
  }

  // A file the run reads that holds no records: kind says what it is
  // ("control file", "filter file", "range file", "input file"). No file
  // for a NULL path; standard input for "-", by what its descriptor is
  // (nothing when it is closed). 0, or -1 after a message when it is an
  // output registered before, or reads standard input after another file.
  int add_read_file(const char *kind, const char *path, int line);
  // The file that standard input reads (by its descriptor; nothing when
  // it is closed), named path in the messages: a tool's plain input.
  int add_read_stream(const char *kind, const char *path, int line);
  // Descriptor 0 has been made to read another file (a tool's input, opened
  // by its name): what read standard input before has been read, and only
  // the readers from now on count, unless descriptor 0 is still the stream
  // that was read.
  void stdin_replaced();
  // Several such files, in order, up to the first refused.
  struct read_file {
    const char *kind;
    const char *path;
    // The tool opens path as a file name: "-" is a file of that name.
    bool by_name = false;
    // Named, but not read in this run (an option that another one
    // overrides): kept from the outputs all the same, and never standard
    // input's reader.
    bool unread = false;
  };
  int add_read_files(std::initializer_list<read_file> read_files, int line);

  // Looks qelta_name up in "qelta.cfg" and opens it for reading without
  // program binds, with the tags and buffers, registering its
  // configuration and its data file (by its descriptor) as files the run
  // reads. 0 with *qelta the new handle (the caller's), or -1 with *qelta
  // NULL after the library's message or a refusal (the file is an output
  // registered before, or reads standard input after another file: the
  // handle is then closed, unless it reads standard input).
  int open_input(qelta_t **qelta, const char *qelta_name,
                 const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                 buffers buffers, int line);
  // Registers a record file that the run will read, by its name and tags,
  // without opening it. 0, or -1 after a message. Standard input is taken
  // when open_input opens it.
  int add_input(const char *qelta_name, const qelta_tag_t *tag_tbl,
                unsigned short tag_cnt, int line);

  // Registers the configuration of a record file that the run describes
  // but never opens (the layout of a shared-memory table): its layout file
  // and "qelta.cfg". 0, or -1 after a message.
  int add_configuration(const char *qelta_name, int line);

  // Looks qelta_name up and, once its data file (after the tags) is known
  // to be none of the files registered, opens it for writing with the
  // program binds (or none), tags, buffers and mode; its configuration is
  // registered as files read, the output as an output. With Qelta_trunc
  // the file is created but not emptied: truncate_outputs empties it.
  // A regular file is locked (see above) before it is checked further.
  // With Qelta_append an existing regular file is then checked at its
  // end, and its length is remembered for the cut-back of a failed run.
  // Standard output ("-") is checked by what its descriptor is and never
  // locked, emptied or cut back. 0 with *qelta the new handle (the
  // caller's to close), or -1 with *qelta NULL, nothing emptied or
  // written, after the library's message or the refusal (a file that the
  // open made is removed as the run ends).
  int open_output(qelta_t **qelta, const char *qelta_name,
                  const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                  buffers buffers, qelta_open_mode_t mode, int line,
                  const qelta_bind_t *bind = nullptr,
                  unsigned short bind_cnt = 0);

  // Checks an output that open_output will open later, before any output
  // is opened: against the files registered and the outputs announced
  // before it (open_output then registers it); its configuration is
  // registered as files read. Every file the run reads that is registered
  // after it is checked against it, a file not made yet by its path (the
  // output would create what the run means to read). For a tool that
  // checks all its outputs first and opens them in later phases, or that
  // opens its output only once every input is registered. 0, or -1 after
  // a message.
  int announce_output(const char *qelta_name, const qelta_tag_t *tag_tbl,
                      unsigned short tag_cnt, int line);

  // An output that the tool opens itself later (a partition's), by its
  // data path ("-": standard output, by its descriptor), named label in a
  // reporter's messages: check_output_path refuses it when it is a file
  // registered, without registering it; add_output_path registers it as
  // an output, and gives in *output (when not NULL) its number for
  // hold_output and open_held_output. 0, or -1 after a message.
  int check_output_path(const char *qelta_name, const char *path,
                        const char *label, int line);
  int add_output_path(const char *qelta_name, const char *path,
                      const char *label, int line, size_t *output = nullptr);
  // Opens the file of output number output (add_output_path, with a
  // qelta_name for the messages), creating it when it is missing, and
  // locks it against other runs, without emptying it; then checks the file
  // opened, by its descriptor, as add_output_path checked its path: a link
  // swapped in between is refused (at line) before anything is emptied or
  // written. Nothing for standard output. 0, or -1 after a message (it
  // cannot be opened, another run is writing it, it is a file registered).
  int hold_output(size_t output, int line);
  // A handle on a held output, as open_output gives one (the description
  // cfg, which must outlive it, with the tags, buffers and binds), its
  // file emptied now (standard output never is). 0 with *qelta the new
  // handle (the caller's to close), or -1 with *qelta NULL after the
  // library's message or unix_error (line) "ftruncate() failed" and (230)
  // naming the output.
  int open_held_output(qelta_t **qelta, size_t output, const qelta_cfg_t *cfg,
                       const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                       buffers buffers, int line,
                       const qelta_bind_t *bind = nullptr,
                       unsigned short bind_cnt = 0);

  // Empties every output that open_output opened to be truncated and that
  // is a regular file; the tool calls it once every check before its first
  // record has passed. 0, or -1 after unix_error (line) "ftruncate()
  // failed" and (230) "Output qelta [" name "] data file [" path "] could
  // not be emptied.\n".
  int truncate_outputs(int line);

  // The run has ended well and closed its outputs: what it appended stays.
  void finish();

private:
  // An output of the run: its entry in files_ (none until it is
  // registered), and once it is held, the run's own descriptor on it,
  // which keeps the lock until the run ends.
  struct held_output {
    size_t file = static_cast<size_t>(-1);
    int fd = -1;         // -1: not held, standard output, or handed over
    bool locked = false; // a regular file, locked by fd
    bool made = false;   // this run's create made the file
    // Where the create made it: the data path, or the target of a
    // dangling link there.
    std::string made_path;
    off_t length = -1; // appended to: the length before the run
  };
  // Opens and locks the file at path for o (see hold_output), calling
  // check_opened (when given) on each descriptor opened before it is
  // locked. 0, or -1 after a message (check_opened's: it gave -1).
  static int hold(held_output *o, const char *qelta_name,
                  const std::string &path,
                  const std::function<int(int fd)> &check_opened = nullptr);
  // A library handle on a held output, written at its end and not
  // emptied: the handle gets a descriptor of its own on a locked file,
  // else the run's.
  qelta_t *open_handle(held_output *o, const qelta_cfg_t *cfg,
                       const qelta_tag_t *tag_tbl, unsigned short tag_cnt,
                       buffers buffers, qelta_open_mode_t mode,
                       const qelta_bind_t *bind, unsigned short bind_cnt);
  // The end check of an existing regular file before appending: 0, or -1
  // after the refusal or the report of a failed read.
  static int check_append_tail(const qelta_cfg_t &cfg, const qelta_file &file,
                               int held_fd);
  // Empties a held output: 0, or -1 after unix_error (line)
  // "ftruncate() failed" and the message naming it.
  int empty(const held_output &o, int line) const;
  // Remembers the length of an output held to be appended to: 0, or -1
  // after unix_error.
  static int remember_length(held_output *o);
  void cut_back_appends();
  void remove_empty_made();
  // Checks the files registered in files_ from index from on against the
  // outputs announced: 0, or -1 after the refusal.
  int check_announced(size_t from, int line) const;
  int add_read(const read_file &file, int line);
  int add_stream(const char *kind, const char *path, bool takes_stdin,
                 int line);
  // 0 when no file reads standard input yet, else -1 after (272) naming
  // that file and reader.
  int check_stdin_free(const qelta_file &reader) const;
  // Makes the read file number index of files_ standard input's reader
  // when it reads descriptor 0 (descriptor_0) or a path to the pipe, FIFO
  // or socket that descriptor 0 is: 0, or -1 after (272) when another file
  // was made its reader before.
  int take_stdin(size_t index, bool descriptor_0);
  bool is_stdin_stream(const file_id &id);
  int output_path_file(qelta_file *file, const char *qelta_name,
                       const char *path, const char *label, int line);
  // The output qelta_name would write after the tags (its description in
  // *cfg, its configuration registered as files read).
  int output_file(qelta_file *file, qelta_cfg_t *cfg, const char *qelta_name,
                  const qelta_tag_t *tag_tbl, unsigned short tag_cnt, int line);
  qelta_file_set files_;
  qelta_file_set announced_; // outputs checked, not opened yet
  std::vector<held_output> outputs_;
  std::vector<size_t> to_truncate_; // numbers in outputs_
  bool finished_ = false;
  // Standard input's reader (an index in files_), and the pipe, FIFO or
  // socket that descriptor 0 was when first looked at (Unknown for any
  // other file).
  static constexpr size_t no_reader = static_cast<size_t>(-1);
  size_t stdin_reader_ = no_reader;
  bool stdin_looked_at_ = false;
  file_id stdin_stream_;
};

} // namespace rectool
