// Tests of path tags: -t values parsed into the table, refusals, the table
// limit, merging two tables, and substitution into the data file path.
#include "recfile/qelta_int.h"
#include "recfile/testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// A tag table that the test owns; the strings stay the caller's.
struct TagTable {
  // Null until the first entry is added; the destructor frees only the array, never the tag and
  // value strings its entries point to.
  qelta_tag_t *tbl = nullptr;
  unsigned short cnt = 0;
  ~TagTable() { std::free(tbl); }
  // Copies each tag and value into std::string pairs, so a whole table can be compared with one
  // EXPECT_EQ.
  std::vector<std::pair<std::string, std::string>> entries() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (unsigned short i = 0; i < cnt; i++)
      out.emplace_back(tbl[i].tag, tbl[i].value);
    return out;
  }
};

// The tag is the first two characters and the value is everything after the third. "%==x" passes
// because only index 2 must be '=', and "%p=a=b" keeps its later '=' in the value.
TEST(CmdLineTag, SplitsPercentCharEqualsValue) {
  struct Case {
    const char *arg;
    const char *tag;
    const char *value;
  } cases[] = {
      {"%p=007", "%p", "007"},
      {"%p=", "%p", ""},
      {"%==x", "%=", "x"},
      {"%p=a=b", "%p", "a=b"},
  };
  for (const Case &c : cases) {
    // cmd_line_parse_tag writes a NUL over index 2, so it needs a writable copy rather than the
    // string literal.
    std::string arg = c.arg;
    TagTable t;
    ASSERT_EQ(cmd_line_parse_tag(&t.tbl, &t.cnt, arg.data()), 0) << c.arg;
    ASSERT_EQ(t.cnt, 1);
    EXPECT_STREQ(t.tbl[0].tag, c.tag);
    EXPECT_STREQ(t.tbl[0].value, c.value);
    // The entries point into the argument itself.
    EXPECT_EQ(t.tbl[0].tag, arg.data());
  }
}

TEST(CmdLineTag, MalformedValueIsReportedAndChangesNothing) {
  // "%p" and "" are shorter than 3. "p=007" lacks the leading '%'. "%p:007" and "%pp=1" have no
  // '=' at index 2.
  for (const char *bad : {"%p:007", "%p", "", "p=007", "%pp=1"}) {
    std::string arg = bad;
    TagTable t;
    int rc = 0;
    EXPECT_EQ(
        stderr_of([&] { rc = cmd_line_parse_tag(&t.tbl, &t.cnt, arg.data()); }),
        "(47): tag [" + std::string(bad) + "] is not in correct format.\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(t.cnt, 0);
    EXPECT_EQ(t.tbl, nullptr);
    // The format check returns before the NUL is written, so a refused argument keeps its '='.
    EXPECT_EQ(arg, bad);
  }
}

TEST(CmdLineTag, RepeatedTagsAreKeptInOrder) {
  std::string a = "%p=1", b = "%p=2";
  TagTable t;
  ASSERT_EQ(cmd_line_parse_tag(&t.tbl, &t.cnt, a.data()), 0);
  ASSERT_EQ(cmd_line_parse_tag(&t.tbl, &t.cnt, b.data()), 0);
  using E = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(t.entries(), (E{{"%p", "1"}, {"%p", "2"}}));
  // Substitution follows table order: the first %p entry turns "x_%p" into "x_1", and the second
  // then finds no %p.
  char *path = _qelta_sub_tags("x_%p", t.tbl, t.cnt);
  EXPECT_STREQ(path, "x_1");
  std::free(path);
}

// A count is an unsigned short: a table never passes 65535 entries.
TEST(TagTableLimit, FullTableRefusesMoreEntries) {
  std::string arg = "%p=1";
  qelta_tag_t *tbl = nullptr;
  // qelta_tag_room(65535, 1) compares 1 with 65535 - 65535 = 0 and refuses. This happens before
  // table_reserve, which is why tbl stays null.
  unsigned short cnt = 65535;
  int rc = 0;
  EXPECT_EQ(stderr_of([&] { rc = cmd_line_parse_tag(&tbl, &cnt, arg.data()); }),
            "(53): tag [%p=1] would pass the maximum of 65535 tags.\n");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(cnt, 65535);
  EXPECT_EQ(tbl, nullptr);

  qelta_tag_t add[2] = {};
  // There is room for only 65535 - 65534 = 1 more entry, so adding 2 is refused.
  cnt = 65534;
  EXPECT_EQ(stderr_of([&] { rc = append_tag(&tbl, &cnt, add, 2); }),
            "(38): Adding 2 tags to a table of 65534 would pass the maximum "
            "of 65535 tags.\n");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(cnt, 65534);
  EXPECT_EQ(tbl, nullptr);

  // The check the tools make before these refuse in their own words.
  EXPECT_TRUE(qelta_tag_room(65534, 1));
  EXPECT_FALSE(qelta_tag_room(65535, 1));
  EXPECT_TRUE(qelta_tag_room(0, 65535));
  // 65535 - 1 = 65534 leaves less room than the 65535 entries asked for.
  EXPECT_FALSE(qelta_tag_room(1, 65535));
}

TEST(AppendTag, CopiesEntriesAfterTheExistingOnes) {
  char t1[] = "%a", v1[] = "1", t2[] = "%b", v2[] = "2", t3[] = "%c", v3[] = "";
  qelta_tag_t first[] = {{t1, v1}};
  qelta_tag_t more[] = {{t2, v2}, {t3, v3}};
  TagTable t;
  // A zero count returns before any reserve, so no table is allocated.
  ASSERT_EQ(append_tag(&t.tbl, &t.cnt, more, 0), 0);
  EXPECT_EQ(t.tbl, nullptr);
  ASSERT_EQ(append_tag(&t.tbl, &t.cnt, first, 1), 0);
  ASSERT_EQ(append_tag(&t.tbl, &t.cnt, more, 2), 0);
  using E = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(t.entries(), (E{{"%a", "1"}, {"%b", "2"}, {"%c", ""}}));
  // memcpy copies the entries' pointers, so the table refers to the caller's arrays.
  EXPECT_EQ(t.tbl[1].tag, t2); // the strings are not copied
}

TEST(SubTags, ReplacesEveryOccurrenceInTableOrder) {
  char pa[] = "%a", pb[] = "%b", pp[] = "%p", z[] = "z", three[] = "3",
       empty[] = "", x[] = "x";
  // The second and third cases show order: %a→%b then %b→z gives "z", but in reverse order %b is
  // sought before it exists. A tag with an empty text leaves the path as it is.
  struct Case {
    const char *path;
    std::vector<qelta_tag_t> tags;
    const char *want;
  } cases[] = {
      {"/d/%p/x_%p.dat", {{pp, three}}, "/d/3/x_3.dat"},
      {"%a", {{pa, pb}, {pb, z}}, "z"},
      {"%a", {{pb, z}, {pa, pb}}, "%b"},
      {"/plain/path", {{pp, three}}, "/plain/path"},
      {"/plain/%p", {}, "/plain/%p"},
      {"a%pb", {{pp, empty}}, "ab"},
      {"abc", {{empty, x}}, "abc"},
  };
  for (const Case &c : cases) {
    char *got = _qelta_sub_tags(c.path, c.tags.data(),
                                static_cast<unsigned short>(c.tags.size()));
    ASSERT_NE(got, nullptr) << c.path;
    EXPECT_STREQ(got, c.want) << c.path;
    std::free(got);
  }
}

TEST(SubTags, PathsPastTheLimitFail) {
  // The path is 1 + 4094 + 1 = 4096 characters, exactly kMaxPathLen. It is accepted, while 4097
  // characters is refused with the buffer size, 4097, in the message.
  std::string longest = "/" + std::string(4094, 'd') + "%";
  ASSERT_EQ(longest.size(), 4096u);
  char *got = _qelta_sub_tags(longest.c_str(), nullptr, 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got, longest);
  std::free(got);

  std::string too_long = longest + "x";
  std::string err = stderr_of([&] {
    EXPECT_EQ(_qelta_sub_tags(too_long.c_str(), nullptr, 0), nullptr);
  });
  EXPECT_EQ(err, "(44): file path [" + too_long +
                     "] exceeds maximum length 4097.\n");

  // A substitution that lengthens the longest path by one character.
  char pct[] = "%", two[] = "%%";
  // Doubling the final '%' makes 4097 characters, which with the NUL do not fit the 4097-byte
  // buffer. The test requires only that the message appear somewhere in stderr.
  qelta_tag_t grow[] = {{pct, two}};
  err = stderr_of(
      [&] { EXPECT_EQ(_qelta_sub_tags(longest.c_str(), grow, 1), nullptr); });
  EXPECT_NE(err.find("(68): Substitution of [%] with [%%] would exceed "
                     "maximum string size 4097.\n"),
            std::string::npos)
      << err;
}

} // namespace
