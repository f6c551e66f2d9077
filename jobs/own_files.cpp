// Refusing a step whose standard files are the job's own files (the
// recovery log, the control file, and the partition files of the step and
// of the steps before it), or whose partitions' files destroy one another.
#include "own_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "step.h"
#include "util/fileid.h"
#include "util/msg.h"

namespace {

// The name of a standard file, as a process uses it: it reads its stdin
// (Std_in), empties its stdout as it starts and then writes it (Std_out),
// and appends to its stderr (Std_err).
const char *use_word(std_file_t kind) {
  return kind == Std_in ? "stdin" : kind == Std_out ? "stdout" : "stderr";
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

// One standard file of one partition of a step.
struct file_use {
  std_file_t kind;
  std::string name; // tokens and environment references replaced
  unsigned partition;
};

// The standard files of a step's partitions by identity, to find those
// that one partition's start would destroy: a stdout file is emptied as
// its partition starts, and a stdout or stderr file is written while the
// partitions run. So no partition may write a file that one reads, and no
// other partition may write a partition's stdout file. A stderr file
// shared by partitions is appended to, and one partition's stdout and
// stderr naming one file share one open file (child.cpp): both are
// allowed. Only a regular file, or one not made yet, can lose what it
// holds; a pipe, a terminal or /dev/null cannot.
class step_files {
public:
  step_files(const step_t &step, char **divvy_text)
      : step_(step), divvy_text_(divvy_text) {}
  // Adds one use; false after the message when it destroys another.
  bool add(const file_id &id, const file_use &use) {
    if (id.kind == file_id::Unknown ||
        (id.kind == file_id::Existing && !id.regular))
      return true;
    uses &file = files_[key_of(id)];
    if (use.kind == Std_in) {
      if (file.written_by)
        return clash(42, *file.written_by, use);
      if (!file.read_by)
        file.read_by = use;
      return true;
    }
    if (file.read_by)
      return clash(42, use, *file.read_by);
    // Uses are added partition by partition, stdout before stderr: the
    // use written down is another partition's, or this one's stdout.
    const bool empties = use.kind == Std_out;
    if (file.written_by &&
        (empties || (file.written_by->kind == Std_out &&
                     file.written_by->partition != use.partition)))
      return clash(44, *file.written_by, use);
    if (!file.written_by || empties)
      file.written_by = use;
    return true;
  }

private:
  struct uses {
    std::optional<file_use> read_by;    // the first stdin use
    std::optional<file_use> written_by; // the stdout use, else the first
                                        // stderr use
  };

  // "its stdout file [x]", or "the stdout file [x] of partition [p]" when
  // the other use is another partition's.
  std::string describe(const file_use &use, bool same_partition) const {
    if (divvy_text_ == nullptr || same_partition)
      return std::string("its ") + use_word(use.kind) + " file [" + use.name +
             "]";
    return std::string("the ") + use_word(use.kind) + " file [" + use.name +
           "] of partition [" + divvy_text_[use.partition] + "]";
  }

  // Reports two uses of one file, the first a write; false. 42: the other
  // reads it; 44: one of them empties it.
  bool clash(int line, const file_use &first, const file_use &then) const {
    const bool same = first.partition == then.partition;
    const std::string partition =
        divvy_text_ != nullptr && same
            ? " partition [" + std::string(divvy_text_[first.partition]) + "]"
            : std::string();
    const char *why =
        line == 42 ? "; a step must not write a file that it reads.\n"
                   : "; a stdout file is emptied as its partition starts, so "
                     "no other partition may write it.\n";
    put_msg(line, {"Step [", step_.name, "]", partition, ": ",
                   describe(first, same), " is ", describe(then, same), why});
    return false;
  }

  const step_t &step_;
  char **divvy_text_;
  std::map<file_key, uses> files_;
};

// The log and the control file ("-": standard input, when that is a file).
int add_job_files(job_own_files *own, const char *control_fname,
                  const char *recovery_log) {
  if (recovery_log != nullptr)
    own->add(path_file_id(recovery_log), recovery_log, -1,
             "the recovery log [" + std::string(recovery_log) + "]");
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
// and against the step's other files; with partitions_unknown, only the
// names that take no partition token, as those of one partition.
own_files_result_t check_step(const step_t &step, char **divvy_text,
                              unsigned short divvy_text_cnt,
                              const job_own_files &own,
                              bool partitions_unknown = false) {
  struct file_attrib {
    std::string name; // as made for the last partition
    file_id id;
    bool made = false;
  } files[Std_file_cnt];
  const unsigned count = divvy_text != nullptr ? divvy_text_cnt : 1;
  step_files shared(step, divvy_text);
  for (unsigned i = 0; i < count; ++i) {
    const auto ndx = static_cast<unsigned short>(i);
    const char *text = token_text(divvy_text, ndx);
    for (int which = Std_in; which < Std_file_cnt; ++which) {
      file_attrib &file = files[which];
      const auto kind = static_cast<std_file_t>(which);
      const char *configured = std_fname(&step, kind);
      if (configured == nullptr)
        continue;
      // A name without tokens is the same for every partition.
      const bool per_partition = std::strchr(configured, '%') != nullptr;
      if (partitions_unknown && per_partition)
        continue;
      if (!file.made || (per_partition && divvy_text != nullptr)) {
        char *name = nullptr;
        if (make_std_fname(&name, &step, kind,
                           divvy_text, divvy_text_cnt, ndx) < 0) {
          put_step_note(&step,
                        per_partition && divvy_text != nullptr ? text : nullptr);
          return Own_files_failed;
        }
        file.name = name;
        std::free(name);
        file.id = path_file_id(file.name.c_str());
        file.made = true;
        const std::string *clash = own.find(file.id);
        if (clash != nullptr) {
          report_own_file(
              step, per_partition && divvy_text != nullptr ? text : nullptr,
              kind, file.name, *clash);
          return Own_files_clash;
        }
      }
      if (!shared.add(file.id, {kind, file.name, i}))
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
  if (step.divvy_fname != nullptr) {
    std::string name;
    if (partition_file(&name, step) < 0)
      return Own_files_failed;
    struct stat st;
    if (!name.empty() &&
        (!first || (stat(name.c_str(), &st) != 0 && errno == ENOENT)))
      return has_files(step) ? check_step(step, nullptr, 0, own, true)
                             : Own_files_ok;
    if (get_divvy_text(&divvy_text, &divvy_text_cnt, step.divvy_fname) < 0) {
      put_step_note(&step, nullptr);
      return Own_files_failed;
    }
  }
  const own_files_result_t rc =
      has_files(step) ? check_step(step, divvy_text, divvy_text_cnt, own)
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
        now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)
      continue;
    const bool per_partition =
        divvy_text != nullptr && std::strchr(std_fname(&step, which), '%');
    report_own_file(step, per_partition ? divvy_text[ndx] : nullptr,
                    which, name, file.what);
    return false;
  }
  return true;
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
                     job_own_files *own) {
  PRECONDITION(step != nullptr);
  PRECONDITION(control_fname != nullptr);
  PRECONDITION(own != nullptr);
  *own = job_own_files();
  if (!has_files(step[step_ndx]))
    return Own_files_ok;
  trace_start("check_step_own_files");
  own_files_result_t rc = Own_files_ok;
  if (add_job_files(own, control_fname, recovery_log) < 0)
    rc = Own_files_failed;
  for (unsigned short i = 0; i <= step_ndx && rc == Own_files_ok; ++i)
    if (add_partition_file(own, step[i]) < 0)
      rc = Own_files_failed;
  if (rc == Own_files_ok)
    rc = check_step(step[step_ndx], divvy_text, divvy_text_cnt, *own);
  return static_cast<own_files_result_t>(
      trace_end_d("check_step_own_files", rc));
}
