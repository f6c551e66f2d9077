// Tests of the recovery log: the records written, the read-back and its
// checks, and the rule that decides what a restart skips.
#include "recovery_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "log_record.h"
#include "testutil.h"

namespace {

using jobs_test::file_exists;
using jobs_test::read_file;
using jobs_test::TempDir;
using jobs_test::write_file;

// The record without its time field, which is checked apart.
std::string untimed(const std::string &line) {
  return line.substr(line.find('|'));
}

TEST(WriteLogRecord, FormatsStartAndEndRecords) {
  TempDir dir;
  const std::string log = dir / "log";
  const int fd = open_log_file(log.c_str());
  ASSERT_GE(fd, 3);
  const int zero = 0, one = 1, fifteen = 15, code = 42;
  const long before = time(nullptr);
  EXPECT_EQ(
      write_log_record(fd, "job", "step", "07", 123, 'S', nullptr, nullptr), 0);
  EXPECT_EQ(write_log_record(fd, "job", "step", "07", 123, 'E', &zero, nullptr),
            0);
  EXPECT_EQ(
      write_log_record(fd, "job", "step", nullptr, 9, 'E', &one, &fifteen), 0);
  EXPECT_EQ(write_log_record(fd, nullptr, "step", "p", 9, 'E', &code, nullptr),
            0);
  close(fd);
  std::vector<std::string> lines;
  const std::string text = read_file(log);
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos;
       at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(untimed(lines[0]), "|job|step|07|123|S||");
  EXPECT_EQ(untimed(lines[1]), "|job|step|07|123|E|0|");
  EXPECT_EQ(untimed(lines[2]), "|job|step||9|E|1|15");
  EXPECT_EQ(untimed(lines[3]), "||step|p|9|E|42|");
  const long stamp = std::stol(lines[0]);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, before + 60);
}

TEST(OpenLogFile, AppendsToAnExistingLogAndCreatesAMissingOne) {
  TempDir dir;
  const std::string log = dir / "log";
  write_file(log, "earlier line\n");
  int fd = open_log_file(log.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write_log_record(fd, "j", "s", nullptr, 1, 'S', nullptr, nullptr),
            0);
  close(fd);
  EXPECT_EQ(read_file(log).rfind("earlier line\n", 0), 0u);

  const mode_t old_mask = umask(0);
  const std::string fresh = dir / "fresh";
  fd = open_log_file(fresh.c_str());
  umask(old_mask);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_EQ(st.st_size, 0);

  EXPECT_EQ(open_log_file(nullptr), 2);
}

TEST(OpenLogFile, ReportsALogThatCannotBeOpened) {
  int fd = 0;
  const std::string err =
      stderr_of([&] { fd = open_log_file("/nonexistent/dir/log"); });
  EXPECT_EQ(fd, -1);
  EXPECT_NE(err.find(" (56): Cannot open log file [/nonexistent/dir/log]\n   "
                     "+ ** UNIX ERROR "),
            std::string::npos)
      << err;
}

struct Locked {
  log_lock_t result = Log_lock_refused;
  std::string err;
};

Locked lock(recovery_log_file &log) {
  Locked out;
  out.err = masked(stderr_of([&] { out.result = log.lock(); }));
  return out;
}

// Frees a table that read_back gave (load_completed's are left to the
// leak checker's list).
void free_table(completed_t *table, unsigned long cnt) {
  for (unsigned long i = 0; i < cnt; ++i)
    std::free(table[i].step_name);
  std::free(table);
}

// The lock is the runner's for as long as any holder of its descriptor
// lives, and that descriptor, the one left open across exec, is read-only;
// the records go through another, which no step process inherits.
TEST(RecoveryLogFile, LocksTheLogForTheStepProcessesAndAppendsApart) {
  TempDir dir;
  const std::string name = dir / "log";
  auto log = std::make_unique<recovery_log_file>(name.c_str());
  const mode_t old_mask = umask(0);
  Locked got = lock(*log);
  umask(old_mask);
  ASSERT_EQ(got.result, Log_locked) << got.err;
  const int lock_fd = log->lock_fd();
  EXPECT_GT(lock_fd, 2);
  EXPECT_EQ(fcntl(lock_fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(lock_fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_EQ(st.st_size, 0);
  const int fd = log->open_appends();
  ASSERT_GT(fd, 2);
  EXPECT_NE(fd, lock_fd);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_APPEND | O_SYNC),
            O_WRONLY | O_APPEND | O_SYNC);

  // Another open of the log cannot take the lock, and neither can a second
  // runner, which leaves the log as it was.
  const int other = open(name.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
  ASSERT_EQ(log->append("1|job|s||1|S||\n", 15), 0);
  recovery_log_file second(name.c_str());
  const Locked refused = lock(second);
  EXPECT_EQ(refused.result, Log_lock_refused);
  EXPECT_EQ(second.lock_fd(), -1);
  EXPECT_EQ(refused.err,
            "(60): Recovery log [" + name +
                "] is locked: processes of an earlier run of this job are "
                "still running, or another runner uses the log.\n");
  EXPECT_EQ(read_file(name), "1|job|s||1|S||\n");

  // A duplicate held elsewhere (a step process) keeps it after the first
  // holder is gone.
  const int inherited = dup(lock_fd);
  log.reset();
  recovery_log_file third(name.c_str());
  EXPECT_EQ(lock(third).result, Log_lock_refused);
  close(inherited);
  recovery_log_file fourth(name.c_str());
  got = lock(fourth);
  EXPECT_EQ(got.result, Log_locked) << got.err;
  close(other);
}

TEST(RecoveryLogFile, WithoutANameRecordsGoToStandardError) {
  recovery_log_file log(nullptr);
  EXPECT_EQ(log.lock(), Log_locked);
  EXPECT_EQ(log.lock_fd(), -1);
  completed_t *table = nullptr;
  unsigned long cnt = 7;
  EXPECT_EQ(log.read_back(&table, &cnt, "job"), 0);
  EXPECT_EQ(cnt, 0u);
  EXPECT_EQ(log.open_appends(), 2);
}

// A log that exists but cannot be opened is reported as the read-back
// reports it; one that cannot be created as the appends report it.
TEST(RecoveryLogFile, ReportsALogItCannotOpenOrCreate) {
  TempDir dir;
  write_file(dir / "file", "");
  const std::string under_file = dir / "file/log";
  recovery_log_file unreadable(under_file.c_str());
  Locked got = lock(unreadable);
  EXPECT_EQ(got.result, Log_lock_unreadable);
  EXPECT_EQ(got.err,
            unix_report(90,
                        ("Failed to open file [" + under_file + "].").c_str(),
                        ENOTDIR));
  const std::string missing_dir = dir / "missing/log";
  recovery_log_file uncreatable(missing_dir.c_str());
  got = lock(uncreatable);
  EXPECT_EQ(got.result, Log_lock_refused);
  EXPECT_EQ(got.err,
            unix_report(56,
                        ("Cannot open log file [" + missing_dir + "]").c_str(),
                        ENOENT));
}

struct Loaded {
  int rc = 0;
  std::string err;
  std::vector<std::string> recs; // "step/partition/exit"
  std::string after;             // the log once read
};

// The log at path read back as the runner reads it: locked, then read.
Loaded read_back_locked(const std::string &path, const char *job = "job") {
  Loaded out;
  recovery_log_file log(path.c_str());
  completed_t *table = nullptr;
  unsigned long cnt = 0;
  out.err = stderr_of([&] {
    out.rc = log.lock() == Log_locked ? log.read_back(&table, &cnt, job) : -2;
  });
  for (unsigned long i = 0; i < cnt; ++i)
    out.recs.push_back(std::string(table[i].step_name) + "/" +
                       (table[i].slice_text ? table[i].slice_text : "NULL") +
                       "/" + std::to_string(table[i].exit_code));
  free_table(table, cnt);
  out.after = read_file(path);
  return out;
}

// log_text as a log read back, the log's name in the messages as LOG.
Loaded load(const std::string &log_text, const char *job = "job") {
  TempDir dir;
  const std::string log = dir / "log";
  write_file(log, log_text);
  Loaded out = read_back_locked(log, job);
  for (std::size_t at; (at = out.err.find(log)) != std::string::npos;)
    out.err.replace(at, log.size(), "LOG");
  return out;
}

TEST(LogReadBack, KeepsThisJobsEndRecordsSorted) {
  const Loaded got = load("1|job|sort|b|10|S||\n"
                          "1|job|sort|b|10|E|0|\n"
                          "1|job|sort|a|11|E|3|\n"
                          "1|job|load||12|E|0|\n"
                          "1|Job|sort|c|13|E|0|\n"
                          "1|other|sort|d|14|E|zz|\n"
                          "1|job|sort|e|15|E|0|\n");
  ASSERT_EQ(got.rc, 0) << got.err;
  EXPECT_EQ(got.recs, (std::vector<std::string>{"load/NULL/0", "sort/a/3",
                                                "sort/b/0", "sort/e/0"}));
}

// A process ended by a signal, or one that never reached its program,
// failed whatever its exit field says: its record is never kept.
TEST(LogReadBack, DropsRecordsWithASignalField) {
  const Loaded got = load("1|job|sort|a|10|E|1|15\n"
                          "1|job|sort|b|11|E|1|noexec\n"
                          "1|job|sort|c|12|E|1|\n");
  ASSERT_EQ(got.rc, 0) << got.err;
  EXPECT_EQ(got.recs, std::vector<std::string>{"sort/c/1"});
}

TEST(LoadCompleted, AMissingLogOrNoLogNameGivesNothing) {
  completed_t *table = nullptr;
  unsigned long cnt = 7;
  EXPECT_EQ(load_completed(&table, &cnt, "/nonexistent-log-file", "job"), 0);
  EXPECT_EQ(cnt, 0u);
  cnt = 7;
  EXPECT_EQ(load_completed(&table, &cnt, nullptr, "job"), 0);
  EXPECT_EQ(cnt, 0u);
}

struct DamagedLog {
  std::string text;
  std::string message;
};

class LogReadBackRefuses : public testing::TestWithParam<DamagedLog> {};

TEST_P(LogReadBackRefuses, WithTheLineNumber) {
  const Loaded got = load(GetParam().text);
  EXPECT_EQ(got.rc, -1);
  EXPECT_EQ(got.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LogReadBackRefuses,
    testing::Values(
        DamagedLog{"1|job|s||1|S||\n" + std::string(1, '\0') + "x\n",
                   "(99): File [LOG] has zero length record, 2.\n"},
        DamagedLog{"1|job|s|" + std::string(600, 'p') + "|1|S||\n",
                   "(109): File [LOG] has record, 1, that is too long.\n"},
        DamagedLog{"\n", "(134): File [LOG] has record, 1, with incorrect "
                         "number of fields.\n"},
        DamagedLog{"1|job|s||1|E|0\n", "(134): File [LOG] has record, 1, "
                                       "with incorrect number of fields.\n"},
        DamagedLog{"1|other|s||1|X||\n", "(154): File [LOG] has record, 1, "
                                         "with action code not S or E.\n"},
        DamagedLog{"1|job|s||1|SS||\n", "(154): File [LOG] has record, 1, "
                                        "with action code not S or E.\n"},
        DamagedLog{"1|job|s||1|E|256|\n",
                   "(173): File [LOG] has record, 1, with exit code not "
                   "between 0 and 255.\n"},
        DamagedLog{"1|job|s||1|E||\n", "(173): File [LOG] has record, 1, "
                                       "with exit code not between 0 and "
                                       "255.\n"},
        DamagedLog{"1|job|s||1|E|1x|\n",
                   "(173): File [LOG] has record, 1, with exit code not "
                   "between 0 and 255.\n"},
        // Read with the carriage return in its signal field, an end
        // record would never count, and every partition would run again.
        DamagedLog{"1|job|s||1|S||\n1|job|s||1|E|0|\r\n",
                   "(116): File [LOG] has record, 2, that ends with a "
                   "carriage return; lines must end with a newline alone.\n"},
        DamagedLog{"1|other|s||1|S||\r\n",
                   "(116): File [LOG] has record, 1, that ends with a "
                   "carriage return; lines must end with a newline alone.\n"},
        DamagedLog{std::string("1|job|s||1|S||\n1|j\0b|s||1|E|0|\n", 32),
                   "(122): File [LOG] has record, 2, with a NUL byte in "
                   "it.\n"},
        DamagedLog{"1|job|s||1|S||\n1|job|" + std::string(600, 's') + "\n",
                   "(109): File [LOG] has record, 2, that is too long.\n"}));

// A last line without its newline that a write of records that did not
// finish can have left (the start of a record, NUL bytes) is cut off the
// log, which is read without it. Any other such line is not a log's: the
// file is refused and left as it is.
TEST(LogReadBack, CutsOffATornLastRecordAndNothingElse) {
  const std::string whole = "1|job|s|a|1|E|0|\n";
  const std::string cut_tail =
      " without a newline, left by a write that did not finish: they are cut "
      "off, and its partition runs again.\n";
  const std::string nul_tail =
      " NUL bytes without a newline, left by a write that did not finish: "
      "they are cut off.\n";
  const std::string not_a_log =
      "(113): File [LOG] is not a recovery log: its last line, 2, has no "
      "newline and is not the start of a record. It is left as it is.\n";
  struct Torn {
    std::string tail;
    std::string message; // empty: refused as not a log
  } const cases[] = {
      {"1|job|s|b|2|E|0|", "(112): File [LOG] ends with record 2 cut short, "
                           "16 bytes" + cut_tail},
      {"1|job|s|b|2|E", "(112): File [LOG] ends with record 2 cut short, 13 "
                        "bytes" + cut_tail},
      {"1|job|s|b|2|S||", "(112): File [LOG] ends with record 2 cut short, "
                          "15 bytes" + cut_tail},
      {"1|job|s|b|2|E|1|noe", "(112): File [LOG] ends with record 2 cut "
                              "short, 19 bytes" + cut_tail},
      // Cut before its partition: it may be a's, which ended well.
      {"17", "(112): File [LOG] ends with record 2 cut short, 2 bytes without "
             "a newline, left by a write that did not finish: they are cut "
             "off, and its partition runs again unless it ended well "
             "before.\n"},
      // What a file system can leave after a crash: NUL bytes, alone or
      // after the start of a record, longer than any record.
      {std::string(300, '\0'), "(114): File [LOG] ends with 300" + nul_tail},
      {std::string(4096, '\0'), "(114): File [LOG] ends with 4096" + nul_tail},
      {"1|job|s|b" + std::string(4000, '\0'),
       "(112): File [LOG] ends with record 2 cut short, 4009 bytes" +
           cut_tail},
      {"important data", ""},
      {std::string(700, 'p'), ""},
      {"1|job|s|b|2|E|0|\r", ""},
      {"1|job|s|b|2|E|0|1|", ""}, // a ninth field
      {"1|job|s|b|2|S|0", ""},    // a start record has no exit code
      {"1|job|s|b|2|E||", ""},    // an end record has one
      {"1|job|s|b|2|X", ""},
      {"1|job|s|b|2|E|0|sig", ""},
      {"1|" + std::string(51, 'j') + "|", ""},
      {"1|job|s|b|x", ""},
      {std::string(10, '\0') + "1", ""},
  };
  for (const Torn &c : cases) {
    SCOPED_TRACE(c.tail.substr(0, 40));
    const Loaded got = load(whole + c.tail);
    if (c.message.empty()) {
      EXPECT_EQ(got.rc, -1);
      EXPECT_EQ(got.err, not_a_log);
      EXPECT_EQ(got.after, whole + c.tail);
    } else {
      EXPECT_EQ(got.rc, 0) << got.err;
      EXPECT_EQ(got.err, c.message);
      EXPECT_EQ(got.after, whole);
      EXPECT_EQ(got.recs, std::vector<std::string>{"s/a/0"});
    }
  }
  // A file of one line: the same rule, and a cut empties it.
  const Loaded only = load("1|job|s|b|2|E|0|");
  EXPECT_EQ(only.rc, 0) << only.err;
  EXPECT_EQ(only.after, "");
  EXPECT_TRUE(only.recs.empty());
  // A one-line file of other text, a number among them, is no log's.
  for (const char *text : {"important data", "2024"}) {
    const Loaded notes = load(text);
    EXPECT_EQ(notes.rc, -1);
    EXPECT_EQ(notes.after, text);
    EXPECT_NE(notes.err.find("(113): File [LOG] is not a recovery log: its "
                             "last line, 1,"),
              std::string::npos)
        << notes.err;
  }
  // Only the end of the log can be a write that did not finish.
  const Loaded inner = load("1|job|s|" + std::string(600, 'p') + "\n" + whole);
  EXPECT_EQ(inner.rc, -1);
  EXPECT_EQ(inner.after, "1|job|s|" + std::string(600, 'p') + "\n" + whole);
}

// The report of a torn record says whether its partition runs again: not
// when an earlier end record of this job shows that it ended well, as its
// step counts success; it cannot say when the record was cut before the
// end of its partition and some partition that its start fits ended well.
TEST(RecoveryLogFile, SaysWhetherATornRecordsPartitionRunsAgain) {
  const std::string head = "1|job|s|a|1|E|3|\n1|job|s|b|2|E|0|\n"
                           "1|job|t|a|3|E|3|\n";
  const std::string again = ", and its partition runs again.\n";
  const std::string ended_well =
      ", and its partition, which ended well before, does not run again.\n";
  const std::string maybe =
      ", and its partition runs again unless it ended well before.\n";
  const struct {
    std::string tail;
    std::string fate;
  } cases[] = {
      {"1|job|s|b|4|E", ended_well},
      {"1|job|s|a|4|S||", ended_well}, // step s counts exit code 3
      {"1|job|t|a|4|E|0", again},      // step t does not
      {"1|job|s|c|4|S", again},
      {"1|job|s|ab|4|S", again},
      {"1|other|s|b|4|E", again},
      {"1|job|u|b|4|E", again},
      {"1|job|s|", maybe},
      {"1|job|s|a", maybe},
      {"1|jo", maybe},
      {"1|job|t|", again},
  };
  const ended_well_t counts = [](const char *step, int code) {
    return code == 0 || (code == 3 && std::strcmp(step, "s") == 0);
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tail);
    TempDir dir;
    const std::string name = dir / "log";
    write_file(name, head + c.tail);
    recovery_log_file log(name.c_str());
    completed_t *table = nullptr;
    unsigned long cnt = 0;
    int rc = -1;
    const std::string err = stderr_of(
        [&] { rc = log.read_back(&table, &cnt, "job", counts); });
    free_table(table, cnt);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "(112): File [" + name + "] ends with record 4 cut short, " +
                       std::to_string(c.tail.size()) +
                       " bytes without a newline, left by a write that did "
                       "not finish: they are cut off" + c.fate);
  }
}

// A log of many records as the runner writes them, through the writer:
// start and end records of several jobs, steps and partitions, with texts
// from empty to the longest a record holds, appended in batches of one
// and two records.
class LogAtEveryOffset : public testing::Test {
protected:
  struct Planned {
    std::string job, step, partition;
    char action;
    std::string exit, signal;
    int pid = 0;
  };

  void SetUp() override {
    const std::string longest(log_text_max, 'L');
    const std::string steps[] = {"s", "sort", longest};
    const std::string parts[] = {"", "a", "07", "partition 12", longest};
    const char *const exits[] = {"0", "3", "255", "1"};
    for (int i = 0; i < 16; ++i) {
      const std::string job = i % 5 == 4 ? "other" : "job";
      const std::string &step = steps[i % 3], &part = parts[i % 5];
      plan_.push_back({job, step, part, 'S', "", ""});
      plan_.push_back({job, step, part, 'E', exits[i % 4],
                       i % 7 == 6 ? "9" : i % 11 == 10 ? "noexec" : ""});
    }
    recovery_log_file log(path_.c_str());
    ASSERT_EQ(log.lock(), Log_locked);
    ASSERT_GE(log.open_appends(), 0);
    log_batch_t batch{&log, {}};
    for (std::size_t i = 0; i < plan_.size(); ++i) {
      Planned &r = plan_[i];
      r.pid = 1 + static_cast<int>(i * i * 7919);
      add_log_record(&batch, r.job.c_str(), r.step.c_str(),
                     r.partition.c_str(), r.pid, r.action, r.exit.c_str(),
                     r.signal.c_str());
      if (i % 3 != 1) {
        ASSERT_EQ(write_log_batch(&batch), 0);
      }
    }
    ASSERT_EQ(write_log_batch(&batch), 0);
    const std::vector<jobs_test::LogRec> written = jobs_test::read_log(path_);
    ASSERT_EQ(written.size(), plan_.size());
    for (std::size_t i = 0; i < plan_.size(); ++i) {
      const jobs_test::LogRec &w = written[i];
      const Planned &r = plan_[i];
      EXPECT_EQ(std::tie(w.job, w.step, w.partition, w.exit, w.signal),
                std::tie(r.job, r.step, r.partition, r.exit, r.signal));
      EXPECT_EQ(w.action, std::string(1, r.action));
      EXPECT_EQ(w.pid, std::to_string(r.pid));
    }
    text_ = read_file(path_);
    for (std::size_t at = 0; (at = text_.find('\n', at)) != text_.npos;)
      line_end_.push_back(++at);
    ASSERT_EQ(line_end_.size(), plan_.size());
  }

  // The entries that a read-back keeps of the first n records, sorted.
  std::vector<std::string> kept(std::size_t n) const {
    std::vector<std::string> recs;
    for (std::size_t i = 0; i < n; ++i)
      if (counted(plan_[i]))
        recs.push_back(plan_[i].step + "/" +
                       (plan_[i].partition.empty() ? "NULL"
                                                   : plan_[i].partition) +
                       "/" + plan_[i].exit);
    std::sort(recs.begin(), recs.end());
    return recs;
  }
  static bool counted(const Planned &r) {
    return r.action == 'E' && r.job == "job" && r.signal.empty();
  }

  // How the report of torn, the start of a record after the first n,
  // ends: its partition does not run again when an end record before it
  // of a partition whose fields it begins with ended well; when it stops
  // before the end of its partition field, it cannot say.
  std::string fate(const std::string &torn, std::size_t n) const {
    const std::size_t bar = torn.find('|');
    const std::string rest = bar == torn.npos ? "" : torn.substr(bar + 1);
    for (std::size_t i = 0; i < n; ++i) {
      const Planned &r = plan_[i];
      if (!counted(r) || r.exit != "0")
        continue;
      const std::string names = r.job + "|" + r.step + "|" + r.partition + "|";
      if (rest.starts_with(names))
        return ", and its partition, which ended well before, does not run "
               "again.\n";
      if (names.starts_with(rest))
        return ", and its partition runs again unless it ended well "
               "before.\n";
    }
    return ", and its partition runs again.\n";
  }

  // What the bytes of a log say, line by line by the rules of a read-back,
  // without its last line when that has no newline: the first line that
  // is no record (0: none), or the entries a read-back keeps, sorted.
  static std::pair<unsigned long, std::vector<std::string>>
  read_as_written(const std::string &bytes) {
    std::vector<std::string> recs;
    unsigned long line_no = 0;
    for (std::size_t at = 0, nl; (nl = bytes.find('\n', at)) != bytes.npos;
         at = nl + 1) {
      ++line_no;
      std::string line = bytes.substr(at, nl - at);
      char *field[log_field_cnt];
      if (line.empty() || line.find('\0') != line.npos ||
          line.size() + 1 >= log_record_size || line.back() == '\r' ||
          !log_record_split(line.data(), field) ||
          (std::strcmp(field[Log_action], "S") != 0 &&
           std::strcmp(field[Log_action], "E") != 0))
        return {line_no, {}};
      if (*field[Log_action] != 'E' || std::strcmp(field[Log_job], "job") != 0)
        continue;
      char *end = nullptr;
      const long code = std::strtol(field[Log_exit], &end, 10);
      if (*field[Log_exit] == '\0' || *end != '\0' || code < 0 || code > 255)
        return {line_no, {}};
      if (*field[Log_signal] == '\0')
        recs.push_back(std::string(field[Log_step]) + "/" +
                       (*field[Log_partition] ? field[Log_partition] : "NULL") +
                       "/" + std::to_string(code));
    }
    std::sort(recs.begin(), recs.end());
    return {0, recs};
  }

  Loaded read_back_sorted() const {
    Loaded got = read_back_locked(path_);
    std::sort(got.recs.begin(), got.recs.end());
    return got;
  }

  // Nearly every cut below is flushed to disk, one per byte of the log:
  // the log lives in memory where the machine has /dev/shm.
  static std::string memory_or_tmp() {
    struct stat st;
    return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm"
                                                             : "/tmp";
  }
  qelta_test::ScopedEnv tmpdir_{"TMPDIR", memory_or_tmp()};
  qelta_test::TempDir dir_{"qelta-jobs"};
  const std::string path_ = dir_.path("log");
  std::vector<Planned> plan_;
  std::string text_;
  std::vector<std::size_t> line_end_; // the offset after each newline
};

// Wherever a write stopped, the whole records before it are read back and
// the start of the next is cut off, reported once with its number.
TEST_F(LogAtEveryOffset, ACutKeepsTheWholeRecordsAndReportsTheTornOneOnce) {
  ASSERT_EQ(read_as_written(text_).second, kept(plan_.size()));
  for (std::size_t cut = 0; cut <= text_.size() && !HasFailure(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::size_t whole =
        std::upper_bound(line_end_.begin(), line_end_.end(), cut) -
        line_end_.begin();
    const std::size_t torn_at = whole == 0 ? 0 : line_end_[whole - 1];
    const std::string torn = text_.substr(torn_at, cut - torn_at);
    write_file(path_, text_.substr(0, cut));
    const Loaded got = read_back_sorted();
    if (whole == 0 && !torn.empty() && torn.find('|') == torn.npos) {
      // A first line that is a number alone is some other text.
      EXPECT_EQ(got.rc, -1);
      EXPECT_EQ(got.err, "(113): File [" + path_ +
                             "] is not a recovery log: its last line, 1, has "
                             "no newline and is not the start of a record. "
                             "It is left as it is.\n");
      EXPECT_EQ(got.after, torn);
      continue;
    }
    EXPECT_EQ(got.rc, 0) << got.err;
    EXPECT_EQ(got.recs, kept(whole));
    EXPECT_EQ(got.after, text_.substr(0, torn_at));
    if (torn.empty()) {
      EXPECT_EQ(got.err, "");
      continue;
    }
    EXPECT_EQ(got.err, "(112): File [" + path_ + "] ends with record " +
                           std::to_string(whole + 1) + " cut short, " +
                           std::to_string(torn.size()) +
                           " bytes without a newline, left by a write that "
                           "did not finish: they are cut off" +
                           fate(torn, whole));
    const Loaded again = read_back_sorted();
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.recs, got.recs);
  }
}

// The format has no checksum: a byte changed in a record can leave
// another record, which is read as its bytes say. Every other change is
// reported with the line it damaged, and the log is left as it is. Each
// byte is changed once, by turns to a byte one bit apart, a newline, a
// "|" and a NUL.
TEST_F(LogAtEveryOffset, AChangedByteIsReportedOrReadAsItsBytesSay) {
  const std::string last = std::to_string(plan_.size());
  for (std::size_t at = 0; at < text_.size() && !HasFailure(); ++at) {
    const char changes[] = {static_cast<char>(text_[at] ^ (1 << at / 4 % 8)),
                            '\n', '|', '\0'};
    std::string bytes = text_;
    bytes[at] = changes[at % 4];
    if (bytes == text_)
      continue;
    SCOPED_TRACE("byte " + std::to_string(at) + " changed to " +
                 std::to_string(static_cast<unsigned char>(bytes[at])));
    const auto [damaged, recs] = read_as_written(bytes);
    write_file(path_, bytes);
    const Loaded got = read_back_sorted();
    if (damaged != 0) {
      const std::string line = "record, " + std::to_string(damaged);
      EXPECT_EQ(got.rc, -1);
      EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1)
          << got.err;
      EXPECT_TRUE(got.err.find(line + ",") != std::string::npos ||
                  got.err.find(line + ".\n") != std::string::npos)
          << got.err;
      EXPECT_EQ(got.after, bytes);
    } else if (bytes.back() != '\n' && got.rc < 0) {
      // The last newline changed: the last line is no log's, unless it is
      // the start of a record, which is cut off.
      EXPECT_EQ(got.err.find("(113): File [" + path_ +
                             "] is not a recovery log: its last line, " +
                             last + ","),
                0u)
          << got.err;
      EXPECT_EQ(got.after, bytes);
    } else if (bytes.back() != '\n') {
      EXPECT_EQ(got.err.find("(112): File [" + path_ + "] ends with record " +
                             last + " cut short"),
                0u)
          << got.err;
      EXPECT_EQ(got.recs, recs);
      EXPECT_EQ(got.after, text_.substr(0, line_end_[plan_.size() - 2]));
    } else {
      EXPECT_EQ(got.rc, 0) << got.err;
      EXPECT_EQ(got.err, "");
      EXPECT_EQ(got.recs, recs);
      EXPECT_EQ(got.after, bytes);
    }
  }
}

struct ReadBack {
  int rc = 0;
  std::string err;
  unsigned long cnt = 0;
};

ReadBack read_back(recovery_log_file &log) {
  ReadBack out;
  completed_t *table = nullptr;
  out.err = stderr_of(
      [&] { out.rc = log.read_back(&table, &out.cnt, "job"); });
  free_table(table, out.cnt);
  return out;
}

// The log is read back, and a torn end cut off, as the lock holds it, and
// records go to that file only: when another file has taken its name, that
// one is neither read, nor cut, nor written.
TEST(RecoveryLogFile, ReadsCutsAndAppendsToTheLockedFileNotTheName) {
  TempDir dir;
  const std::string name = dir / "log";
  const std::string locked = dir / "locked";
  const std::string torn = "1|job|s|a|1|E|0|\n1|job|s|b|2|E";
  const std::string changed =
      "(119): File [" + name +
      "] changed while it was read back (another file took its name, or it "
      "grew): nothing is cut off it.\n";
  write_file(name, torn);
  auto log = std::make_unique<recovery_log_file>(name.c_str());
  ASSERT_EQ(log->lock(), Log_locked);
  ASSERT_EQ(rename(name.c_str(), locked.c_str()), 0);
  write_file(name, "1|job|s|c|3|E|0|\nother");
  ReadBack got = read_back(*log);
  EXPECT_EQ(got.rc, -1);
  EXPECT_EQ(got.err, changed);
  EXPECT_EQ(read_file(locked), torn);
  EXPECT_EQ(read_file(name), "1|job|s|c|3|E|0|\nother");

  // With its name back, the locked file is cut; the writer that cut it is
  // the one the records then go through, wherever the name leads.
  ASSERT_EQ(rename(locked.c_str(), name.c_str()), 0);
  got = read_back(*log);
  EXPECT_EQ(got.rc, 0) << got.err;
  EXPECT_EQ(got.cnt, 1u);
  EXPECT_EQ(read_file(name), "1|job|s|a|1|E|0|\n");
  ASSERT_EQ(rename(name.c_str(), locked.c_str()), 0);
  write_file(name, "");
  ASSERT_GE(log->open_appends(), 0);
  ASSERT_EQ(log->append("1|job|s|b|4|S||\n", 16), 0);
  EXPECT_EQ(read_file(locked), "1|job|s|a|1|E|0|\n1|job|s|b|4|S||\n");
  EXPECT_EQ(read_file(name), "");
  log.reset();
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(rename(locked.c_str(), name.c_str()), 0);

  // Nor is a locked log appended to once another file has its name, or
  // none has: nothing is made under it.
  const std::string refused =
      "(124): File [" + name +
      "] is no longer the recovery log that was locked and read back "
      "(another file took its name): no record is written to it.\n";
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    recovery_log_file moved(name.c_str());
    ASSERT_EQ(moved.lock(), Log_locked);
    ASSERT_EQ(rename(name.c_str(), locked.c_str()), 0);
    if (replaced)
      write_file(name, "");
    int fd = 0;
    const std::string err = stderr_of([&] { fd = moved.open_appends(); });
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(err, refused);
    EXPECT_EQ(file_exists(name), replaced);
    if (replaced) {
      EXPECT_EQ(read_file(name), "");
    }
    ASSERT_EQ(rename(locked.c_str(), name.c_str()), 0);
  }

  // A locked file that lost its name is not cut.
  write_file(name, torn);
  recovery_log_file unnamed(name.c_str());
  ASSERT_EQ(unnamed.lock(), Log_locked);
  ASSERT_EQ(rename(name.c_str(), locked.c_str()), 0);
  got = read_back(unnamed);
  EXPECT_EQ(got.rc, -1);
  EXPECT_EQ(got.err, changed);
  EXPECT_EQ(read_file(locked), torn);
}

// A log whose name no longer leads to the file locked stops the starts;
// the records still go to the file locked, which a second link shows.
TEST(RecoveryLogFile, IsStillNamedOnlyWhileTheNameLeadsToTheFileLocked) {
  const struct Case {
    const char *name;
    const char *change; // run in the log's directory
    bool named;
  } cases[] = {
      {"untouched", ":", true},
      {"removed", "rm log", false},
      {"renamed", "mv log old", false},
      {"replaced", "mv log old && : > log", false},
      {"linked back", "rm log && ln kept log", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string name = dir / "log";
    recovery_log_file log(name.c_str());
    ASSERT_EQ(log.lock(), Log_locked);
    ASSERT_GE(log.open_appends(), 0);
    ASSERT_EQ(link(name.c_str(), (dir / "kept").c_str()), 0);
    const std::string change = "cd '" + dir.path() + "' && " + c.change;
    ASSERT_EQ(std::system(change.c_str()), 0);
    bool named = !c.named;
    std::string err = stderr_of([&] { named = log.still_named(); });
    EXPECT_EQ(named, c.named);
    EXPECT_EQ(log.lost(), !c.named);
    EXPECT_EQ(err, c.named ? ""
                           : "(260): Recovery log [" + name +
                                 "] is no longer the file that this run "
                                 "locked (it was removed or renamed, or "
                                 "another file took its name): no process "
                                 "starts any more, and the end records of "
                                 "those still running go to the file "
                                 "locked.\n");
    // Said once.
    err = stderr_of([&] { named = log.still_named(); });
    EXPECT_EQ(named, c.named);
    EXPECT_EQ(err, "");
    ASSERT_EQ(log.append("1|job|s||1|E|0|\n", 16), 0);
    EXPECT_EQ(read_file(dir / "kept"), "1|job|s||1|E|0|\n");
  }
  recovery_log_file unnamed(nullptr);
  EXPECT_TRUE(unnamed.still_named());
}

// A run that cannot make its log leaves none behind, or every later run
// would find a file that it cannot use. Here the writer cannot be opened:
// the process may hold one descriptor more than it does.
TEST(RecoveryLogFile, ALockThatCannotMakeTheLogLeavesNone) {
  TempDir dir;
  const std::string name = dir / "log";
  recovery_log_file log(name.c_str());
  bool made = true;
  const std::string err = masked(stderr_of([&] {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = dup(2);
    ASSERT_GE(lowest, 0);
    close(lowest);
    const struct rlimit one_more = {static_cast<rlim_t>(lowest) + 1,
                                    saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one_more), 0);
    // As the runner goes on: the appends after the lock.
    made = log.lock() == Log_locked && log.open_appends() >= 0;
    setrlimit(RLIMIT_NOFILE, &saved);
  }));
  EXPECT_FALSE(made);
  EXPECT_EQ(err,
            unix_report(56, ("Cannot open log file [" + name + "]").c_str(),
                        EMFILE));
  EXPECT_FALSE(file_exists(name));
}

TEST(LoadCompleted, ReportsALogThatCannotBeRead) {
  TempDir dir;
  completed_t *table = nullptr;
  unsigned long cnt = 0;
  int rc = 0;
  // A directory opens but cannot be read as a file.
  const std::string err = stderr_of(
      [&] { rc = load_completed(&table, &cnt, dir.path().c_str(), "job"); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("(208): fgets() failed"), std::string::npos) << err;
}

// Whether a restart skips a partition, for the end records of the log.
struct Restart {
  const char *name;
  std::vector<completed_t> table; // sorted with completed_cmp
  const char *partition;
  std::vector<int> successful; // besides 0
  int skipped;
};

class CompletedStatus : public testing::TestWithParam<Restart> {};

TEST_P(CompletedStatus, DecidesTheSkip) {
  const Restart &r = GetParam();
  unsigned char successful[256] = {1};
  for (int code : r.successful)
    successful[code] = 1;
  int flag = -1;
  ASSERT_EQ(completed_status(&flag, r.table.data(), r.table.size(), r.partition,
                             "sort", successful),
            0);
  EXPECT_EQ(flag, r.skipped) << r.name;
}

char *s(const char *text) { return const_cast<char *>(text); }

INSTANTIATE_TEST_SUITE_P(
    Rule, CompletedStatus,
    testing::Values(
        Restart{"a later failure does not undo a success",
                {{s("sort"), s("p"), 3}, {s("sort"), s("p"), 0}},
                "p",
                {},
                1},
        Restart{"exit 3 alone fails", {{s("sort"), s("p"), 3}}, "p", {}, 0},
        Restart{"exit 3 listed as successful",
                {{s("sort"), s("p"), 3}},
                "p",
                {3},
                1},
        Restart{"another partition", {{s("sort"), s("q"), 0}}, "p", {}, 0},
        Restart{"another step", {{s("load"), s("p"), 0}}, "p", {}, 0},
        Restart{"no partition matches an empty field",
                {{s("sort"), nullptr, 0}},
                nullptr,
                {},
                1},
        Restart{"an empty partition text matches an empty field",
                {{s("sort"), nullptr, 0}},
                "",
                {},
                1},
        Restart{"an empty field is not partition p",
                {{s("sort"), nullptr, 0}},
                "p",
                {},
                0}));

TEST(CompletedStatus, RefusesAnExitCodeOutOfRange) {
  const completed_t table[] = {{s("sort"), s("p"), 300}};
  const unsigned char successful[256] = {1};
  int flag = 0, rc = 0;
  const std::string err = stderr_of(
      [&] { rc = completed_status(&flag, table, 1, "p", "sort", successful); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(65): Encountered exit code [300] not between 0 and 255.\n");
}

} // namespace
