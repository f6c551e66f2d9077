// Helpers of the sort tool's unit tests: standard error captured around a
// call, and a temporary directory for control files and record files that
// is CFGPATH while it lives.
#pragma once

#include "util/test_support.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace recsort_test {

class TempDir {
public:
  TempDir() {
    std::string tmpl =
        std::filesystem::temp_directory_path() / "recsort.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
      ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
    if (const char *old = std::getenv("CFGPATH"))
      old_cfgpath_ = old;
    setenv("CFGPATH", dir_.c_str(), 1);
  }
  ~TempDir() {
    if (old_cfgpath_.empty())
      unsetenv("CFGPATH");
    else
      setenv("CFGPATH", old_cfgpath_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string path(std::string_view name) const {
    return dir_ + "/" + std::string(name);
  }
  // Writes name in the directory and returns its path.
  std::string write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }

private:
  std::string dir_;
  std::string old_cfgpath_;
};

} // namespace recsort_test
