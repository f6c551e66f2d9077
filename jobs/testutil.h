// Helpers for the job runner's tests: a temporary directory removed at the
// end, whole-file reads and writes, standard error capture, and reading a
// recovery log back as records.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_record.h"
#include "util/test_support.h"

namespace jobs_test {

class TempDir {
public:
  TempDir() {
    char templ[] = "/tmp/qelta-jobs.XXXXXX";
    const char *made = mkdtemp(templ);
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << path_;
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  std::string operator/(const std::string &name) const {
    return path_ + "/" + name;
  }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

inline void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool file_exists(const std::string &path) {
  return std::ifstream(path).good();
}

// One recovery-log record, split into its eight fields.
struct LogRec {
  std::string time, job, step, partition, pid, action, exit, signal;
};

inline std::vector<LogRec> read_log(const std::string &path) {
  std::vector<LogRec> recs;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    char *field[log_field_cnt];
    if (!log_record_split(buf.data(), field)) {
      ADD_FAILURE() << "bad log line: " << line;
      continue;
    }
    recs.push_back({field[0], field[1], field[2], field[3], field[4], field[5],
                    field[6], field[7]});
  }
  return recs;
}

// The records of one action, in log order, as "partition:exit:signal".
inline std::vector<std::string> log_ends(const std::vector<LogRec> &recs) {
  std::vector<std::string> ends;
  for (const LogRec &r : recs)
    if (r.action == "E")
      ends.push_back(r.partition + ":" + r.exit + ":" + r.signal);
  return ends;
}

inline std::vector<std::string> log_starts(const std::vector<LogRec> &recs) {
  std::vector<std::string> starts;
  for (const LogRec &r : recs)
    if (r.action == "S")
      starts.push_back(r.partition);
  return starts;
}

} // namespace jobs_test
