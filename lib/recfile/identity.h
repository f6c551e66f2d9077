// Output identity: whether an output's data file is the data file of an
// input, or of another output, told before anything is truncated or
// appended to. Two paths are one file when they lead to the same device
// and inode (an existing file, through any spelling, link or tag), or, for
// a file not yet made, to the same directory entry (the same directory and
// last name). The path "-" names no file and is never compared; an open
// handle is compared by what its descriptor is, so that standard input
// redirected from an output's data file is seen for what it is.
//
// Besides record data files, a run reads other files that an output must
// never overwrite: control, filter and range files, and the configuration
// that describes every record file (its field layout file and "qelta.cfg").
// These are registered as read files of a kind, named by that kind in the
// messages.
//
// A tool either compares identities itself (util/fileid.h) and prints its
// own messages, or registers every file of its run in a qelta_file_set,
// which prints the standard messages at the tool's line numbers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "recfile/qelta.h"
#include "util/fileid.h"

// One file of a run.
struct qelta_file {
  bool output;
  // The logical name: of the record file, or of the record file a layout
  // file describes; NULL for a plain input file and the other read files.
  const char *qelta_name;
  std::string path; // the data file path after tags, or the file's path
  file_id id;
  const char *label; // the caller's text for its own messages, or NULL
  // What a read file is ("control file", "layout file", ...); NULL for a
  // record data file or a plain input file.
  const char *kind = nullptr;
};

// The record files of one run. Each add_* call identifies a file, checks it
// against the files added before it (an output against every input and
// output, an input against every output) and registers it. On a clash it
// prints a message at the caller's line and gives -1:
//   an output on an input: (line) "Output qelta [" name "] data file ["
//     path "] is the data file [" path "] of input qelta [" name "]: it
//     would be lost.\n" (for a plain input file: "] is the input file ["
//     path "]: it would be lost.\n");
//   an output on another read file: (line) "Output qelta [" name "] data
//     file [" path "] is the " kind " [" path "]: it would be lost.\n",
//     with " of qelta [" name "]" before the colon for a layout file;
//   two outputs: (line) "Output qeltas [" name "] and [" name "] would
//     both write one file: data files [" path "] and [" path "].\n".
// A tool with messages of its own sets a reporter, which is then called
// instead with the earlier file and the new one. A failure to identify
// (fstat of a handle, a data path too long) is reported and gives -1 too.
class qelta_file_set {
public:
  using reporter = std::function<void(const qelta_file &earlier,
                                      const qelta_file &added, int line)>;
  void set_reporter(reporter report) { report_ = std::move(report); }

  // The standard message for a clash, as a reporter may print it for the
  // cases it leaves alone.
  static void put_clash(const qelta_file &earlier, const qelta_file &added,
                        int line);
  // How a file read is named in the messages: "data file [" path "] of
  // input qelta [" name "]", "input file [" path "]", or its kind and path
  // (and " of qelta [" name "]" when it has one).
  static std::string describe(const qelta_file &read);

  // An input already open, or one named by its data path (a plain file
  // when qelta_name is NULL).
  int add_input(const qelta_t *input, int line, const char *label = nullptr);
  int add_input_path(const char *qelta_name, const char *path, int line,
                     const char *label = nullptr);
  // An input already open on a descriptor (a plain file when qelta_name is
  // NULL, such as a file read on standard input), named path in messages.
  int add_input_fd(const char *qelta_name, const char *path, int fd, int line,
                   const char *label = nullptr);
  // A file the run reads that holds no records, by its path: kind says
  // what it is, qelta_name the record file it belongs to (or NULL).
  int add_read_path(const char *kind, const char *qelta_name, const char *path,
                    int line);
  // The same for a file already open on a descriptor (standard input).
  int add_read_fd(const char *kind, const char *path, int fd, int line);
  // The configuration files read to open a record file of description cfg:
  // its field layout file (found as qelta_cfg found it) and every
  // "qelta.cfg" along CFGPATH (a lookup reads them in turn), the latter
  // only with the set's first record file: they are the same for all.
  int add_cfg_files(const qelta_cfg_t *cfg, int line);

  // An output not yet opened, by its description and tags or by its data
  // path.
  int add_output(const qelta_cfg_t *cfg, const qelta_tag_t *tag_tbl,
                 unsigned short tag_cnt, int line, const char *label = nullptr);
  int add_output_path(const char *qelta_name, const char *path, int line,
                      const char *label = nullptr);
  // An output on a descriptor, named path in messages, such as standard
  // output ("-") before it is opened: a redirection onto an input's data
  // file, or two outputs on one stream, is refused like any other clash.
  int add_output_fd(const char *qelta_name, const char *path, int fd,
                    int line, const char *label = nullptr);

  // Any file identified by the caller: add registers it as the add_*
  // calls do; check reports the clash it would make without registering
  // it (an output checked before it is opened, or outputs checked against
  // the files read before any is registered). 0, or -1 after the message.
  int add(qelta_file file, int line);
  int check(const qelta_file &file, int line) const;
  // Output number index of files(), registered by its path, as the
  // descriptor fd opened on that path finds it: the file now open, which
  // a link swapped since the path was checked may have made another. It
  // is checked as add checks a new file, against every other file
  // registered, and keeps that identity from then on. 0, or -1 after the
  // message (or unix_error (line) "fstat() failed"), its identity as it
  // was.
  int identify_opened(size_t index, int fd, int line);

  // The registered file that file would clash with, or NULL: for an
  // output, the first input it would overwrite, else the first output that
  // is the same file; for an input, the first output that would overwrite
  // it. Nothing is printed or registered. A lookup in a sorted index, so
  // that a run of many thousand outputs is checked quickly.
  const qelta_file *find_clash(const qelta_file &file) const;
  const std::vector<qelta_file> &files() const { return files_; }
  // Reports a clash through the reporter or the standard message, for a
  // caller that found it by a rule of its own: -1.
  int report(const qelta_file &earlier, const qelta_file &added,
             int line) const;

private:
  // Enters file index under its identity in the index of its side, or
  // takes it out (only where it is the entry there).
  void index(size_t i);
  void unindex(size_t i);
  std::vector<qelta_file> files_;
  // The first input (regular files only) and the first output registered
  // under each identity, as indexes into files_.
  std::map<file_key, size_t> inputs_;
  std::map<file_key, size_t> outputs_;
  reporter report_;
  bool cfg_files_added_ = false;
};
