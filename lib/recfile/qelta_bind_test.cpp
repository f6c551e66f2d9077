// Tests of field binding: the name order without regard to case, a
// handle's layout binds (sorted, their slots empty at first) and program
// binds matched by name, every unmatched name reported.
#include "recfile/qelta_int.h"
#include "recfile/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <strings.h>
#include <vector>

namespace {

using qelta_test::Layout;

int cmp_names(const char *a, const char *b) {
  qelta_bind_t x{a, nullptr, nullptr}, y{b, nullptr, nullptr};
  const qelta_bind_t *px = &x, *py = &y;
  return qelta_bind_field_name_cmp(&px, &py);
}

TEST(BindNameOrder, IgnoresCase) {
  EXPECT_EQ(cmp_names("id", "ID"), 0);
  EXPECT_LT(cmp_names("Amount", "b"), 0);
  EXPECT_GT(cmp_names("b", "AMOUNT"), 0);
}

// Layouts up to 16 fields take one sort, larger ones another; both must
// give the same case-blind order, and every sorted entry is a layout entry.
TEST(LayoutBinds, SortedByNameWhateverTheLayoutSize) {
  for (int n : {1, 2, 16, 17, 300}) {
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) // descending and mixed case
      names.push_back((i % 2 ? "F" : "f") + std::to_string(100000 - i * 7));
    Layout l(names);
    ASSERT_EQ(l.rc, 0) << n;
    ASSERT_EQ(l.q.bind_cnt, n);
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end(), [](auto &a, auto &b) {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) {
      const qelta_bind_t *b = l.q.sorted_bind[i];
      ASSERT_TRUE(b >= l.q.bind && b < l.q.bind + n);
      got.push_back(b->field_name);
    }
    EXPECT_EQ(got, want) << n;
    for (int i = 0; i < n; i++)
      EXPECT_EQ(l.q.bind[i].field_name, l.cfg.field[i]); // not copied
  }
}

TEST(LayoutBinds, SlotsStartEmpty) {
  Layout l({"a", "b"});
  ASSERT_EQ(l.rc, 0);
  for (int i = 0; i < 2; i++) {
    ASSERT_NE(l.q.bind[i].field_buffer, nullptr);
    ASSERT_NE(l.q.bind[i].field_length, nullptr);
    EXPECT_STREQ(*l.q.bind[i].field_buffer, "");
    EXPECT_EQ(*l.q.bind[i].field_length, 0u);
  }
  EXPECT_NE(l.q.bind[0].field_buffer, l.q.bind[1].field_buffer);
}

TEST(ProgramBinds, BindByNameInAnyCase) {
  char *id_value = nullptr;
  size_t id_len = 0;
  char *name_value = nullptr;
  qelta_bind_t prog[] = {{"ID", &id_value, &id_len},
                         {"name", &name_value, nullptr}};
  Layout l({"name", "other", "id"}, prog, 2);
  ASSERT_EQ(l.rc, 0);
  EXPECT_STREQ(l.q.bind[2].field_name, "id");
  EXPECT_EQ(l.q.bind[2].field_buffer, &id_value);
  EXPECT_EQ(l.q.bind[2].field_length, &id_len);
  EXPECT_EQ(l.q.bind[0].field_buffer, &name_value);
  EXPECT_EQ(l.q.bind[0].field_length, nullptr);
  // An unbound field keeps its private slots.
  EXPECT_STREQ(*l.q.bind[1].field_buffer, "");
}

TEST(ProgramBinds, EveryUnmatchedNameIsReported) {
  char *v = nullptr;
  qelta_bind_t prog[] = {
      {"nope", &v, nullptr}, {"a", &v, nullptr}, {"gone", &v, nullptr}};
  std::string err;
  int rc = 0;
  err = stderr_of([&] {
    Layout l({"a", "b"}, prog, 3);
    rc = l.rc;
  });
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err,
            "(62): Failed to match program bind variable [nope] with record "
            "layout.\n"
            "(62): Failed to match program bind variable [gone] with record "
            "layout.\n"
            "(63): The layout file of Qelta [t] is [lay/t.lay].\n");
}

} // namespace
