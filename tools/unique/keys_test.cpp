// Tests of the -k key list: empty names count, an empty list and more
// names than the table's count can hold are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "recuniq.h"
#include "util/test_support.h"

namespace {

struct parsed {
  int rc = 0;
  std::string err;
  std::vector<std::string> names;
};

parsed parse(std::string list) {
  parsed p;
  char **tbl = nullptr;
  unsigned short cnt = 0;
  p.err = stderr_of(
      [&] { p.rc = recuniq::parse_unique_key(&tbl, &cnt, list.data()); });
  if (p.rc == 0) {
    for (unsigned short i = 0; i < cnt; i++) {
      p.names.emplace_back(tbl[i]);
      std::free(tbl[i]);
    }
    std::free(tbl);
  }
  return p;
}

TEST(ParseUniqueKey, SplitsAtEveryCommaKeepingEmptyNames) {
  const struct {
    const char *list;
    std::vector<std::string> names;
  } cases[] = {
      {"id", {"id"}},
      {"region,ID", {"region", "ID"}},
      {"a,,b", {"a", "", "b"}},
      {",", {"", ""}},
      {"a b", {"a b"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    const parsed p = parse(c.list);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.names, c.names);
  }
}

TEST(ParseUniqueKey, RefusesNoNamesAndMoreThan65535) {
  parsed p = parse("");
  EXPECT_EQ(p.rc, -1);
  EXPECT_EQ(p.err, "(53): must specify fields for unique key.\n");

  // 65535 names fill the table's count; one more cannot be counted.
  p = parse(std::string(65534, ','));
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.names.size(), 65535u);
  p = parse(std::string(65535, ','));
  EXPECT_EQ(p.rc, -1);
  EXPECT_EQ(p.err,
            "(59): exceeded maximum number of fields for unique key.\n");
}

} // namespace
