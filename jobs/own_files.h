// The job's own files: the recovery log, the job control file and the
// partition files that the steps read. A step whose standard input, output
// or error file is one of them would read or destroy what the runner
// relies on (an output truncates, a status line appends), and every
// restart after it would fail or run the wrong partitions; such a step is
// refused before it runs.
//
// A step's files are taken as its processes would open them: tokens
// replaced for every partition and environment references expanded. Two
// names are one file as util/fileid.h tells (the same device and inode
// through any spelling, symbolic or hard link; for a file not made yet,
// the same directory entry). The partition files compared are those of
// the step itself and of the steps before it: a step may write the
// partition file of a later step, which is how a job makes the partitions
// that a later step runs.
//
// A step's files are also checked against one another: no partition may
// write (as stdout or stderr) a file that a partition of the step reads
// as stdin, and no other partition may write a partition's stdout file,
// which its start empties. A stderr file shared by partitions is appended
// to, and one partition's stdout and stderr naming one file share one
// open file: both stay allowed. Only regular files, and files not made
// yet, are compared so: a pipe or /dev/null loses nothing.
//
// A process opens its files when it starts, which may be long after its
// step was checked: a name may lead elsewhere by then (a link made or
// swapped meanwhile). So each process also checks the files it opened for
// writing, before it empties or writes one, by what they are: against the
// job's own files (the log as the runner's locked descriptor holds it),
// and against the step's files by the rules above, each as the step's
// start found it or as the process of its partition later opened it.
#pragma once

#include <array>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "control_file.h"
#include "std_file.h"
#include "util/fileid.h"

// One standard file of one partition of a step.
struct file_use {
  std_file_t kind;
  std::string name; // tokens and environment references replaced
  unsigned partition;
};

// The standard files of a step's partitions by identity, with the rules
// above that keep one partition from destroying another's files.
class step_files {
public:
  // Adds one use as the step starts, partition by partition and stdin,
  // stdout, stderr in each: false after the message when it destroys a
  // use added before.
  bool add(const step_t &step, char **divvy_text, const file_id &id,
           file_use use);
  // Adds the regular file of device dev and inode ino that the process of
  // partition opened as its file which (Std_out or Std_err), under the
  // name added for it: the processes started later check against it too.
  void opened(unsigned partition, std_file_t which, dev_t dev, ino_t ino);
  // In the process of use.partition, which opened the regular file st as
  // its file use.kind (Std_out or Std_err): false after the message when
  // it destroys another use. A use found by st counts only while its name
  // still leads to st: a file removed since may have left its inode
  // number to another.
  bool may_write(const step_t &step, char **divvy_text, const file_use &use,
                 const struct stat &st) const;

private:
  // The uses of one file, as indexes into uses_ (-1: none). For writes,
  // the first and the first of another partition than the first's.
  struct uses {
    int read_by = -1;
    int written[Std_file_cnt][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  };
  bool allowed(const step_t &step, char **divvy_text, const uses &file,
               const file_use &use, const struct stat *opened) const;
  void record(uses *file, int ndx);

  std::vector<file_use> uses_;
  // Each partition's uses, by kind (-1: none).
  std::vector<std::array<int, Std_file_cnt>> of_partition_;
  std::map<file_key, uses> files_;
};

// The job's own files for one step, each with the words that name it in a
// message ("the recovery log [j.log]"), and the step's own files.
class job_own_files {
public:
  // Adds the file of identity id, found by its path, or by descriptor fd
  // (path NULL).
  void add(const file_id &id, const char *path, int fd, std::string what);
  // The words of the own file that id is, as the files were when added;
  // NULL when it is none of them.
  const std::string *find(const file_id &id) const;
  // In a process of the step (partition ndx of divvy_text, NULL without
  // partitions) that opened descriptor fd as its file which (Std_out or
  // Std_err) under name: false after the message that the check of the
  // name gives when fd is one of the job's own files, each found again by
  // its path as it leads now or by its descriptor, or when it destroys
  // another of the step's files.
  bool may_write(const step_t &step, char **divvy_text, unsigned short ndx,
                 std_file_t which, const char *name, int fd) const;
  // The step's files, as its start checked them.
  step_files &of_step() { return step_; }

private:
  struct own_file {
    std::string path; // empty: found by fd
    int fd;
    std::string what;
  };
  std::vector<own_file> files_;
  std::map<file_key, std::size_t> by_id_;
  step_files step_;
};

typedef enum own_files_result {
  Own_files_ok,
  Own_files_clash,  // a step's file is one of the job's own, or destroys
                    // another of its files (reported)
  Own_files_failed, // a name or the partitions could not be made (reported)
} own_files_result_t;

// Checks every step when the control file is loaded (after the job's
// environment is set, as the steps see it). The first step's partition
// file is read then, so that one it could not run with is refused before
// any step runs; a later step's partition file may be made by an earlier
// step, so its names that take partition texts are left to
// check_step_own_files.
//
// The first step's partition texts, when they were read here, are the
// ones it runs: they go to *first_divvy_text and *first_divvy_text_cnt,
// which the caller then owns (free_divvy_text), so that a partition file
// that can be read only once (a pipe, standard input) is read once. NULL
// and 0 when they were not read (no partitions, or a partition file that
// does not exist yet), or when the check fails.
own_files_result_t check_own_files(const step_t *step, unsigned short step_cnt,
                                   const char *control_fname,
                                   const char *recovery_log,
                                   char ***first_divvy_text,
                                   unsigned short *first_divvy_text_cnt);
// Checks step step_ndx as it is about to start, for the partition texts
// that it is to run (read from its partition file as it is now; NULL for
// a step without partitions); log_fd is the descriptor that holds the
// recovery log (-1: none), which is the log whatever its name leads to
// now. *own becomes the job's own files and the step's files for the
// processes of the step to check their files against (empty for a step
// that names no standard file).
own_files_result_t
check_step_own_files(const step_t *step, unsigned short step_ndx,
                     char **divvy_text, unsigned short divvy_text_cnt,
                     const char *control_fname, const char *recovery_log,
                     int log_fd, job_own_files *own);
