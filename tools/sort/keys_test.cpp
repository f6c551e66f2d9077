// The -k key list parser: every form of a key, every rejection with its
// message, the key count limit, and the choice between order-by and -k.
#include "recsort.h"
#include "util/test_support.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "util/msg.h"

using namespace recsort;

// The tool keeps its tag and key tables, control records and trees until
// it ends (and abandons them when a phase fails); the tests leave them too.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:assign_control_information\nleak:sexpr_load\n"
         "leak:get_args\nleak:parse_key_argument\n"
         "leak:open_output\nleak:assign_order_by_field_offset\n"
         "leak:load_sort\nleak:table_init\nleak:table_add_record\n";
}

namespace {


struct parsed {
  int rc;
  std::vector<std::string> keys; // "name D N"
  std::string err;
};

parsed parse(const char *text) {
  order_by_t *tbl = nullptr;
  unsigned short cnt = 0;
  parsed p;
  p.err = stderr_of([&] { p.rc = parse_key_argument(&tbl, &cnt, text); });
  if (p.rc == 0) {
    for (unsigned short i = 0; i < cnt; i++) {
      p.keys.push_back(std::string(tbl[i].field_name) + " " +
                       tbl[i].ascend_descend + " " + tbl[i].value_type);
      std::free(tbl[i].field_name);
    }
    std::free(tbl);
  }
  return p;
}

TEST(KeyList, AcceptedForms) {
  const struct {
    const char *text;
    std::vector<std::string> keys;
  } cases[] = {
      {"name", {"name A A"}},
      {"amount.D.N,name", {"amount D N", "name A A"}},
      {"code.d.h", {"code D H"}},
      {"name.", {"name A A"}},
      {"name.A", {"name A A"}},
      {"name.A.", {"name A A"}},
      {"a.a.a,b.D.n", {"a A A", "b D N"}},
      {"name,", {"name A A"}},
      {",,x", {" A A", " A A", "x A A"}},
  };
  for (const auto &c : cases) {
    const parsed p = parse(c.text);
    EXPECT_EQ(p.rc, 0) << c.text;
    EXPECT_EQ(p.keys, c.keys) << c.text;
    EXPECT_EQ(p.err, "") << c.text;
  }
}

TEST(KeyList, RejectedForms) {
  const struct {
    const char *text;
    const char *err;
  } cases[] = {
      {"", "(61): Command line argument was zero length.\n"},
      {"name.X", "(94): Encountered [X] when parsing (A)scend/(D)escend.\n"},
      {"a,name.Ax", "(108): Expected delimiter character (,) but found [x].\n"},
      {"name.A.numeric", "(126): Expected value type field [numeric] to be a "
                         "single character."},
      {"name.A.q", "(136): Encountered [Q] when parsing "
                   "(A)SCII/(N)umeric/(H)igh value null.\n"},
      // A key that begins with '.' names no field: refused, not a crash.
      {".D", "(100): Key [.D] has no field name before '.'.\n"},
      {"a,.", "(100): Key [.] has no field name before '.'.\n"},
  };
  for (const auto &c : cases) {
    const parsed p = parse(c.text);
    EXPECT_EQ(p.rc, -1) << c.text;
    EXPECT_EQ(p.err, c.err) << c.text;
  }
}

TEST(KeyList, NoTextLeavesTheTableAlone) {
  order_by_t key{};
  order_by_t *tbl = &key;
  unsigned short cnt = 7;
  EXPECT_EQ(parse_key_argument(&tbl, &cnt, nullptr), 0);
  EXPECT_EQ(tbl, &key);
  EXPECT_EQ(cnt, 7);
}

// The count is an unsigned short: the 65536th key must be refused rather
// than wrap the count and lose the table.
TEST(KeyList, KeyCountLimit) {
  std::string text;
  for (int i = 0; i < 65535; i++)
    text += "k,";
  const parsed full = parse(text.c_str());
  EXPECT_EQ(full.rc, 0);
  EXPECT_EQ(full.keys.size(), 65535u);
  text += "k";
  const parsed over = parse(text.c_str());
  EXPECT_EQ(over.rc, -1);
  EXPECT_EQ(over.err, "(115): Too many sort keys: at most 65535.\n");
}

TEST(KeyList, DebugListsEachKey) {
  debug_flag = 1;
  const parsed p = parse("amount.d.n");
  debug_flag = 0;
  EXPECT_NE(p.err.find("key: field_name [amount], ascend_descend D, "
                       "value_type N\n"),
            std::string::npos);
  EXPECT_NE(p.err.find("End parse_key_argument() returning 0 at "),
            std::string::npos);
}

TEST(ChooseSortKeys, OrderByWinsAndNoKeyIsRefused) {
  order_by_t key{const_cast<char *>("id"), 'A', 'A'};
  order_by_t *tbl = &key;
  unsigned short cnt = 1;
  EXPECT_EQ(choose_sort_keys(&tbl, &cnt, nullptr), 0);
  EXPECT_EQ(tbl, &key);

  tbl = nullptr;
  cnt = 0;
  int rc = 0;
  const std::string err =
      stderr_of([&] { rc = choose_sort_keys(&tbl, &cnt, nullptr); });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err, "(160): No sort keys: the control file has no ORDER-BY "
                 "configuration.\n");
}

} // namespace
