// Refusing a step whose standard files are the job's own files: the
// recovery log, the control file, and the partition files of the step and
// of the steps before it.
#include "own_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "step.h"
#include "util/fileid.h"
#include "util/msg.h"

namespace {

// One of the job's own files, as its messages name it.
struct own_file {
  std::string what; // "the recovery log [log]", ...
};

// The job's own files by identity, for the lookup of each step file.
class own_files {
public:
  void add(const file_id &id, std::string what) {
    if (id.kind != file_id::Unknown)
      files_.try_emplace(key_of(id), own_file{std::move(what)});
  }
  const own_file *find(const file_id &id) const {
    if (id.kind == file_id::Unknown)
      return nullptr;
    const auto it = files_.find(key_of(id));
    return it != files_.end() ? &it->second : nullptr;
  }

private:
  using key = std::tuple<int, dev_t, ino_t, std::string>;
  static key key_of(const file_id &id) {
    return {id.kind, id.dev, id.ino, id.name};
  }
  std::map<key, own_file> files_;
};

// The log and the control file ("-": standard input, when that is a file).
int add_job_files(own_files *own, const char *control_fname,
                  const char *recovery_log) {
  if (recovery_log != nullptr)
    own->add(path_file_id(recovery_log),
             "the recovery log [" + std::string(recovery_log) + "]");
  file_id control;
  if (std::strcmp(control_fname, "-") != 0)
    control = path_file_id(control_fname);
  else if (fd_file_id(&control, 0, 36) < 0)
    return -1;
  if (control.kind == file_id::Existing && !control.regular)
    return 0; // a pipe: nothing that a step could destroy
  own->add(control,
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

int add_partition_file(own_files *own, const step_t &step) {
  std::string name;
  if (partition_file(&name, step) < 0)
    return -1;
  if (!name.empty())
    own->add(path_file_id(name.c_str()), "the partition file [" + name +
                                             "] of step [" + step.name + "]");
  return 0;
}

bool has_files(const step_t &step) {
  return step.stdin_fname != nullptr || step.stdout_fname != nullptr ||
         step.stderr_fname != nullptr;
}

// Checks each standard file of each partition of the step against own;
// with partitions_unknown, only the names that take no partition token.
own_files_result_t check_step(const step_t &step, char **divvy_text,
                              unsigned short divvy_text_cnt,
                              const own_files &own,
                              bool partitions_unknown = false) {
  struct file_attrib {
    const char *what;
    const char *configured;
  } const files[] = {{"stdin", step.stdin_fname},
                     {"stdout", step.stdout_fname},
                     {"stderr", step.stderr_fname}};
  const unsigned count = divvy_text != nullptr ? divvy_text_cnt : 1;
  for (const file_attrib &file : files) {
    if (file.configured == nullptr ||
        (partitions_unknown && std::strchr(file.configured, '%') != nullptr))
      continue;
    // A name without tokens is the same for every partition.
    const bool per_partition =
        divvy_text != nullptr && std::strchr(file.configured, '%') != nullptr;
    const unsigned partitions = per_partition ? count : 1;
    for (unsigned i = 0; i < partitions; ++i) {
      const char *text = divvy_text != nullptr ? divvy_text[i] : "%s";
      char *name = nullptr;
      if (assign_fname(&name, file.configured, static_cast<unsigned short>(i),
                       divvy_text_cnt, text) < 0) {
        put_step_note(&step, per_partition ? text : nullptr);
        return Own_files_failed;
      }
      const own_file *clash = own.find(path_file_id(name));
      if (clash != nullptr) {
        const std::string partition =
            per_partition ? " partition [" + std::string(text) + "]"
                          : std::string();
        put_msg(40, {"Step [", step.name, "]", partition, ": its ", file.what,
                     " file [", name, "] is ", clash->what,
                     "; a step's files must not be the job's own files.\n"});
        std::free(name);
        return Own_files_clash;
      }
      std::free(name);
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
// first step's that does not exist yet.
own_files_result_t check_loaded_step(const step_t &step, bool first,
                                     const own_files &own) {
  char **divvy_text = nullptr;
  unsigned short divvy_text_cnt = 0;
  if (step.divvy_fname != nullptr) {
    std::string name;
    if (partition_file(&name, step) < 0)
      return Own_files_failed;
    if (!name.empty() && !first)
      return has_files(step) ? check_step(step, nullptr, 0, own, true)
                             : Own_files_ok;
    struct stat st;
    if (!name.empty() && stat(name.c_str(), &st) != 0 && errno == ENOENT)
      return Own_files_ok;
    if (get_divvy_text(&divvy_text, &divvy_text_cnt, step.divvy_fname) < 0) {
      put_step_note(&step, nullptr);
      return Own_files_failed;
    }
  }
  const own_files_result_t rc =
      has_files(step) ? check_step(step, divvy_text, divvy_text_cnt, own)
                      : Own_files_ok;
  for (unsigned short i = 0; i < divvy_text_cnt; ++i)
    std::free(divvy_text[i]);
  std::free(divvy_text);
  return rc;
}

} // namespace

own_files_result_t check_own_files(const step_t *step, unsigned short step_cnt,
                                   const char *control_fname,
                                   const char *recovery_log) {
  PRECONDITION(step != nullptr || step_cnt == 0);
  PRECONDITION(control_fname != nullptr);
  trace_start("check_own_files");
  own_files own;
  if (add_job_files(&own, control_fname, recovery_log) < 0)
    return static_cast<own_files_result_t>(
        trace_end_d("check_own_files", Own_files_failed));
  own_files_result_t rc = Own_files_ok;
  for (unsigned short i = 0; i < step_cnt && rc == Own_files_ok; ++i) {
    if (add_partition_file(&own, step[i]) < 0)
      rc = Own_files_failed;
    else if (has_files(step[i]) || step[i].divvy_fname != nullptr)
      rc = check_loaded_step(step[i], i == 0, own);
  }
  return static_cast<own_files_result_t>(trace_end_d("check_own_files", rc));
}

own_files_result_t check_step_own_files(const step_t *step,
                                        unsigned short step_ndx,
                                        char **divvy_text,
                                        unsigned short divvy_text_cnt,
                                        const char *control_fname,
                                        const char *recovery_log) {
  PRECONDITION(step != nullptr);
  PRECONDITION(control_fname != nullptr);
  if (!has_files(step[step_ndx]))
    return Own_files_ok;
  trace_start("check_step_own_files");
  own_files own;
  own_files_result_t rc = Own_files_ok;
  if (add_job_files(&own, control_fname, recovery_log) < 0)
    rc = Own_files_failed;
  for (unsigned short i = 0; i <= step_ndx && rc == Own_files_ok; ++i)
    if (add_partition_file(&own, step[i]) < 0)
      rc = Own_files_failed;
  if (rc == Own_files_ok)
    rc = check_step(step[step_ndx], divvy_text, divvy_text_cnt, own);
  return static_cast<own_files_result_t>(
      trace_end_d("check_step_own_files", rc));
}
