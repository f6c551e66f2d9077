// Covers opening record files through a run's files: the buffers asked
// for, an output refused on every file the run reads (records, layouts,
// "qelta.cfg", control and filter files, standard input) through every
// spelling and on standard output by its descriptor, before anything is
// created or emptied, two outputs on one file, and the truncation deferred
// to truncate_outputs (never for an appended output or standard output),
// an appended output checked at its end and cut back when its run fails,
// and an announced output checked against the files registered after it.
#include "recfile/testutil.h"
#include "rectool/open.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The leaks the tools leave (what qelta_cfg allocates, a handle's value
// slots) are suppressed in skeleton_test.cpp, for the whole program.

namespace {

using qelta_test::RecDir;

unsigned short buffer_count(const qelta_t *q) {
  unsigned short n = 0;
  const qelta_buffer_t *b = q->buffer_base;
  do {
    n++;
    b = b->next;
  } while (b != nullptr && b != q->buffer_base);
  return n;
}

// One standard stream redirected to a file for one scope.
class Redirect {
public:
  Redirect(int fd, const std::string &path, int flags) : fd_(fd) {
    std::fflush(stdout);
    saved_ = dup(fd);
    const int to = open(path.c_str(), flags);
    EXPECT_GE(to, 0);
    dup2(to, fd);
    close(to);
  }
  ~Redirect() {
    std::fflush(stdout);
    dup2(saved_, fd_);
    close(saved_);
  }

private:
  int fd_;
  int saved_;
};

// For one scope, the process reads only what its file modes let its user
// read: root, which may read any file, loses that power (from the
// effective capabilities of this thread) and sees a write-only file as
// any other user does. ok() is false where that could not be done.
class NoReadOverride {
public:
  NoReadOverride() {
    if (geteuid() != 0)
      return;
    if (syscall(SYS_capget, &header_, saved_) != 0)
      return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &=
        ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    ok_ = changed_;
  }
  ~NoReadOverride() {
    if (changed_)
      syscall(SYS_capset, &header_, saved_);
  }
  bool ok() const { return ok_; }

private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool changed_ = false;
  bool ok_ = true;
};

// Record files "in" (in_%p.dat), "out" (out_%p.dat), "same" (the input's
// data file under another name), "stdout" ("-") and one per other file the
// run reads; in_1.dat holds records.
class Open : public testing::Test {
protected:
  void SetUp() override {
    dir.add_record_file("in", {"id", "name"}, "|", "10", "", "in_%p.dat");
    dir.add_record_file("out", {"id", "name"}, "|", "10", "", "out_%p.dat");
    dir.add_record_file("same", {"id"}, "|", "10", "", "./in_%p.dat");
    dir.add_record_file("stdout", {"id"}, "|", "10", "", "-");
    dir.write("in_1.dat", input);
    dir.write("out_1.dat", "old\n");
  }
  // Opens "in" with %p=1 through files.
  qelta_t *open_in() {
    qelta_t *in = nullptr;
    EXPECT_EQ(files.open_input(&in, "in", &tag, 1, {4, 1}, 9), 0);
    return in;
  }
  // Tries the output name, expecting the refusal message want.
  void refused(const std::string &name, const std::string &want) {
    qelta_t *out = reinterpret_cast<qelta_t *>(1);
    EXPECT_EQ(stderr_of([&] {
                EXPECT_EQ(files.open_output(&out, name.c_str(), &tag, 1, {4, 1},
                                            Qelta_trunc, 77),
                          -1);
              }),
              want)
        << name;
    EXPECT_EQ(out, nullptr);
  }
  RecDir dir;
  const std::string input = "1|a\n2|b\n";
  qelta_tag_t tag{const_cast<char *>("%p"), const_cast<char *>("1")};
  rectool::run_files files;
};

TEST_F(Open, BuffersAsAskedAndTheOutputEmptiedOnlyByTruncateOutputs) {
  for (int thread_flag : {0, 1}) {
    rectool::run_files run;
    dir.write("out_1.dat", "old\n");
    qelta_t *in = nullptr, *out = nullptr;
    ASSERT_EQ(run.open_input(&in, "in", &tag, 1,
                             rectool::tool_buffers(thread_flag), 9),
              0);
    ASSERT_EQ(run.open_output(&out, "OUT", &tag, 1,
                              rectool::tool_buffers(thread_flag), Qelta_trunc,
                              9),
              0);
    EXPECT_EQ(in->io_block_cnt, 4);
    EXPECT_EQ(buffer_count(in), thread_flag ? 3 : 1);
    EXPECT_EQ(buffer_count(out), thread_flag ? 3 : 1);
    EXPECT_STREQ(in->file_name, dir.path("in_1.dat").c_str());
    EXPECT_EQ(dir.read("out_1.dat"), "old\n");
    ASSERT_EQ(run.truncate_outputs(9), 0);
    EXPECT_EQ(dir.read("out_1.dat"), "");
    EXPECT_EQ(qelta_write_close(out), 0);
    EXPECT_EQ(qelta_read_close(in), 0);
  }
  // Appending is never emptied; a name the configuration lacks opens
  // nothing, after the library's message.
  qelta_t *app = nullptr;
  for (const char *kept : {"", "kept\n"}) {
    rectool::run_files run;
    dir.write("out_1.dat", kept);
    ASSERT_EQ(run.open_output(&app, "out", &tag, 1, {2, 1}, Qelta_append, 9),
              0);
    ASSERT_EQ(run.truncate_outputs(9), 0);
    EXPECT_EQ(qelta_write_close(app), 0);
    EXPECT_EQ(dir.read("out_1.dat"), kept);
    run.finish();
  }
  qelta_t *none = reinterpret_cast<qelta_t *>(1);
  EXPECT_FALSE(
      stderr_of([&] {
        EXPECT_EQ(files.open_input(&none, "nosuch", &tag, 1, {4, 1}, 9), -1);
      }).empty());
  EXPECT_EQ(none, nullptr);
}

TEST_F(Open, AnOutputOnAFileTheRunReadsIsRefusedBeforeAnythingIsMade) {
  // Relative paths name files of the test's directory.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.dir());
  ASSERT_EQ(symlink("in_1.dat", "soft.dat"), 0);
  ASSERT_EQ(link("in_1.dat", "hard.dat"), 0);
  dir.write("job.ctl", "ctl\n");
  dir.write("keep.flt", "(where (= $id 1))\n");
  dir.write("one.lay", "id\n");
  dir.write("own.lay", "id\n");
  for (const char *rec :
       {"soft:|:10::one.lay:soft.dat", "hard:|:10::one.lay:hard.dat",
        "ctl:|:10::one.lay:job.ctl", "flt:|:10::one.lay:./keep.flt",
        "lay:|:10::one.lay:in.lay", "own:|:10::own.lay:own.lay"})
    dir.add_cfg_line(rec);
  dir.add_cfg_line("cfg:|:10::one.lay:" + dir.path("qelta.cfg"));
  const std::string cfg_text = dir.read("qelta.cfg");
  qelta_t *in = open_in();
  ASSERT_EQ(files.add_read_files({{"control file", "job.ctl"},
                                  {"filter file", nullptr},
                                  {"filter file", "keep.flt"}},
                                 9),
            0);
  const std::string lost = "]: it would be lost.\n";
  const std::string data = "] is the data file [" + dir.path("in_1.dat") +
                           "] of input qelta [in" + lost;
  struct Case {
    std::string name, path, is;
  } cases[] = {
      {"in", dir.path("in_1.dat"), data},
      {"same", dir.path("./in_1.dat"), data},
      {"soft", "soft.dat", data},
      {"hard", "hard.dat", data},
      {"ctl", "job.ctl", "] is the control file [job.ctl" + lost},
      {"flt", "./keep.flt", "] is the filter file [keep.flt" + lost},
      {"lay", "in.lay",
       "] is the layout file [" + dir.path("in.lay") + "] of qelta [in" + lost},
      {"own", "own.lay",
       "] is the layout file [" + dir.path("own.lay") + "] of qelta [own" +
           lost},
      {"cfg", dir.path("qelta.cfg"),
       "] is the configuration file [" + dir.path("qelta.cfg") + lost},
  };
  for (const Case &c : cases)
    refused(c.name,
            "(77): Output qelta [" + c.name + "] data file [" + c.path + c.is);
  EXPECT_EQ(dir.read("in_1.dat"), input);
  EXPECT_EQ(dir.read("job.ctl"), "ctl\n");
  EXPECT_EQ(dir.read("qelta.cfg"), cfg_text);
  EXPECT_EQ(dir.read("in.lay"), "id\nname\n");
  EXPECT_EQ(dir.read("own.lay"), "id\n");
  // Another tag leads elsewhere: opened, and the input is still whole.
  qelta_tag_t two{const_cast<char *>("%p"), const_cast<char *>("2")};
  qelta_t *out = nullptr;
  ASSERT_EQ(files.open_output(&out, "same", &two, 1, {4, 1}, Qelta_trunc, 77),
            0);
  EXPECT_EQ(qelta_write_close(out), 0);
  EXPECT_EQ(qelta_read_close(in), 0);
  std::filesystem::current_path(cwd);
}

TEST_F(Open, StandardStreamsAreTheFilesTheirDescriptorsAre) {
  qelta_t *in = open_in();
  {
    Redirect onto_input(STDOUT_FILENO, dir.path("in_1.dat"),
                        O_WRONLY | O_APPEND);
    refused("stdout", "(77): Output qelta [stdout] data file [-] is the data "
                      "file [" +
                          dir.path("in_1.dat") +
                          "] of input qelta [in]: it would be lost.\n");
  }
  EXPECT_EQ(dir.read("in_1.dat"), input);
  // A filter read on standard input, and standard output redirected onto
  // that file.
  dir.write("stdin.flt", "(where)\n");
  {
    Redirect from(STDIN_FILENO, dir.path("stdin.flt"), O_RDONLY);
    ASSERT_EQ(files.add_read_file("filter file", "-", 9), 0);
  }
  {
    Redirect onto_filter(STDOUT_FILENO, dir.path("stdin.flt"),
                         O_WRONLY | O_APPEND);
    refused("stdout", "(77): Output qelta [stdout] data file [-] is the filter "
                      "file [-]: it would be lost.\n");
  }
  // Elsewhere standard output opens, and is never emptied.
  dir.write("elsewhere", "kept\n");
  {
    Redirect elsewhere(STDOUT_FILENO, dir.path("elsewhere"),
                       O_WRONLY | O_APPEND);
    qelta_t *out = nullptr;
    ASSERT_EQ(
        files.open_output(&out, "stdout", &tag, 1, {4, 1}, Qelta_trunc, 77), 0);
    ASSERT_EQ(files.truncate_outputs(9), 0);
    EXPECT_EQ(qelta_write_close(out), 0); // closes a copy of the descriptor
  }
  EXPECT_EQ(dir.read("elsewhere"), "kept\n");
  EXPECT_EQ(qelta_read_close(in), 0);
}

TEST_F(Open, TwoOutputsOnOneFileAndInputsAfterTheOutput) {
  dir.add_record_file("alias", {"id"}, "|", "10", "", "out_%p.dat");
  qelta_t *in = open_in();
  // Announced outputs are checked against each other before any opens, and
  // open later without clashing with their own announcement.
  EXPECT_EQ(files.announce_output("out", &tag, 1, 157), 0);
  EXPECT_EQ(stderr_of([&] {
              EXPECT_EQ(files.announce_output("alias", &tag, 1, 161), -1);
            }),
            "(161): Output qeltas [out] and [alias] would both write one "
            "file: data files [" +
                dir.path("out_1.dat") + "] and [" + dir.path("out_1.dat") +
                "].\n");
  qelta_t *out = nullptr;
  ASSERT_EQ(files.open_output(&out, "out", &tag, 1, {4, 1}, Qelta_trunc, 157),
            0);
  refused("alias", "(77): Output qeltas [out] and [alias] would both write "
                   "one file: data files [" +
                       dir.path("out_1.dat") + "] and [" +
                       dir.path("out_1.dat") + "].\n");
  // A record file named but not opened yet, and one opened, on the
  // output's file: refused, and the output is still not emptied.
  const std::string clash = "Output qelta [out] data file [" +
                            dir.path("out_1.dat") + "] is the data file [" +
                            dir.path("out_1.dat") +
                            "] of input qelta [alias]: it would be lost.\n";
  EXPECT_EQ(
      stderr_of([&] {
        EXPECT_EQ(files.add_input("alias", &tag, 1, 148), -1);
        qelta_t *again = reinterpret_cast<qelta_t *>(1);
        EXPECT_EQ(files.open_input(&again, "alias", &tag, 1, {4, 1}, 172), -1);
        EXPECT_EQ(again, nullptr);
      }),
      "(148): " + clash + "(172): " + clash);
  EXPECT_EQ(dir.read("out_1.dat"), "old\n");
  EXPECT_EQ(qelta_write_close(out), 0);
  EXPECT_EQ(qelta_read_close(in), 0);
}

TEST_F(Open, AnAppendedOutputIsCheckedAtItsEndAndCutBackWhenTheRunFails) {
  dir.add_record_file("gz", {"id", "name"}, "|", "10", "", "gz_%p.dat.gz");
  for (const std::string name : {"out", "gz"}) {
    SCOPED_TRACE(name);
    const std::string file = name == "out" ? "out_1.dat" : "gz_1.dat.gz";
    const std::string path = dir.path(file);
    // appended(finish) runs a run that appends two records and closes its
    // output, then ends well or not: what it leaves on standard error.
    auto appended = [&](bool finish) {
      return stderr_of([&] {
        rectool::run_files run;
        qelta_t *out = nullptr;
        ASSERT_EQ(run.open_output(&out, name.c_str(), &tag, 1, {4, 1},
                                  Qelta_append, 9),
                  0);
        EXPECT_EQ(qelta_test::write_rows(out, {{"1", "a"}, {"2", "b"}}), 0);
        EXPECT_EQ(qelta_write_close(out), 0);
        if (finish)
          run.finish();
      });
    };
    dir.write(file, "");
    EXPECT_EQ(appended(true), "");
    const std::string before = dir.read(file);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(appended(false),
              "(216): Output qelta [" + name + "] data file [" + path +
                  "] was cut back to [" + std::to_string(before.size()) +
                  "] bytes, its length before this failed run.\n");
    EXPECT_EQ(dir.read(file), before);
    EXPECT_EQ(appended(true), "");
    // One more record pair, or one more member like the first.
    EXPECT_EQ(dir.read(file).size(), 2 * before.size());

    // Cut short: refused before anything is written.
    const std::string cut = before.substr(0, before.size() - 1);
    dir.write(file, cut);
    qelta_t *out = reinterpret_cast<qelta_t *>(1);
    EXPECT_EQ(stderr_of([&] {
                EXPECT_EQ(files.open_output(&out, name.c_str(), &tag, 1, {4, 1},
                                            Qelta_append, 9),
                          -1);
              }),
              name == "out"
                  ? "(211): Output qelta [out] data file [" + path +
                        "] does not end with its record separator: its last "
                        "record was cut short, and the first record appended "
                        "would run into it.\n"
                  : "(212): Output qelta [gz] data file [" + path +
                        "] does not end with a whole gzip member: the records "
                        "appended to it could not be read.\n");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(dir.read(file), cut);
  }
}

TEST_F(Open, AnOutputThatCannotBeReadIsNeverAppendedToUnchecked) {
  // Write-only to the user: each file, cut inside a record, is refused
  // before anything is written, since its end cannot be read.
  dir.add_record_file("var", {"id", "name"}, "", "", "", "var_%p.dat");
  dir.add_record_file("gz", {"id", "name"}, "|", "10", "", "gz_%p.dat.gz");
  const struct {
    const char *name, *file;
    std::string bytes;
  } cases[] = {
      {"out", "out_1.dat", "1|a\n2|b"},
      {"var", "var_1.dat", "\0011\001a\0012"},
      {"gz", "gz_1.dat.gz", "\x1f\x8b\x08"},
  };
  NoReadOverride write_only;
  if (!write_only.ok())
    GTEST_SKIP() << "root's power to read any file could not be put aside";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path(c.file);
    dir.write(c.file, c.bytes);
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    rectool::run_files run;
    qelta_t *out = reinterpret_cast<qelta_t *>(1);
    EXPECT_EQ(masked(stderr_of([&] {
                EXPECT_EQ(run.open_output(&out, c.name, &tag, 1, {4, 1},
                                          Qelta_append, 9),
                          -1);
              })),
              unix_report(231, "open() failed", EACCES) +
                  "(215): Could not read the end of output qelta [" + c.name +
                  "] data file [" + path + "] to append to it.\n");
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(dir.read(c.file), c.bytes);
  }
  // An empty one has no end to run into: appended to.
  const std::string path = dir.path("out_1.dat");
  dir.write("out_1.dat", "");
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  {
    rectool::run_files run;
    qelta_t *out = nullptr;
    ASSERT_EQ(run.open_output(&out, "out", &tag, 1, {4, 1}, Qelta_append, 9),
              0);
    EXPECT_EQ(qelta_test::write_rows(out, {{"1", "a"}}), 0);
    EXPECT_EQ(qelta_write_close(out), 0);
    run.finish();
  }
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(dir.read("out_1.dat"), "1|a\n");
}

TEST_F(Open, AnOutputThatCannotBeEmptiedIsNamed) {
  // A file whose seals forbid shrinking it, reached through its
  // descriptor's name: every way of emptying an output fails on it.
  const int fd = memfd_create("sealed", MFD_ALLOW_SEALING | MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "old\n", 4), 4);
  ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  dir.add_record_file("sealed", {"id"}, "|", "10", "", path);
  const std::string named = unix_report(9, "ftruncate() failed", EPERM) +
                            "(230): Output qelta [sealed] data file [" + path +
                            "] could not be emptied.\n";
  {
    rectool::run_files run;
    qelta_t *out = nullptr;
    ASSERT_EQ(run.open_output(&out, "sealed", &tag, 1, {4, 1}, Qelta_trunc, 9),
              0);
    EXPECT_EQ(
        masked(stderr_of([&] { EXPECT_EQ(run.truncate_outputs(9), -1); })),
        named);
    EXPECT_EQ(qelta_write_close(out), 0);
  }
  {
    rectool::run_files run;
    size_t number = 0;
    ASSERT_EQ(run.add_output_path("sealed", path.c_str(), nullptr, 9, &number),
              0);
    ASSERT_EQ(run.hold_output(number, 9), 0);
    qelta_test::Cfg cfg;
    ASSERT_EQ(qelta_cfg(&cfg.cfg, "sealed"), 0);
    qelta_t *out = reinterpret_cast<qelta_t *>(1);
    EXPECT_EQ(masked(stderr_of([&] {
                EXPECT_EQ(run.open_held_output(&out, number, &cfg.cfg, &tag, 1,
                                               {4, 1}, 9),
                          -1);
              })),
              named);
    EXPECT_EQ(out, nullptr);
  }
  char kept[8] = {};
  EXPECT_EQ(pread(fd, kept, sizeof kept, 0), 4);
  EXPECT_STREQ(kept, "old\n");
  close(fd);
}

TEST_F(Open, AHeldOutputIsCheckedAsTheFileOpenedNotAsItsPathWas) {
  // A partition's path is checked, then a link there is swapped before the
  // file is opened: what was opened is refused before anything is emptied,
  // in the words of the check of a path.
  qelta_t *in = open_in();
  ASSERT_EQ(files.add_read_file("filter file",
                                dir.write("keep.flt", "f\n").c_str(), 9),
            0);
  const std::string first = dir.path("first.dat");
  size_t number = 0;
  ASSERT_EQ(files.add_output_path("out", first.c_str(), nullptr, 9, &number),
            0);
  ASSERT_EQ(files.hold_output(number, 9), 0);
  const struct {
    const char *target; // where the link leads when the file is opened
    std::string refusal;
  } cases[] = {
      {"in_1.dat", "is the data file [" + dir.path("in_1.dat") +
                       "] of input qelta [in]: it would be lost.\n"},
      {"keep.flt", "is the filter file [" + dir.path("keep.flt") +
                       "]: it would be lost.\n"},
      {"in.lay", "is the layout file [" + dir.path("in.lay") +
                     "] of qelta [in]: it would be lost.\n"},
      {"first.dat", ""},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    const std::string part = std::to_string(n++);
    const std::string link = dir.path("part_" + part + ".dat");
    ASSERT_EQ(symlink(("elsewhere_" + part + ".dat").c_str(), link.c_str()), 0);
    ASSERT_EQ(files.add_output_path("out", link.c_str(), nullptr, 9, &number),
              0);
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(dir.path(c.target).c_str(), link.c_str()), 0);
    std::string want =
        "(141): Output qelta [out] data file [" + link + "] " + c.refusal;
    if (c.refusal.empty())
      want = "(141): Output qeltas [out] and [out] would both write one file: "
             "data files [" +
             first + "] and [" + link + "].\n";
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(files.hold_output(number, 141), -1); }),
              want);
  }
  EXPECT_EQ(dir.read("in_1.dat"), input);
  EXPECT_EQ(dir.read("keep.flt"), "f\n");
  EXPECT_FALSE(dir.exists("elsewhere_0.dat"));
  // Left as it was checked, the file is made and held.
  const std::string kept = dir.path("kept.dat");
  ASSERT_EQ(files.add_output_path("out", kept.c_str(), nullptr, 9, &number), 0);
  EXPECT_EQ(files.hold_output(number, 141), 0);
  EXPECT_TRUE(dir.exists("kept.dat"));
  EXPECT_EQ(qelta_read_close(in), 0);
}

TEST_F(Open, ARegularOutputIsLockedUntilItsRunEnds) {
  dir.add_record_file("null", {"id"}, "|", "10", "", "/dev/null");
  const std::string locked = "(221): Output qelta [out] data file [" +
                             dir.path("out_1.dat") +
                             "] is locked: another run is writing it.\n";
  {
    rectool::run_files first;
    qelta_t *out = nullptr;
    ASSERT_EQ(first.open_output(&out, "out", &tag, 1, {4, 1}, Qelta_trunc, 9),
              0);
    // Another run is refused, whether or not the first has closed its
    // handle, and changes nothing.
    for (int closed = 0; closed < 2; closed++) {
      rectool::run_files second;
      EXPECT_EQ(stderr_of([&] {
                  qelta_t *again = reinterpret_cast<qelta_t *>(1);
                  EXPECT_EQ(second.open_output(&again, "out", &tag, 1, {4, 1},
                                               Qelta_append, 9),
                            -1);
                  EXPECT_EQ(again, nullptr);
                }),
                locked);
      EXPECT_EQ(dir.read("out_1.dat"), "old\n");
      if (!closed) {
        EXPECT_EQ(qelta_write_close(out), 0);
      }
    }
    // A device is shared, not locked.
    rectool::run_files one, two;
    qelta_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(one.open_output(&a, "null", &tag, 1, {4, 1}, Qelta_trunc, 9), 0);
    ASSERT_EQ(two.open_output(&b, "null", &tag, 1, {4, 1}, Qelta_trunc, 9), 0);
    EXPECT_EQ(qelta_write_close(a), 0);
    EXPECT_EQ(qelta_write_close(b), 0);
    first.finish();
  }
  // The run has ended: the lock has gone with it.
  rectool::run_files later;
  qelta_t *out = nullptr;
  ASSERT_EQ(later.open_output(&out, "out", &tag, 1, {4, 1}, Qelta_append, 9),
            0);
  EXPECT_EQ(qelta_write_close(out), 0);
  later.finish();
}

TEST_F(Open, AFailedRunRemovesOnlyAnEmptyFileItMadeAndThatIsStillThere) {
  dir.add_record_file("link", {"id", "name"}, "|", "10", "", "link_%p.dat");
  qelta_tag_t two{const_cast<char *>("%p"), const_cast<char *>("2")};
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.dir());
  struct Case {
    const char *what;
    const char *name;    // the output's logical name
    const char *before;  // "empty": an empty file there, "link": a link
    bool finish;         // the run ends well
    const char *during;  // what happens to the file while the run holds it
    std::vector<std::string> left; // the files that stay, in order
  } cases[] = {
      {"made, failed", "out", "", false, "", {}},
      {"made, ended well", "out", "", true, "", {"out_2.dat"}},
      {"there before, failed", "out", "empty", false, "", {"out_2.dat"}},
      {"made through a dangling link, failed", "link", "link", false, "",
       {"link_2.dat"}},
      {"made through a dangling link, ended well", "link", "link", true, "",
       {"link_2.dat", "target.dat"}},
      {"made, records written, failed", "out", "", false, "write",
       {"out_2.dat"}},
      {"made, moved away and another put there, failed", "out", "", false,
       "move", {"moved.dat", "out_2.dat"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *f : {"out_2.dat", "link_2.dat", "target.dat", "moved.dat"})
      unlink(f);
    if (std::string(c.before) == "empty")
      dir.write("out_2.dat", "");
    if (std::string(c.before) == "link") {
      ASSERT_EQ(symlink("target.dat", "link_2.dat"), 0);
    }
    {
      rectool::run_files run;
      qelta_t *out = nullptr;
      ASSERT_EQ(run.open_output(&out, c.name, &two, 1, {4, 1}, Qelta_trunc, 9),
                0);
      ASSERT_EQ(run.truncate_outputs(9), 0);
      if (std::string(c.during) == "write") {
        EXPECT_EQ(qelta_test::write_rows(out, {{"1", "a"}}), 0);
        EXPECT_EQ(qelta_write_close(out), 0);
      }
      if (std::string(c.during) == "move") {
        ASSERT_EQ(rename("out_2.dat", "moved.dat"), 0);
        dir.write("out_2.dat", "");
      }
      if (c.finish)
        run.finish();
    }
    std::vector<std::string> left;
    for (const char *f : {"link_2.dat", "moved.dat", "out_2.dat", "target.dat"})
      if (access(f, F_OK) == 0 || std::filesystem::is_symlink(f))
        left.push_back(f);
    EXPECT_EQ(left, c.left);
  }
  std::filesystem::current_path(cwd);
}

TEST_F(Open, AnAnnouncedOutputIsCheckedAgainstTheFilesRegisteredAfterIt) {
  // A join file and the output on one file that does not exist yet: the
  // output would create what the run means to read.
  dir.add_record_file("alias", {"id"}, "|", "10", "", "out_%p.dat");
  qelta_tag_t three{const_cast<char *>("%p"), const_cast<char *>("3")};
  ASSERT_EQ(files.announce_output("out", &three, 1, 141), 0);
  EXPECT_EQ(stderr_of([&] {
              EXPECT_EQ(files.add_input("alias", &three, 1, 148), -1);
            }),
            "(148): Output qelta [out] data file [" + dir.path("out_3.dat") +
                "] is the data file [" + dir.path("out_3.dat") +
                "] of input qelta [alias]: it would be lost.\n");
  EXPECT_FALSE(dir.exists("out_3.dat"));
  // A file read that holds records, registered after the announcement.
  ASSERT_EQ(files.announce_output("same", &tag, 1, 141), 0);
  EXPECT_EQ(stderr_of([&] {
              qelta_t *in = reinterpret_cast<qelta_t *>(1);
              EXPECT_EQ(files.open_input(&in, "in", &tag, 1, {4, 1}, 172), -1);
              EXPECT_EQ(in, nullptr);
            }),
            "(172): Output qelta [same] data file [" + dir.path("./in_1.dat") +
                "] is the data file [" + dir.path("in_1.dat") +
                "] of input qelta [in]: it would be lost.\n");
  EXPECT_EQ(dir.read("in_1.dat"), input);
}

} // namespace
