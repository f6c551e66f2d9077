// Tests of the tokens %n and %s in arguments, environment strings and
// file names.
#include "tokens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/test_support.h"

namespace {

struct Token {
  const char *arg;
  const char *text;
  const char *want;
};

class SubstituteTokens : public testing::TestWithParam<Token> {};

TEST_P(SubstituteTokens, ReplacesAndExpands) {
  setenv("JOBS_TEST_DIR", "/data", 1);
  char *arg = strdup(GetParam().arg);
  ASSERT_EQ(substitute_tokens(&arg, "2", GetParam().text), 0);
  EXPECT_STREQ(arg, GetParam().want);
  std::free(arg);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SubstituteTokens,
    testing::Values(Token{"part.%n.%s", "b", "part.2.b"},
                    Token{"%%n", "b", "%2"}, Token{"%d%", "b", "%d%"},
                    Token{"%n%n", "b", "22"}, Token{"", "b", ""},
                    // Inserted text is not scanned for tokens again...
                    Token{"%s", "%n", "%n"},
                    // ...but environment references in it are expanded.
                    Token{"%s/x", "${JOBS_TEST_DIR}", "/data/x"},
                    Token{"$(JOBS_TEST_DIR)/%s", "b", "/data/b"}));

TEST(SubstituteTokens, FailsOnAnUndefinedVariable) {
  char *arg = strdup("%s");
  int rc = 0;
  const std::string err = stderr_of(
      [&] { rc = substitute_tokens(&arg, "0", "${JOBS_TEST_NOT_SET}"); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("[JOBS_TEST_NOT_SET] was not defined"), std::string::npos);
  std::free(arg);
}

// %n is plain in arguments but padded to the partition width in file
// names, where it must match the names the partition tool writes.
TEST(Tokens, IndexIsPaddedInFileNamesOnly) {
  char exe[] = "prog", arg[] = "-n%n", env[] = "PART=%n";
  char *args[] = {exe, arg};
  char *envs[] = {env};
  char **out_args = nullptr, **out_env = nullptr;
  ASSERT_EQ(assign_exec_args(&out_args, &out_env, args, 2, envs, 1, "07", 7),
            0);
  EXPECT_STREQ(out_args[1], "-n7");
  EXPECT_EQ(out_args[2], nullptr);
  EXPECT_STREQ(out_env[0], "PART=7");
  EXPECT_EQ(out_env[1], nullptr);
  free_exec_args(out_args);
  free_exec_args(out_env);

  const auto fname = [](const char *configured, unsigned short ndx,
                        unsigned short cnt, const char *text) {
    char *name = nullptr;
    EXPECT_EQ(assign_fname(&name, configured, ndx, cnt, text), 0);
    const std::string made = name != nullptr ? name : "NULL";
    std::free(name);
    return made;
  };
  EXPECT_EQ(fname("out.%n.%s", 7, 12, "07"), "out.07.07");
  EXPECT_EQ(fname("out.%n", 7, 10001, "x"), "out.00007");
  EXPECT_EQ(fname("out.%n.%s", 0, 0, "%s"), "out.0.%s");
  EXPECT_EQ(fname(nullptr, 0, 0, "%s"), "NULL");

  ASSERT_EQ(assign_exec_args(&out_args, &out_env, args, 2, nullptr, 0, "%s", 0),
            0);
  EXPECT_EQ(out_env, nullptr);
  free_exec_args(out_args);
}

} // namespace
