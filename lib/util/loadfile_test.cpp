// Tests of script loading (files and standard input, comment lines) and
// text file loading into a table of lines.
#include "util/loadfile.h"
#include "util/test_support.h"

#include "util/msg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class LoadTest : public testing::Test {
protected:
  std::string write(const std::string &name, const std::string &text) {
    return tmp.write(name, text);
  }
  qelta_test::TempDir tmp{"loadfile_test"};
  const std::string dir = tmp.dir();
};

// Loads a script; the text (NULs kept) or "FAILED", and what was reported.
struct Script {
  std::string text;
  std::string err;
};
// Loads fname through load_script_file and returns its text, or "FAILED", together with the masked
// report text. On failure it also checks that the loader cleared both outputs.
Script load(const std::string &fname, char comment) {
  Script out;
  // Starts as a non-null pointer and len as 99, so the failure checks prove that load_script_file
  // itself sets them to nullptr and 0 rather than leaving them alone.
  char *script = reinterpret_cast<char *>(1);
  size_t len = 99;
  int rc = 0;
  // The masked report is compared below with fixed text in which "MM/DD/YY hh:mm:ss" stands in
  // place of the time.
  out.err = masked(stderr_of(
      [&] { rc = load_script_file(&script, &len, fname.c_str(), comment); }));
  // Any nonzero rc must be exactly -1 with both outputs cleared; "FAILED" then stands for the
  // whole failure in the comparisons.
  if (rc != 0) {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(script, nullptr);
    EXPECT_EQ(len, 0u);
    out.text = "FAILED";
    return out;
  }
  // The buffer carries a NUL at script[len], past the counted length. assign with len keeps
  // embedded NULs, as the "a\0b\n" case needs.
  EXPECT_EQ(script[len], '\0');
  out.text.assign(script, len);
  // The caller owns the loaded buffer and releases it with free.
  std::free(script);
  return out;
}

// Traced cases: "#c\nb\n#last" drops both comment lines, including a last line with no newline,
// leaving "b\n". " #x" is kept because its first byte is a space. A comment character of '\0'
// keeps every line.
TEST_F(LoadTest, ScriptDropsOnlyLinesThatBeginWithTheComment) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    char comment;
    std::string want;
  } cases[] = {
      {"", '#', ""},
      {"#c\nb\n#last", '#', "b\n"},
      {"b # c\n", '#', "b # c\n"},
      {" #x\nb\n", '#', " #x\nb\n"},
      {"x#y\n#z\n#\n", '#', "x#y\n"},
      {"#a\n##b\n", '\0', "#a\n##b\n"}, // no comment character
      {"a\0b\n;x\nc"s, ';', "a\0b\nc"s},
      {"#only", '#', ""},
  };
  for (const Case &c : cases) {
    Script s = load(write("s", c.in), c.comment);
    // The input is streamed as failure context, so a failing case can be identified.
    EXPECT_EQ(s.text, c.want) << c.in;
    // A successful load writes nothing to the report.
    EXPECT_EQ(s.err, "");
  }
}

// With 20000 lines and every third one (i = 0, 3, ..., 19998) a comment, 6667 lines are dropped.
// With '\0' as the comment character the whole text comes back unchanged.
TEST_F(LoadTest, LargeScriptIsWhole) {
  std::string big;
  for (int i = 0; i < 20000; ++i)
    big += (i % 3 == 0 ? "# note " : "(line ") + std::to_string(i) + ")\n";
  std::string want;
  for (int i = 0; i < 20000; ++i)
    if (i % 3 != 0)
      want += "(line " + std::to_string(i) + ")\n";
  EXPECT_EQ(load(write("big", big), '#').text, want);
  EXPECT_EQ(load(write("big", big), '\0').text, big);
}

// Runs f with standard input replaced by fd (or closed for fd -1).
template <typename F> void with_stdin(int fd, F f) {
  // Descriptor 0 is saved with dup, so the real standard input can be restored after f even when
  // fd is -1 and 0 was closed.
  const int saved = dup(0);
  if (fd >= 0)
    dup2(fd, 0);
  else
    close(0);
  f();
  // dup2 puts the saved descriptor back on 0, reopening it if f ran with it closed.
  dup2(saved, 0);
  close(saved);
}

// The writer sends 7 bytes at a time and sleeps 1 ms every 100 writes (i % 700 == 0 with i a
// multiple of 7). The loader therefore sees many short reads and must keep reading until end of
// file.
TEST_F(LoadTest, ScriptFromStandardInputInSmallPieces) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string want;
  for (int i = 0; i < 400; ++i)
    want += "(piece " + std::to_string(i) + ")\n";
  std::thread writer([&] {
    for (size_t i = 0; i < want.size(); i += 7) {
      size_t n = std::min<size_t>(7, want.size() - i);
      if (::write(fds[1], want.data() + i, n) != ssize_t(n))
        break;
      if (i % 700 == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Closing the write end is what gives the reader end of file; without it the load would block.
    close(fds[1]);
  });
  Script s;
  // "-" names standard input.
  with_stdin(fds[0], [&] { s = load("-", '#'); });
  // The writer is joined before the read end is closed, so it never writes to a closed pipe.
  writer.join();
  close(fds[0]);
  EXPECT_EQ(s.text, want);
  // Standard input is left open.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST_F(LoadTest, ScriptFailures) {
  Script s;
  // With descriptor 0 closed, the load fails at its own check and no system-call report is
  // written.
  with_stdin(-1, [&] { s = load("-", '#'); });
  EXPECT_EQ(s.text, "FAILED");
  EXPECT_EQ(s.err, "(99): Standard input was not open for reading.\n");

  s = load(dir + "/missing", '#');
  EXPECT_EQ(s.text, "FAILED");
  EXPECT_EQ(s.err, unix_report(69, "open() failed", ENOENT) +
                       "(70): Could not open script file [" + dir +
                       "/missing].\n");

  // A directory opens but its read fails with EISDIR. That gives a two-message report: the read()
  // report, then "(105)".
  s = load(dir, '#'); // a directory opens but cannot be read
  EXPECT_EQ(s.text, "FAILED");
  EXPECT_EQ(s.err, unix_report(104, "read() failed", EISDIR) +
                       "(105): Failed to read script file [" + dir + "].\n");
}

// The first trace line prints the addresses of the two output arguments with %p, so args rebuilds
// that text from &script and &len.
TEST_F(LoadTest, ScriptDebugOutputShowsBothTexts) {
  std::string f = write("s", "#c\nb\n");
  char *script = nullptr;
  size_t len = 0;
  char args[100];
  std::snprintf(args, sizeof args, "%p, %p", static_cast<void *>(&script),
                static_cast<void *>(&len));
  // The flag is cleared before any check, so a failing expectation cannot leave tracing on for
  // later tests.
  debug_flag = 1;
  std::string err = masked(
      stderr_of([&] { load_script_file(&script, &len, f.c_str(), '#'); }));
  debug_flag = 0;
  std::free(script);
  EXPECT_EQ(err, "load_script_file( " + std::string(args) + ", [" + f +
                     "], [#] )\n"
                     "load_script_file() started at MM/DD/YY hh:mm:ss\n"
                     "script with comments:\n[#c\nb\n]\n"
                     "script:\n[b\n]\n"
                     "End load_script_file() returning 0 at MM/DD/YY "
                     "hh:mm:ss\n");
}

// Loads a text file into table (appending), returning rc and reports.
struct Text {
  int rc;
  std::vector<std::string> lines;
  std::string err;
};
// Prefills the table through append_text_line, using increasing indexes, so that load_text_file is
// seen to append after existing entries. The function copies every entry, frees each one and the
// table, then returns rc, lines and the masked report.
Text load_text(const std::string &fname, std::vector<std::string> before = {}) {
  Text out{};
  char **tbl = nullptr;
  unsigned long cnt = 0;
  for (const std::string &b : before)
    append_text_line(&tbl, cnt++, b.c_str());
  out.err = masked(
      stderr_of([&] { out.rc = load_text_file(&tbl, &cnt, fname.c_str()); }));
  // Lines are copied even when rc is -1, so tests can see which lines were kept before the
  // failure.
  for (unsigned long i = 0; i < cnt; ++i) {
    out.lines.emplace_back(tbl[i]);
    std::free(tbl[i]);
  }
  std::free(tbl);
  return out;
}

TEST_F(LoadTest, TextLinesBecomeTableEntries) {
  // Only the '\n' is removed: "a b \r\n" keeps its trailing space and '\r', and the empty line
  // becomes "". The prefilled "x" stays first.
  Text t = load_text(write("t", "b\n\na b \r\n"), {"x"});
  EXPECT_EQ(t.rc, 0);
  EXPECT_EQ(t.lines, (std::vector<std::string>{"x", "b", "", "a b \r"}));
  EXPECT_EQ(t.err, "");

  t = load_text(write("e", ""));
  EXPECT_EQ(t.rc, 0);
  EXPECT_TRUE(t.lines.empty());

  std::string many;
  for (int i = 0; i < 5000; ++i)
    many += std::to_string(i) + "\n";
  // 5000 lines, so the table must grow many times while keeping order.
  t = load_text(write("m", many));
  ASSERT_EQ(t.lines.size(), 5000u);
  EXPECT_EQ(t.lines[4999], "4999");
}

TEST_F(LoadTest, TextLineLimitsAndFailuresKeepEarlierLines) {
  using namespace std::string_literals;
  const std::string too_long = "(96): text record was greater than 1024 "
                               "characters.\n(98): That is line 2 of text "
                               "file [FILE].\n";
  const std::string nul = "(101): line 2 of text file [FILE] holds a NUL "
                          "byte.\n";
  struct Case {
    std::string in;
    int rc;
    size_t kept;
    std::string err;
  } cases[] = {
      {"a\n" + std::string(1022, 'x') + "\n", 0, 2, ""},
      {"a\n" + std::string(1023, 'x') + "\n", -1, 1, too_long},
      {"a\n" + std::string(1023, 'x'), -1, 1, too_long},
      {"a\nb", 0, 2, ""}, // the last line needs no newline
      {"a\n" + std::string(1022, 'x'), 0, 2, ""},
      {"a\n\0b\n"s, -1, 1, nul},
      {"a\nb\0"s, -1, 1, nul},
  };
  for (const Case &c : cases) {
    const std::string file = write("t", c.in);
    Text t = load_text(file);
    EXPECT_EQ(t.rc, c.rc);
    EXPECT_EQ(t.lines.size(), c.kept);
    // "FILE" in the expected text is replaced with the real path of the written file.
    EXPECT_EQ(t.err, std::regex_replace(c.err, std::regex("FILE"), file));
  }

  Text t = load_text(dir + "/missing");
  EXPECT_EQ(t.rc, -1);
  EXPECT_EQ(t.err, unix_report(45, "fopen() failed", ENOENT) +
                       "(46): Could not open text file [" + dir +
                       "/missing].\n");

  // fopen succeeds on a directory and the first fgets fails with EISDIR. The report is "(68)"
  // followed by "(47)".
  t = load_text(dir); // a directory: the read fails
  EXPECT_EQ(t.rc, -1);
  EXPECT_EQ(t.err, unix_report(68, "fgets() failed", EISDIR) +
                       "(47): Could not read text file [" + dir + "].\n");
}

} // namespace
