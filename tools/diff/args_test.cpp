// Tests of the change-data tool's command line and key list: the values
// kept, the order of the checks, the listing under -d, and the bounds of
// the key count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "recdiff.h"
#include "util/msg.h"
#include "util/test_support.h"

using namespace recdiff;

namespace {

// The results of one get_args call, with the Argv that the returned names point into. Copying is
// deleted because the object owns that Argv and frees the tag table.
struct parsed {
  int rc = 0;
  std::string err;
  char *original = nullptr, *subsequent = nullptr, *added = nullptr,
       *deleted = nullptr, *key_fields = nullptr, *x = nullptr, *y = nullptr,
       *key = nullptr, *change_data = nullptr;
  qelta_tag_t *tags = nullptr;
  unsigned short tag_cnt = 0;
  std::unique_ptr<qelta_test::Argv> args; // what the values point into
  parsed() = default;
  parsed(const parsed &) = delete;
  parsed &operator=(const parsed &) = delete;
  // Only the tag table is freed; every name points into args, which the unique_ptr releases.
  ~parsed() { free(tags); }
};

// Runs get_args on "recdiff" and args.
void run_get_args(parsed &p, const std::vector<std::string> &args) {
  // The program name goes first as argv[0], so that the parser sees the given args as the options.
  std::vector<std::string> all = {"recdiff"};
  all.insert(all.end(), args.begin(), args.end());
  p.args = std::make_unique<qelta_test::Argv>(std::move(all));
  p.err = stderr_of([&] {
    p.rc = get_args(p.args->argc(), p.args->argv(), &p.original, &p.subsequent,
                    &p.added, &p.deleted, &p.tags, &p.tag_cnt, &p.key_fields,
                    &p.x, &p.y, &p.key, &p.change_data);
  });
  // Reset so that a -d in one case does not switch on the listing in the cases run after it.
  debug_flag = 0;
}

std::string usage_text() {
  // The exact text usage writes to stderr. The refusal tests compare stderr's tail against it.
  return stderr_of([] { usage("recdiff"); });
}

// Also shows that a repeated -a keeps "add2", and that two -t options give two tags in order.
TEST(GetArgs, KeepsEveryValueTheLastOfARepeatedOption) {
  parsed p;
  run_get_args(p, {"-i", "o",   "-j", "s",    "-k", "id,date", "-a", "add",
                   "-b", "del", "-c", "keys", "-l", "cd",      "-x", "fx",
                   "-y", "fy",  "-t", "%p=1", "-t", "%q=2",    "-a", "add2"});
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_STREQ(p.original, "o");
  EXPECT_STREQ(p.subsequent, "s");
  EXPECT_STREQ(p.key_fields, "id,date");
  EXPECT_STREQ(p.added, "add2");
  EXPECT_STREQ(p.deleted, "del");
  EXPECT_STREQ(p.key, "keys");
  EXPECT_STREQ(p.change_data, "cd");
  EXPECT_STREQ(p.x, "fx");
  EXPECT_STREQ(p.y, "fy");
  ASSERT_EQ(p.tag_cnt, 2);
  EXPECT_STREQ(p.tags[1].tag, "%q");
  EXPECT_STREQ(p.tags[1].value, "2");
}

// Each case's stderr must end with its message followed by the usage text. An empty message stands
// for an unknown option or a missing value, where getopt writes its own complaint first, so only
// the tail is compared.
TEST(GetArgs, RefusesInCheckOrderWithTheUsageText) {
  const struct {
    std::vector<std::string> args;
    std::string message; // before the usage text
  } cases[] = {
      {{"-k", "id"}, "(122): Must specify original qelta name.\n"},
      {{"-i", "o", "-k", "id"}, "(129): Must specify subsequent qelta name.\n"},
      {{"-i", "o", "-j", "s"}, "(136): Must specify unique key fields.\n"},
      // The sort tool's threading flags are not this tool's options.
      {{"-i", "o", "-j", "s", "-k", "id", "-r"}, ""},
      {{"-i", "o", "-j", "s", "-k", "id", "-w"}, ""},
      {{"-i", "o", "-j", "s", "-k"}, ""},
  };
  for (const auto &c : cases) {
    parsed p;
    run_get_args(p, c.args);
    EXPECT_EQ(p.rc, -1);
    // getopt's own complaint comes first for an unknown option.
    const std::string tail = c.message + usage_text();
    // The size is checked first because substr throws when its start is past the end.
    ASSERT_GE(p.err.size(), tail.size()) << p.err;
    EXPECT_EQ(p.err.substr(p.err.size() - tail.size()), tail);
    // With a message of the tool's own, nothing precedes it, so the whole stderr must equal the
    // tail.
    if (!c.message.empty()) {
      EXPECT_EQ(p.err, tail);
    }
  }
}

TEST(GetArgs, MalformedTagIsReportedWithoutTheUsageText) {
  parsed p;
  // "p=1" is not in the "%x=abc" form shown in the usage line.
  run_get_args(p, {"-i", "o", "-j", "s", "-k", "id", "-t", "p=1"});
  EXPECT_EQ(p.rc, -1);
  EXPECT_NE(p.err, "");
  EXPECT_EQ(p.err.find("usage:"), std::string::npos) << p.err;
}

// The listing ends stderr. Each text setting is shown in brackets, an unset one as [null], and
// each tag as "Qelta Tag [tag] [value]".
TEST(GetArgs, DebugListsTheValues) {
  parsed p;
  run_get_args(p, {"-d", "-i", "o", "-j", "s", "-k", "id", "-l", "cd", "-y",
                   "fy", "-t", "%p=1"});
  ASSERT_EQ(p.rc, 0);
  const std::string listing = "Original Qelta Name: [o]\n"
                              "Subsequent Qelta Name: [s]\n"
                              "Added Qelta Name: [null]\n"
                              "Deleted Qelta Name: [null]\n"
                              "Key Qelta Name: [null]\n"
                              "Change Data Qelta Name: [cd]\n"
                              "Original Filter File Name: [null]\n"
                              "Subsequent Filter File Name: [fy]\n"
                              "Input files:\n"
                              "Qelta Tag [%p] [1]\n"
                              "Key Fields: [id]\n";
  ASSERT_GE(p.err.size(), listing.size());
  EXPECT_EQ(p.err.substr(p.err.size() - listing.size()), listing);
}

// n key names "k0,k1,...".
std::string names(unsigned long n) {
  std::string s;
  // For example, n = 3 gives "k0,k1,k2". The names are joined with no trailing comma, so n names
  // give exactly n entries.
  for (unsigned long i = 0; i < n; i++)
    s += (i ? ",k" : "k") + std::to_string(i);
  return s;
}

// The upper bound is exact: 65535 names pass and 65536 are refused. An empty text is refused too.
TEST(ParseKeyList, OneTo65535Names) {
  const struct {
    std::string text;
    int rc;
    unsigned short cnt;
    std::string err;
  } cases[] = {
      {"id", 0, 1, ""},
      {"id,Date,", 0, 3, ""}, // a trailing comma gives an empty last name
      {names(65535), 0, 65535, ""},
      {"", -1, 0, "(143): No key fields: the -k value is empty.\n"},
      {names(65536), -1, 0,
       "(146): Too many key fields: 65536 given, at most 65535.\n"},
  };
  for (const auto &c : cases) {
    char **tbl = nullptr;
    // Starts at 7 so that the test can see the count overwritten, with 0 on failure.
    unsigned short cnt = 7;
    const std::string err = stderr_of(
        [&] { EXPECT_EQ(parse_key_list(&tbl, &cnt, c.text.c_str()), c.rc); });
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(cnt, c.cnt);
    if (c.rc != 0) {
      EXPECT_EQ(tbl, nullptr);
      continue;
    }
    ASSERT_NE(tbl, nullptr);
    // Checks the last name: "k65534" for 65535 names, the empty name after a trailing comma, and
    // otherwise "id".
    EXPECT_STREQ(tbl[cnt - 1], cnt == 65535 ? "k65534" : cnt == 3 ? "" : "id");
    // Every name and then the table are released with free, so the splitter's allocations must be
    // ones free can release.
    for (unsigned short i = 0; i < cnt; i++)
      free(tbl[i]);
    free(tbl);
  }
}

} // namespace
