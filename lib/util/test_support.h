// Helpers for the unit tests of every module: standard error captured
// around a call, the time text masked as the end-to-end harness masks it,
// the two lines of a system-call report, a temporary directory, an
// environment variable set for one scope, a writable argument vector, and
// a run on a small stack.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

// Runs f with standard error captured and returns what it wrote.
template <typename F> std::string stderr_of(F f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Replaces every time text by "MM/DD/YY hh:mm:ss".
inline std::string masked(const std::string &s) {
  static const std::regex time_re(
      "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(s, time_re, "MM/DD/YY hh:mm:ss");
}

// The report of a failed call at line with errno err, time text masked.
inline std::string unix_report(int line, const char *call, int err) {
  return "MM/DD/YY hh:mm:ss (" + std::to_string(line) + "): " + call +
         "\n   + ** UNIX ERROR " + std::to_string(err) + " **, " +
         std::strerror(err) + "\n";
}

namespace qelta_test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes, even where a test took its permissions away.
class TempDir {
public:
  explicit TempDir(std::string_view prefix = "qelta") {
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/" + std::string(prefix) + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
      ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
    dir_ = buf.data();
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec)
        break;
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all,
                        fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &dir() const { return dir_; }
  std::string path(std::string_view name) const {
    return dir_ + "/" + std::string(name);
  }
  // Writes bytes to name in the directory (making the directories on its
  // way) and returns its path.
  std::string write(std::string_view name, std::string_view bytes) const {
    const std::string p = path(name);
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(p).parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
      ADD_FAILURE() << "cannot write " << p;
    return p;
  }
  // The bytes of name in the directory (empty when it cannot be read).
  std::string read(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

private:
  std::string dir_;
};

// Sets an environment variable for one scope (or only keeps its value, for
// a test that sets it itself) and restores it, or its absence, afterwards.
class ScopedEnv {
public:
  explicit ScopedEnv(const char *name) : name_(name) {
    if (const char *old = std::getenv(name))
      old_ = old;
  }
  ScopedEnv(const char *name, const std::string &value) : ScopedEnv(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary directory that is CFGPATH while it lives: qelta.cfg and the
// files it names are written into it.
class CfgPathDir : public TempDir {
public:
  explicit CfgPathDir(std::string_view prefix = "qelta")
      : TempDir(prefix), cfgpath_("CFGPATH", dir()) {}

private:
  ScopedEnv cfgpath_;
};

// A command line for a get_args: writable copies of the arguments (the
// parsers split tag texts in place and keep pointers into them), ended by
// NULL, valid as long as the object.
class Argv {
public:
  explicit Argv(std::vector<std::string> args) : text_(std::move(args)) {
    for (std::string &a : text_)
      ptr_.push_back(a.data());
    ptr_.push_back(nullptr);
  }
  Argv(const Argv &) = delete;
  Argv &operator=(const Argv &) = delete;

  int argc() const { return static_cast<int>(ptr_.size() - 1); }
  char **argv() { return ptr_.data(); }

private:
  std::vector<std::string> text_;
  std::vector<char *> ptr_;
};

// Runs f on a thread of its own whose stack is bytes long, and waits for
// it: a recursion that deep input drives past that stack ends the test
// with a signal instead of passing unseen on the main thread's large stack.
template <typename F> void on_small_stack(std::size_t bytes, F f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  void *(*run)(void *) = [](void *arg) -> void * {
    (*static_cast<F *>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

} // namespace qelta_test
