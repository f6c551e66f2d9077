// Refusing a step whose standard files are the job's own files (the
// recovery log, the control file, and the partition files of the step and
// of the steps before it), or whose partitions' files destroy one another.
#include "own_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "partitions.h"
#include "step.h"
#include "tokens.h"
#include "util/fileid.h"
#include "util/msg.h"

namespace {

// The name of a standard file, as a process uses it: it reads its stdin
// (Std_in), empties its stdout as it starts and then writes it (Std_out),
// and appends to its stderr (Std_err).
const char *use_word(std_file_t kind) {
  return kind == Std_in ? "stdin" : kind == Std_out ? "stdout" : "stderr";
}

// Whether a configured name changes from one partition to the next: a
// name without a token is every partition's.
bool per_partition(const char *configured) {
  return std::strchr(configured, '%') != nullptr;
}

// The text of partition ndx when the step's name for its file kind is
// that partition's own, which a message about the file then names; NULL
// when the name is every partition's (no token, or no partitions).
const char *name_partition(const step_t &step, std_file_t kind,
                           char **divvy_text, unsigned short ndx) {
  return divvy_text != nullptr && per_partition(std_fname(&step, kind))
             ? divvy_text[ndx]
             : nullptr;
}

// (40): a step's file is one of the job's own files; partition is the
// text of the partition whose name it is, NULL when the name is every
// partition's.
void report_own_file(const step_t &step, const char *partition, std_file_t kind,
                     const std::string &name, const std::string &what) {
  const std::string where = partition != nullptr
                                ? " partition [" + std::string(partition) + "]"
                                : std::string();
  put_msg(40, {"Step [", step.name, "]", where, ": its ", use_word(kind),
               " file [", name, "] is ", what,
               "; a step's files must not be the job's own files.\n"});
}

// The map key of an existing file.
file_key existing_key(dev_t dev, ino_t ino) {
  return {file_id::Existing, dev, ino, std::string()};
}

// "its stdout file [x]", or "the stdout file [x] of partition [p]" when
// the other use is another partition's.
std::string describe(char **divvy_text, const file_use &use,
                     bool same_partition) {
  if (divvy_text == nullptr || same_partition)
    return std::string("its ") + use_word(use.kind) + " file [" + use.name +
           "]";
  return std::string("the ") + use_word(use.kind) + " file [" + use.name +
         "] of partition [" + divvy_text[use.partition] + "]";
}

// Reports two uses of one file, the first a write; false. 42: the other
// reads it; 44: one of them empties it.
bool report_clash(const step_t &step, char **divvy_text, int line,
                  const file_use &first, const file_use &then) {
  const bool same = first.partition == then.partition;
  const std::string partition =
      divvy_text != nullptr && same
          ? " partition [" + std::string(divvy_text[first.partition]) + "]"
          : std::string();
  const char *why =
      line == 42 ? "; a step must not write a file that it reads.\n"
                 : "; a stdout file is emptied as its partition starts, so "
                   "no other partition may write it.\n";
  put_msg(line, {"Step [", step.name, "]", partition, ": ",
                 describe(divvy_text, first, same), " is ",
                 describe(divvy_text, then, same), why});
  return false;
}

// The log and the control file ("-": standard input, when that is a file).
// The log is first the file that log_fd holds (-1: none yet), which the
// runner appends to whatever its name leads to now, then the file of its
// name.
int add_job_files(job_own_files *own, const char *control_fname,
                  const char *recovery_log, int log_fd = -1) {
  if (recovery_log != nullptr) {
    const std::string what =
        "the recovery log [" + std::string(recovery_log) + "]";
    file_id held;
    if (log_fd >= 0 && fd_file_id(&held, log_fd, 233) < 0)
      return -1;
    if (log_fd >= 0)
      own->add(held, nullptr, log_fd, what);
    own->add(path_file_id(recovery_log), recovery_log, -1, what);
  }
  file_id control;
  if (std::strcmp(control_fname, "-") != 0)
    control = path_file_id(control_fname);
  else if (fd_file_id(&control, 0, 36) < 0)
    return -1;
  if (control.kind == file_id::Existing && !control.regular)
    return 0; // a pipe: nothing that a step could destroy
  const bool on_stdin = std::strcmp(control_fname, "-") == 0;
  own->add(control, on_stdin ? nullptr : control_fname, on_stdin ? 0 : -1,
           "the job control file [" + std::string(control_fname) + "]");
  return 0;
}

// The partition file of a step, or "" when its partitions are a count. 0,
// or -1 after a message.
int partition_file(std::string *name, const step_t &step) {
  name->clear();
  if (step.divvy_fname == nullptr)
    return 0;
  unsigned short count = 0;
  if (expand_divvy_fname(name, &count, step.divvy_fname) < 0) {
    put_step_note(&step, nullptr);
    return -1;
  }
  return 0;
}

int add_partition_file(job_own_files *own, const step_t &step) {
  std::string name;
  if (partition_file(&name, step) < 0)
    return -1;
  if (!name.empty())
    own->add(path_file_id(name.c_str()), name.c_str(), -1,
             "the partition file [" + name + "] of step [" + step.name + "]");
  return 0;
}

bool has_files(const step_t &step) {
  return step.stdin_fname != nullptr || step.stdout_fname != nullptr ||
         step.stderr_fname != nullptr;
}

// Checks each standard file of each partition of the step against own
// and against the step's other files, which go to *shared; with
// partitions_unknown, only the names that take no partition token, as
// those of one partition.
own_files_result_t check_step(const step_t &step, char **divvy_text,
                              unsigned short divvy_text_cnt,
                              const job_own_files &own, step_files *shared,
                              bool partitions_unknown = false) {
  struct file_attrib {
    std::string name; // as made for the last partition
    file_id id;
    bool made = false;
  } files[Std_file_cnt];
  const unsigned count = divvy_text != nullptr ? divvy_text_cnt : 1;
  for (unsigned i = 0; i < count; ++i) {
    const auto ndx = static_cast<unsigned short>(i);
    for (int which = Std_in; which < Std_file_cnt; ++which) {
      file_attrib &file = files[which];
      const auto kind = static_cast<std_file_t>(which);
      const char *configured = std_fname(&step, kind);
      if (configured == nullptr ||
          (partitions_unknown && per_partition(configured)))
        continue;
      const char *partition = name_partition(step, kind, divvy_text, ndx);
      if (!file.made || partition != nullptr) {
        char *name = nullptr;
        if (make_std_fname(&name, &step, kind,
                           divvy_text, divvy_text_cnt, ndx) < 0) {
          put_step_note(&step, partition);
          return Own_files_failed;
        }
        file.name = name;
        std::free(name);
        file.id = path_file_id(file.name.c_str());
        file.made = true;
        const std::string *clash = own.find(file.id);
        if (clash != nullptr) {
          report_own_file(step, partition, kind, file.name, *clash);
          return Own_files_clash;
        }
      }
      if (!shared->add(step, divvy_text, file.id, {kind, file.name, i}))
        return Own_files_clash;
    }
  }
  return Own_files_ok;
}

// Reads the step's partitions, which refuses a partition file that the
// step could not run with, and checks the step's files for each. The
// partition file of a step after the first may be made by a step before
// it, and what a failed earlier run left there (an empty file, a partial
// list) is made again when the job restarts: such a file is read, and the
// names that take its texts checked, only when the step starts; so is a
// first step's that does not exist yet. Until then the names without
// tokens are checked. The first step's texts, when read, go to *first_text
// and *first_cnt for it to run with.
own_files_result_t check_loaded_step(const step_t &step, bool first,
                                     const job_own_files &own,
                                     char ***first_text,
                                     unsigned short *first_cnt) {
  char **divvy_text = nullptr;
  unsigned short divvy_text_cnt = 0;
  step_files shared;
  if (step.divvy_fname != nullptr) {
    std::string name;
    if (partition_file(&name, step) < 0)
      return Own_files_failed;
    struct stat st;
    if (!name.empty() &&
        (!first || (stat(name.c_str(), &st) != 0 && errno == ENOENT)))
      return has_files(step) ? check_step(step, nullptr, 0, own, &shared, true)
                             : Own_files_ok;
    if (get_divvy_text(&divvy_text, &divvy_text_cnt, step.divvy_fname) < 0) {
      put_step_note(&step, nullptr);
      return Own_files_failed;
    }
  }
  const own_files_result_t rc =
      has_files(step)
          ? check_step(step, divvy_text, divvy_text_cnt, own, &shared)
          : Own_files_ok;
  if (first && rc == Own_files_ok) {
    *first_text = divvy_text;
    *first_cnt = divvy_text_cnt;
  } else {
    free_divvy_text(divvy_text, divvy_text_cnt);
  }
  return rc;
}

} // namespace

bool step_files::add(const step_t &step, char **divvy_text,
                     const file_id &id, file_use use) {
  const unsigned partition = use.partition;
  const std_file_t kind = use.kind;
  const int ndx = static_cast<int>(uses_.size());
  uses_.push_back(std::move(use));
  if (of_partition_.size() <= partition)
    of_partition_.resize(partition + 1, {-1, -1, -1});
  of_partition_[partition][kind] = ndx;
  if (id.kind == file_id::Unknown ||
      (id.kind == file_id::Existing && !id.regular))
    return true;
  uses &file = files_[key_of(id)];
  if (!allowed(step, divvy_text, file, uses_[ndx], nullptr))
    return false;
  record(&file, ndx);
  return true;
}

void step_files::opened(unsigned partition, std_file_t which, dev_t dev,
                        ino_t ino) {
  if (partition < of_partition_.size() && of_partition_[partition][which] >= 0)
    record(&files_[existing_key(dev, ino)], of_partition_[partition][which]);
}

bool step_files::may_write(const step_t &step, char **divvy_text,
                           const file_use &use, const struct stat &st) const {
  const auto it = files_.find(existing_key(st.st_dev, st.st_ino));
  return it == files_.end() ||
         allowed(step, divvy_text, it->second, use, &st);
}

// Checks use against the uses of file: false after the message when it
// destroys one of them. With opened (a process's check of what it
// opened), a use counts only while its name still leads to that file.
bool step_files::allowed(const step_t &step, char **divvy_text,
                       const uses &file, const file_use &use,
                       const struct stat *opened) const {
  const auto counts = [&](int ndx) {
    if (ndx < 0)
      return false;
    if (opened == nullptr)
      return true;
    const file_id now = path_file_id(uses_[ndx].name.c_str());
    return same_file(now, stat_file_id(*opened));
  };
  // A write of another partition than use's: one stdout and stderr may
  // be one file, and a stderr file may be shared.
  const auto others = [&](const int (&written)[2], int line) {
    for (const int ndx : written)
      if (ndx >= 0 && uses_[ndx].partition != use.partition && counts(ndx))
        return report_clash(step, divvy_text, line, uses_[ndx], use);
    return true;
  };
  if (use.kind == Std_in) {
    for (const int kind : {Std_out, Std_err})
      for (const int ndx : file.written[kind])
        if (counts(ndx))
          return report_clash(step, divvy_text, 42, uses_[ndx], use);
    return true;
  }
  if (counts(file.read_by))
    return report_clash(step, divvy_text, 42, use, uses_[file.read_by]);
  return others(file.written[Std_out], 44) &&
         (use.kind == Std_err || others(file.written[Std_err], 44));
}

void step_files::record(uses *file, int ndx) {
  const file_use &use = uses_[ndx];
  if (use.kind == Std_in) {
    if (file->read_by < 0)
      file->read_by = ndx;
    return;
  }
  int(&written)[2] = file->written[use.kind];
  if (written[0] < 0)
    written[0] = ndx;
  else if (written[1] < 0 && uses_[written[0]].partition != use.partition)
    written[1] = ndx;
}

void job_own_files::add(const file_id &id, const char *path, int fd,
                        std::string what) {
  if (id.kind == file_id::Unknown)
    return;
  if (by_id_.try_emplace(key_of(id), files_.size()).second)
    files_.push_back({path != nullptr ? path : "", fd, std::move(what)});
}

const std::string *job_own_files::find(const file_id &id) const {
  if (id.kind == file_id::Unknown)
    return nullptr;
  const auto it = by_id_.find(key_of(id));
  return it != by_id_.end() ? &files_[it->second].what : nullptr;
}

bool job_own_files::may_write(const step_t &step, char **divvy_text,
                              unsigned short ndx, std_file_t which,
                              const char *name, int fd) const {
  struct stat opened, now;
  if (fstat(fd, &opened) != 0)
    return true; // the caller's own use of fd reports it
  for (const own_file &file : files_) {
    if ((file.path.empty() ? fstat(file.fd, &now)
                           : stat(file.path.c_str(), &now)) != 0 ||
        !same_inode(now, opened))
      continue;
    report_own_file(step, name_partition(step, which, divvy_text, ndx), which,
                    name, file.what);
    return false;
  }
  return !S_ISREG(opened.st_mode) ||
         step_.may_write(step, divvy_text, {which, name, ndx}, opened);
}

own_files_result_t check_own_files(const step_t *step, unsigned short step_cnt,
                                   const char *control_fname,
                                   const char *recovery_log,
                                   char ***first_divvy_text,
                                   unsigned short *first_divvy_text_cnt) {
  PRECONDITION(step != nullptr || step_cnt == 0);
  PRECONDITION(control_fname != nullptr);
  PRECONDITION(first_divvy_text != nullptr);
  PRECONDITION(first_divvy_text_cnt != nullptr);
  trace_start("check_own_files");
  *first_divvy_text = nullptr;
  *first_divvy_text_cnt = 0;
  job_own_files own;
  if (add_job_files(&own, control_fname, recovery_log) < 0)
    return static_cast<own_files_result_t>(
        trace_end_d("check_own_files", Own_files_failed));
  own_files_result_t rc = Own_files_ok;
  for (unsigned short i = 0; i < step_cnt && rc == Own_files_ok; ++i) {
    if (add_partition_file(&own, step[i]) < 0)
      rc = Own_files_failed;
    else if (has_files(step[i]) || step[i].divvy_fname != nullptr)
      rc = check_loaded_step(step[i], i == 0, own, first_divvy_text,
                             first_divvy_text_cnt);
  }
  if (rc != Own_files_ok) {
    free_divvy_text(*first_divvy_text, *first_divvy_text_cnt);
    *first_divvy_text = nullptr;
    *first_divvy_text_cnt = 0;
  }
  return static_cast<own_files_result_t>(trace_end_d("check_own_files", rc));
}

own_files_result_t
check_step_own_files(const step_t *step, unsigned short step_ndx,
                     char **divvy_text, unsigned short divvy_text_cnt,
                     const char *control_fname, const char *recovery_log,
                     int log_fd, job_own_files *own) {
  PRECONDITION(step != nullptr);
  PRECONDITION(control_fname != nullptr);
  PRECONDITION(own != nullptr);
  *own = job_own_files();
  if (!has_files(step[step_ndx]))
    return Own_files_ok;
  trace_start("check_step_own_files");
  own_files_result_t rc = Own_files_ok;
  if (add_job_files(own, control_fname, recovery_log, log_fd) < 0)
    rc = Own_files_failed;
  for (unsigned short i = 0; i <= step_ndx && rc == Own_files_ok; ++i)
    if (add_partition_file(own, step[i]) < 0)
      rc = Own_files_failed;
  if (rc == Own_files_ok)
    rc = check_step(step[step_ndx], divvy_text, divvy_text_cnt, *own,
                    &own->of_step());
  return static_cast<own_files_result_t>(
      trace_end_d("check_step_own_files", rc));
}
