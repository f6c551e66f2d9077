// Covers output identity: paths and handles that lead to one file through
// other spellings, links and not-yet-made entries, and the run's file set
// (standard output by its descriptor, no clash by the path "-" or on a
// file that is not regular) with its standard messages; also the public
// bind lookup and data path.
#include "recfile/identity.h"
#include "recfile/testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qelta_test::RecDir;

class Identity : public testing::Test {
protected:
  void SetUp() override {
    dir.write("in.dat", "1|a\n");
    dir.write("other.dat", "2|b\n");
    ASSERT_EQ(symlink("in.dat", dir.path("soft.dat").c_str()), 0);
    ASSERT_EQ(link(dir.path("in.dat").c_str(), dir.path("hard.dat").c_str()),
              0);
    ASSERT_EQ(mkdir(dir.path("sub").c_str(), 0777), 0);
    ASSERT_EQ(symlink("sub", dir.path("subln").c_str()), 0);
    ASSERT_EQ(symlink("sub/made_later.dat", dir.path("dangling").c_str()), 0);
  }
  bool same(const std::string &a, const std::string &b) {
    return same_file(path_file_id(a.c_str()), path_file_id(b.c_str()));
  }
  RecDir dir;
};

TEST_F(Identity, SpellingsAndLinksOfOneFileAreOneFile) {
  const std::string in = dir.path("in.dat");
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {in, in, true},
      {in, dir.path("./in.dat"), true},
      {in, dir.path("sub/../in.dat"), true},
      {in, dir.path("soft.dat"), true},
      {in, dir.path("hard.dat"), true},
      {in, dir.path("other.dat"), false},
      // Not made yet: one directory entry, through a linked directory too.
      {dir.path("sub/new.dat"), dir.path("subln/new.dat"), true},
      {dir.path("sub/new.dat"), dir.path("sub/new2.dat"), false},
      {dir.path("dangling"), dir.path("sub/made_later.dat"), true},
      // An existing file is never a file still to be made.
      {in, dir.path("sub/in.dat"), false},
      // Paths under no directory are not compared.
      {dir.path("none/x.dat"), dir.path("none/x.dat"), false},
      {dir.path("sub/"), dir.path("sub/"), true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(same(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// A record file "in" whose data file is in.dat, and outputs on several
// paths, all with the layout a|b.
class FileSet : public Identity {
protected:
  void SetUp() override {
    Identity::SetUp();
    dir.add_record_file("in", {"a", "b"}, "|", "10", "", "in.dat");
    dir.add_record_file("out", {"a", "b"}, "|", "10", "", "part_%p.dat");
    ASSERT_EQ(qelta_cfg(&in_cfg.cfg, "in"), 0);
    ASSERT_EQ(qelta_cfg(&out_cfg.cfg, "out"), 0);
    input = qelta_read_open(&in_cfg.cfg, nullptr, 0, nullptr, 0, 1, 1);
    ASSERT_NE(input, nullptr);
  }
  void TearDown() override { qelta_read_close(input); }
  qelta_test::Cfg in_cfg, out_cfg;
  qelta_t *input = nullptr;
};

TEST_F(FileSet, AnOutputOnTheInputOrOnAnotherOutputIsRefused) {
  qelta_file_set set;
  ASSERT_EQ(set.add_input(input, 30), 0);
  qelta_tag_t tag{const_cast<char *>("%p"), const_cast<char *>("1")};
  EXPECT_EQ(set.add_output(&out_cfg.cfg, &tag, 1, 31), 0);
  // A second output whose tag leads to the same entry.
  const std::string err2 = stderr_of([&] {
    EXPECT_EQ(set.add_output_path("other", dir.path("sub/../part_1.dat").c_str(),
                                  32),
              -1);
  });
  EXPECT_EQ(err2, "(32): Output qeltas [out] and [other] would both write one "
                  "file: data files [" +
                      dir.path("part_1.dat") + "] and [" +
                      dir.path("sub/../part_1.dat") + "].\n");
  // An output whose tag makes it the input's data file, through a link.
  tag.value = const_cast<char *>("x");
  ASSERT_EQ(symlink("in.dat", dir.path("part_x.dat").c_str()), 0);
  const std::string err1 = stderr_of(
      [&] { EXPECT_EQ(set.add_output(&out_cfg.cfg, &tag, 1, 33), -1); });
  EXPECT_EQ(err1, "(33): Output qelta [out] data file [" +
                      dir.path("part_x.dat") + "] is the data file [" +
                      dir.path("in.dat") +
                      "] of input qelta [in]: it would be lost.\n");
  // A plain input file (no logical name), added after the output.
  const std::string err3 = stderr_of([&] {
    EXPECT_EQ(set.add_input_path(nullptr, dir.path("part_1.dat").c_str(), 34),
              0); // not made yet: nothing to lose
    EXPECT_EQ(set.add_output_path("o2", dir.path("hard.dat").c_str(), 35), -1);
  });
  EXPECT_EQ(err3, "(35): Output qelta [o2] data file [" + dir.path("hard.dat") +
                      "] is the data file [" + dir.path("in.dat") +
                      "] of input qelta [in]: it would be lost.\n");
  qelta_file_set plain;
  ASSERT_EQ(plain.add_input_path(nullptr, dir.path("other.dat").c_str(), 36), 0);
  EXPECT_EQ(stderr_of([&] {
              EXPECT_EQ(plain.add_output_path(
                            "o", dir.path("sub/../other.dat").c_str(), 37),
                        -1);
            }),
            "(37): Output qelta [o] data file [" + dir.path("sub/../other.dat") +
                "] is the input file [" + dir.path("other.dat") +
                "]: it would be lost.\n");
}

TEST_F(FileSet, OnlyARegularInputIsOverwrittenAndNoPathNamesAStream) {
  qelta_file_set set;
  ASSERT_EQ(set.add_input_path(nullptr, "/dev/null", 70), 0);
  ASSERT_EQ(set.add_input_path("in", "-", 70), 0);
  EXPECT_EQ(set.add_output_path("null", "/dev/null", 71), 0);
  EXPECT_EQ(set.add_output_path("a", "-", 72), 0);
  EXPECT_EQ(set.add_output_path("b", "-", 73), 0);
}

TEST_F(FileSet, APlainInputIsKnownByItsDescriptor) {
  // Open through a link, named as the caller likes: the descriptor tells.
  const int fd = open(dir.path("soft.dat").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  qelta_file_set set;
  ASSERT_EQ(set.add_input_fd(nullptr, "-", fd, 50), 0);
  EXPECT_EQ(stderr_of([&] {
              EXPECT_EQ(set.add_output_path("o", dir.path("in.dat").c_str(),
                                            51),
                        -1);
            }),
            "(51): Output qelta [o] data file [" + dir.path("in.dat") +
                "] is the input file [-]: it would be lost.\n");
  close(fd);
  // A descriptor that is not open cannot be identified.
  EXPECT_EQ(masked(stderr_of(
                [&] { EXPECT_EQ(set.add_input_fd(nullptr, "x", -1, 52), -1); })),
            unix_report(52, "fstat() failed", EBADF));
}

TEST_F(FileSet, AnInputAddedAfterAnOpenedOutputAndTheCallersReporter) {
  // The output opened first without truncation, as a sort does.
  qelta_t *out = qelta_write_open(&in_cfg.cfg, nullptr, 0, nullptr, 0, 1, 1,
                                  Qelta_append);
  ASSERT_NE(out, nullptr);
  qelta_file_set set;
  std::string seen;
  set.set_reporter([&](const qelta_file &earlier, const qelta_file &added,
                       int line) {
    seen = std::to_string(line) + ":" + earlier.qelta_name + "/" +
           (earlier.output ? "out" : "in") + "," + added.qelta_name + "/" +
           (added.output ? "out" : "in");
  });
  ASSERT_EQ(set.add_output_fd(out->qelta_name, out->file_name, out->fd, 40), 0);
  EXPECT_EQ(set.add_input(input, 41), -1);
  EXPECT_EQ(seen, "41:in/out,in/in");
  EXPECT_EQ(set.files().size(), 1u);
  qelta_write_close(out);
}

TEST_F(FileSet, ReadFilesAreNamedByTheirKindAndACheckRegistersNothing) {
  qelta_file_set set;
  const std::string ctl = dir.write("job.ctl", "x\n");
  ASSERT_EQ(set.add_cfg_files(&in_cfg.cfg, 60), 0);
  ASSERT_EQ(set.add_read_path("control file", nullptr, ctl.c_str(), 61), 0);
  const auto output = [](const std::string &path) {
    return qelta_file{true, "o", path, path_file_id(path.c_str()), nullptr};
  };
  const struct {
    std::string path, is;
  } cases[] = {
      {dir.path("in.lay"),
       "layout file [" + dir.path("in.lay") + "] of qelta [in]"},
      {dir.path("sub/../qelta.cfg"),
       "configuration file [" + dir.path("qelta.cfg") + "]"},
      {dir.path("./job.ctl"), "control file [" + ctl + "]"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(stderr_of([&] { EXPECT_EQ(set.check(output(c.path), 62), -1); }),
              "(62): Output qelta [o] data file [" + c.path + "] is the " +
                  c.is + ": it would be lost.\n");
  // A check leaves the set as it was: the output added afterwards clashes
  // with nothing but a second output on its file.
  const std::string path = dir.path("new.dat");
  EXPECT_EQ(set.check(output(path), 63), 0);
  EXPECT_EQ(set.add(output(path), 63), 0);
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(set.check(output(path), 64), -1); }),
            "(64): Output qeltas [o] and [o] would both write one file: data "
            "files [" +
                path + "] and [" + path + "].\n");
}

// Standard output redirected to a file for one scope.
class StdoutTo {
public:
  explicit StdoutTo(const std::string &path) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    EXPECT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  ~StdoutTo() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

private:
  int saved_;
};

TEST_F(FileSet, StandardOutputIsTheFileItsDescriptorIs) {
  const std::string err = stderr_of([&] {
    StdoutTo redirect(dir.path("in.dat"));
    qelta_file_set onto_input;
    ASSERT_EQ(onto_input.add_input(input, 50), 0);
    EXPECT_EQ(onto_input.add_output_fd("out", "-", STDOUT_FILENO, 51), -1);
  });
  EXPECT_EQ(err, "(51): Output qelta [out] data file [-] is the data file [" +
                     dir.path("in.dat") +
                     "] of input qelta [in]: it would be lost.\n");
  const std::string err2 = stderr_of([&] {
    StdoutTo redirect(dir.path("other.dat"));
    qelta_file_set two;
    ASSERT_EQ(two.add_input(input, 52), 0);
    EXPECT_EQ(two.add_output_fd("a", "-", STDOUT_FILENO, 53), 0);
    EXPECT_EQ(two.add_output_fd("b", "-", STDOUT_FILENO, 54), -1);
  });
  EXPECT_EQ(err2, "(54): Output qeltas [a] and [b] would both write one file: "
                  "data files [-] and [-].\n");
}

TEST(PublicLookups, FindBindIgnoresCaseAndDataPathSubstitutesTags) {
  qelta_test::Layout layout({"id", "Name", "city"});
  ASSERT_EQ(layout.rc, 0);
  qelta_bind_t *name = qelta_find_bind(layout.q.sorted_bind, 3, "NAME");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, &layout.q.bind[1]);
  EXPECT_EQ(qelta_find_bind(layout.q.sorted_bind, 3, "zip"), nullptr);
  EXPECT_EQ(qelta_find_bind(nullptr, 0, "id"), nullptr);

  qelta_cfg_t cfg{};
  cfg.data_file_path = const_cast<char *>("/d/%p/x_%p.dat");
  qelta_tag_t tag{const_cast<char *>("%p"), const_cast<char *>("3")};
  char *path = qelta_data_path(&cfg, &tag, 1);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "/d/3/x_3.dat");
  std::free(path);
}

} // namespace
