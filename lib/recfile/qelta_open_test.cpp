// Tests of opening and closing record files: argument checks, the format
// from the name, the functions chosen from the separators, open modes and
// file modes, program binds, the standard streams, close failures and the
// debug trace.
#include "recfile/qelta_int.h"
#include "recfile/testutil.h"
#include "util/msg.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
// Declared only in AddressSanitizer builds; OpenFailure reads it to count the heap bytes still
// live after a failed open.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qelta_test::Cfg;
using qelta_test::RecDir;

// A record file "t" of two fields in a fresh directory, looked up.
struct Fixture {
  // Temporary directory holding the layout, the configuration line and the data file of the record
  // file "t".
  RecDir d;
  Cfg c;
  // The default record separator is given as the character code "10", which the read handle shows
  // as '\n'; an empty escape means no escape character. The data argument is the data file path as
  // written in the configuration, and may hold tags such as %p. qelta_cfg must succeed here,
  // because every open below takes &c.cfg.
  explicit Fixture(const std::string &data, const std::string &fs = ",",
                   const std::string &rs = "10", const std::string &esc = "") {
    d.add_record_file("t", {"id", "name"}, fs, rs, esc, data);
    EXPECT_EQ(qelta_cfg(&c.cfg, "t"), 0);
  }
  // Opens with no program binds and no tags. For example, blocks 3 and buffers 2 give io_block_cnt
  // 3 and a ring of two buffer headers (see HandleDescribesTheFileAndItsBuffer).
  qelta_t *read_open(unsigned short blocks = 4, unsigned short buffers = 1) {
    return qelta_read_open(&c.cfg, nullptr, 0, nullptr, 0, blocks, buffers);
  }
  // Write opens always use 4 blocks and 1 buffer; only the open mode varies between tests.
  qelta_t *write_open(qelta_open_mode_t mode = Qelta_trunc) {
    return qelta_write_open(&c.cfg, nullptr, 0, nullptr, 0, 4, 1, mode);
  }
};

// The same bad arguments go to both the read and the write open. The expected text lists every
// specific complaint and only then the generic (45) line, so the checks keep going after the first
// failure. For example, zero blocks and zero buffers give two messages.
TEST(OpenArgs, EveryBadArgumentIsReportedThenTheOpenFails) {
  Fixture f("t.dat");
  f.d.write("t.dat", "");
  // Only a target for the bind slot; its value is never read.
  char *v = nullptr;
  qelta_bind_t prog[] = {{"id", &v, nullptr}};
  struct Case {
    const qelta_bind_t *bind;
    unsigned short bind_cnt, blocks, buffers;
    std::string err;
  } cases[] = {
      {nullptr, 0, 0, 0,
       "(81): Must specify number of I/O blocks for buffer.\n"
       "(90): Must specify number of I/O buffers.\n"},
      {prog, 0, 4, 1, "(54): Bind arguments are inconsistent.\n"},
      {nullptr, 1, 4, 1, "(54): Bind arguments are inconsistent.\n"},
  };
  // A bind array with a count of 0, or a count of 1 with a null array, are both "inconsistent".
  for (const Case &c : cases) {
    std::string want = c.err + "(45): Invalid function arguments while "
                               "opening [t].\n";
    EXPECT_EQ(stderr_of([&] {
                EXPECT_EQ(qelta_read_open(&f.c.cfg, c.bind, c.bind_cnt, nullptr,
                                          0, c.blocks, c.buffers),
                          nullptr);
              }),
              want);
    EXPECT_EQ(stderr_of([&] {
                EXPECT_EQ(qelta_write_open(&f.c.cfg, c.bind, c.bind_cnt,
                                           nullptr, 0, c.blocks, c.buffers,
                                           Qelta_trunc),
                          nullptr);
              }),
              want);
  }
  // With no cfg there is no name to report, so the closing line says [unknown].
  EXPECT_EQ(stderr_of([] {
              EXPECT_EQ(qelta_read_open(nullptr, nullptr, 0, nullptr, 0, 4, 1),
                        nullptr);
            }),
            "(43): qelta_cfg_t pointer argument was null.\n"
            "(45): Invalid function arguments while opening [unknown].\n");
  // A zero-filled cfg fails two separate checks, the null name and the null data path, before the
  // generic failure.
  qelta_cfg_t empty{};
  EXPECT_EQ(stderr_of([&] {
              EXPECT_EQ(qelta_read_open(&empty, nullptr, 0, nullptr, 0, 4, 1),
                        nullptr);
            }),
            "(63): Qelta name was null.\n"
            "(72): File data_file_path was null.\n"
            "(45): Invalid function arguments while opening [unknown].\n");
}

// Gzip needs ".gz" at the very end, in lower case, after at least one other character. So ".gz",
// "a.GZ" and "a.gz.txt" stay ascii, and so does "-".
TEST(IdentifyFormat, OnlyALowerCaseGzSuffixAfterANameIsGzip) {
  struct Case {
    const char *name;
    qelta_format_t format;
  } cases[] = {
      {"/d/x.gz", Qelta_zipped}, {"a.gz", Qelta_zipped},
      {".gz", Qelta_ascii},      {"a.GZ", Qelta_ascii},
      {"a.gz.txt", Qelta_ascii}, {"-", Qelta_ascii},
      {"agz", Qelta_ascii},
  };
  for (const Case &c : cases)
    EXPECT_EQ(_qelta_identify_format(c.name), c.format) << c.name;
}

TEST(OpenRead, HandleDescribesTheFileAndItsBuffer) {
  // The tag %p in the data path is replaced by "07", so the file opened is part_07.dat.
  Fixture f("part_%p.dat");
  f.d.write("part_07.dat", "");
  char pp[] = "%p", v07[] = "07";
  qelta_tag_t tags[] = {{pp, v07}};
  qelta_t *q = qelta_read_open(&f.c.cfg, nullptr, 0, tags, 1, 3, 2);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->file_name, f.d.path("part_07.dat"));
  EXPECT_EQ(q->qelta_name, f.c.cfg.qelta_name);
  EXPECT_EQ(q->format, Qelta_ascii);
  EXPECT_EQ(q->record_type, Qelta_delimited);
  EXPECT_EQ(q->error, Qelta_ok);
  // With no program binds, bind_cnt equals the layout's two fields.
  EXPECT_EQ(q->bind_cnt, 2);
  EXPECT_EQ(q->separators.field_separator, ',');
  EXPECT_EQ(q->separators.record_separator, '\n');

  struct stat st;
  ASSERT_EQ(fstat(q->fd, &st), 0);
  // The block length is the file system's preferred size, but never below 1024. For example, an
  // st_blksize of 4096 gives 4096 and a buffer of 3 * 4096 = 12288, while 512 would give 1024 and
  // 3072.
  size_t block = st.st_blksize >= 1024 ? st.st_blksize : 1024;
  EXPECT_EQ(q->io_block_length, block);
  EXPECT_EQ(q->io_block_cnt, 3);
  EXPECT_EQ(q->buffer_length, 3 * block);

  // A ring of two headers; all work goes through the first, which starts
  // exhausted so that the first read refills.
  qelta_buffer_t *b = q->buffer_base;
  // The I/O side and the application side both start on the base header.
  EXPECT_EQ(q->io_buffer, b);
  EXPECT_EQ(q->app_buffer, b);
  EXPECT_EQ(b->buffer_ndx, 0);
  EXPECT_EQ(b->next->buffer_ndx, 1);
  // Two buffers requested means the ring closes after the second header.
  EXPECT_EQ(b->next->next, b);
  ASSERT_NE(b->state, nullptr);
  EXPECT_EQ(b->buffer_area_end, b->buffer_area + q->buffer_length);
  // The read pointer already sits at the end of the area, so no bytes are pending.
  EXPECT_EQ(b->buf_ptr, b->buffer_area_end);
  EXPECT_EQ(b->buf_ptr_end, b->buffer_area_end);
  EXPECT_EQ(qelta_read_close(q), 0);
}

// An escape character (92) selects the escaped parser and overflow handler, even when the field
// separator is empty. With all three separators empty, records are variable length, with no field
// parser and a variable-record refill. The failure function is the same in every case.
TEST(OpenRead, FunctionsFollowTheSeparators) {
  struct Case {
    const char *fs, *rs, *esc;
    qelta_record_type_t type;
    qelta_parse_func_t parse;
    qelta_overflow_func_t overflow;
    qelta_buffer_func_t refill;
  } cases[] = {
      {",", "10", "92", Qelta_delimited, _qelta_parse_escaped_field,
       _qelta_escaped_overflow, _qelta_refill_ascii_buffer},
      {"", "10", "92", Qelta_delimited, _qelta_parse_escaped_field,
       _qelta_escaped_overflow, _qelta_refill_ascii_buffer},
      {",", "10", "", Qelta_delimited, _qelta_parse_field, _qelta_overflow,
       _qelta_refill_ascii_buffer},
      {"", "", "", Qelta_variable_length, nullptr, nullptr,
       _qelta_var_rec_refill_ascii_buffer},
  };
  for (const Case &c : cases) {
    Fixture f("t.dat", c.fs, c.rs, c.esc);
    // Each case gets a fresh fixture and an empty data file, so only the separators differ.
    f.d.write("t.dat", "");
    qelta_t *q = f.read_open();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->record_type, c.type);
    EXPECT_EQ(q->parse_func, c.parse);
    EXPECT_EQ(q->overflow_func, c.overflow);
    EXPECT_EQ(q->buffer_func, c.refill);
    EXPECT_EQ(q->failure_func, _qelta_parse_record_failure);
    EXPECT_EQ(qelta_read_close(q), 0);
  }
}

// For writing, the escape decides between the escaped and plain formatters. Without separators the
// type is variable length and both formatters are null. The failure and flush functions do not
// depend on the case.
TEST(OpenWrite, FunctionsFollowTheSeparators) {
  struct Case {
    const char *fs, *esc;
    qelta_record_type_t type;
    qelta_format_str_func_t str_func;
    qelta_format_func_t func;
  } cases[] = {
      {",", "92", Qelta_delimited, _qelta_format_escaped_str_field,
       _qelta_format_escaped_field},
      {",", "", Qelta_delimited, _qelta_format_str_field, _qelta_format_field},
      {"", "", Qelta_variable_length, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    Fixture f("t.dat", c.fs, "10", c.esc);
    // No data file is written beforehand; the write open in trunc mode makes it.
    qelta_t *q = f.write_open();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->record_type, c.type);
    EXPECT_EQ(q->format_str_func, c.str_func);
    EXPECT_EQ(q->format_func, c.func);
    EXPECT_EQ(q->failure_func, _qelta_var_field_failure);
    EXPECT_EQ(q->buffer_func, _qelta_flush_ascii_buffer);
    EXPECT_EQ(q->open_mode, Qelta_trunc);
    qelta_buffer_t *b = q->buffer_base;
    // A fresh write buffer is wholly free: the pointer is at the start and the limit is at the
    // end.
    EXPECT_EQ(b->buf_ptr, b->buffer_area);
    EXPECT_EQ(b->buf_ptr_end, b->buffer_area_end);
    qelta_write_close(q);
  }
}

// A gzip writer closed without writing any record still leaves a file the gzip reader accepts. The
// refill function then follows the field separator, as in the ascii case.
TEST(OpenGzip, NameEndingInGzChoosesTheGzipFunctions) {
  struct Case {
    const char *fs;
    qelta_buffer_func_t refill;
  } cases[] = {{",", _qelta_refill_zipped_buffer},
               {"", _qelta_var_rec_refill_zipped_buffer}};
  for (const Case &c : cases) {
    Fixture f("t.gz", c.fs);
    qelta_t *w = f.write_open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->format, Qelta_zipped);
    EXPECT_EQ(w->buffer_func, _qelta_flush_zipped_buffer);
    EXPECT_NE(w->zstream, nullptr);
    ASSERT_EQ(qelta_write_close(w), 0);
    qelta_t *r = f.read_open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->format, Qelta_zipped);
    EXPECT_EQ(r->buffer_func, c.refill);
    // On an empty file the first read returns -1 and sets the all-data-processed code rather than
    // an error.
    EXPECT_EQ(qelta_read(r), -1);
    EXPECT_EQ(r->error, Qelta_all_data_processed);
    EXPECT_EQ(qelta_read_close(r), 0);
  }
}

// The directory is missing, so both opens fail. The system error line comes first, and the message
// naming the full path comes last.
TEST(OpenFile, FailuresAreReported) {
  Fixture f("no/such/dir/t.dat");
  std::string path = f.d.path("no/such/dir/t.dat");
  std::string err = stderr_of([&] { EXPECT_EQ(f.read_open(), nullptr); });
  EXPECT_NE(err.find("(61): open() failed\n"), std::string::npos) << err;
  EXPECT_TRUE(
      err.ends_with("(62): Failed to open file [" + path + "] for reading.\n"))
      << err;
  err = stderr_of([&] { EXPECT_EQ(f.write_open(), nullptr); });
  EXPECT_NE(err.find("(73): open() failed\n"), std::string::npos) << err;
  EXPECT_TRUE(
      err.ends_with("(74): Failed to open file [" + path + "] for writing.\n"))
      << err;
  // Mode 7 is outside the enum. The whole output is the mode message, with no open() failure, so
  // the mode is rejected before any attempt to open the missing path.
  err = stderr_of([&] {
    EXPECT_EQ(f.write_open(static_cast<qelta_open_mode_t>(7)), nullptr);
  });
  EXPECT_EQ(err, "(58): Unknown file open mode (7) encountered.\n");
}

TEST(OpenFile, TagSubstitutionFailureFailsTheOpen) {
  // The environment variable is 4097 characters long, so the substituted path is longer than the
  // substitution accepts.
  setenv("QELTA_TEST_LONG", std::string(4097, 'x').c_str(), 1);
  Fixture f("${QELTA_TEST_LONG}");
  // The variable exists only while the Fixture is built, yet the failed open still reports the
  // long expanded path of x characters.
  unsetenv("QELTA_TEST_LONG");
  std::string err = stderr_of([&] { EXPECT_EQ(f.read_open(), nullptr); });
  EXPECT_TRUE(err.starts_with("(44): file path [xxx")) << err;
}

// All steps run on the same file. Append keeps "old,1" and adds after it, an empty second field is
// written as "c,", trunc discards earlier content, and trunc with no rows leaves an empty file.
TEST(OpenWrite, TruncEmptiesAppendAddsAndNewFilesFollowTheUmask) {
  Fixture f("t.dat");
  f.d.write("t.dat", "old,1\n");
  struct Step {
    qelta_open_mode_t mode;
    std::vector<qelta_test::Row> rows;
    const char *file;
  } steps[] = {
      {Qelta_append, {{"a", "1"}}, "old,1\na,1\n"},
      {Qelta_append, {{"b", "2"}, {"c", ""}}, "old,1\na,1\nb,2\nc,\n"},
      {Qelta_trunc, {{"d", "4"}}, "d,4\n"},
      {Qelta_trunc, {}, ""},
  };
  for (const Step &st : steps) {
    qelta_t *q = f.write_open(st.mode);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(qelta_test::write_rows(q, st.rows), 0);
    EXPECT_EQ(qelta_write_close(q), 0);
    EXPECT_EQ(f.d.read("t.dat"), st.file);
  }

  // With umask 027, a file created with mode 0666 ends up as 0640. The old mask is restored right
  // after the open, so only this create is affected. Append on a missing file creates it.
  mode_t old_mask = umask(027);
  Fixture g("new.dat");
  qelta_t *q = g.write_open(Qelta_append);
  umask(old_mask);
  ASSERT_NE(q, nullptr);
  struct stat st;
  ASSERT_EQ(stat(g.d.path("new.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(qelta_write_close(q), 0);
}

// The opener of the record tools' outputs: whether it made the file is
// told by the create itself; a dangling link makes its target; nothing is
// emptied; a loop of links fails as the library's opens fail.
TEST(OpenDataFile, MadeIsToldByTheCreateAndADanglingLinkMakesItsTarget) {
  // Links: to_old points to an existing file, dangling points to sub/made.dat before sub exists,
  // and twice points to dangling, so opening twice has to follow two links to a missing target.
  qelta_test::TempDir d;
  d.write("old.dat", "kept\n");
  ASSERT_EQ(symlink("old.dat", d.path("to_old").c_str()), 0);
  ASSERT_EQ(symlink("sub/made.dat", d.path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("dangling", d.path("twice").c_str()), 0);
  ASSERT_EQ(mkdir(d.path("sub").c_str(), 0777), 0);
  struct Case {
    const char *name;
    bool made;
    const char *made_at; // where the file was made
  } cases[] = {
      {"new.dat", true, "new.dat"},
      {"old.dat", false, ""},
      {"to_old", false, ""},
      {"twice", true, "sub/made.dat"},
      {"dangling", false, ""}, // made by the case before
  };
  for (const Case &c : cases) {
    int fd = -1;
    // The outputs start out as the opposite of the expected result, so each call must set made and
    // made_path itself.
    bool made = !c.made;
    std::string made_path = "x";
    ASSERT_EQ(qelta_open_data_file(&fd, &made, &made_path,
                                   d.path(c.name).c_str()),
              0)
        << c.name;
    EXPECT_EQ(made, c.made) << c.name;
    // When the file is made through links, made_path is the final target, not the name that was
    // opened.
    EXPECT_EQ(made_path, c.made ? d.path(c.made_at) : "") << c.name;
    EXPECT_EQ(write(fd, "+\n", 2), 2);
    EXPECT_EQ(close(fd), 0);
  }
  // old.dat was reached twice (directly and via to_old) and keeps its line, so nothing is
  // truncated. sub/made.dat got one line from the create through twice and one through dangling.
  EXPECT_EQ(d.read("old.dat"), "kept\n+\n+\n");
  EXPECT_EQ(d.read("sub/made.dat"), "+\n+\n");
  // A loop of links, and a directory that is not there.
  ASSERT_EQ(symlink("loop_b", d.path("loop_a").c_str()), 0);
  ASSERT_EQ(symlink("loop_a", d.path("loop_b").c_str()), 0);
  // The first name gives ELOOP and the second gives ENOENT. The first letter of the name picks the
  // errno that is expected.
  for (const char *name : {"loop_a", "none/x.dat"}) {
    int fd = 0;
    bool made = true;
    std::string made_path;
    const std::string path = d.path(name);
    const std::string err = stderr_of([&] {
      EXPECT_EQ(qelta_open_data_file(&fd, &made, &made_path, path.c_str()),
                -1);
    });
    EXPECT_EQ(masked(err),
              unix_report(73, "open() failed",
                          name[0] == 'l' ? ELOOP : ENOENT) +
                  "(74): Failed to open file [" + path + "] for writing.\n");
    // Even on failure the outputs are reset: fd to -1 and made to false.
    EXPECT_EQ(fd, -1);
    EXPECT_FALSE(made);
  }
}

// A handle on the caller's descriptor writes there, empties nothing, and
// closes it.
TEST(OpenWrite, OnADescriptorTheHandleWritesAtItsEndAndClosesIt) {
  // Runs once for ascii and once for gzip. The first handle writes "a,1" by path; the second is
  // given a descriptor opened with O_APPEND.
  for (const char *name : {"t.dat", "t.dat.gz"}) {
    Fixture f(name);
    f.d.write(name, "");
    qelta_t *first = f.write_open(Qelta_trunc);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qelta_test::write_rows(first, {{"a", "1"}}), 0);
    EXPECT_EQ(qelta_write_close(first), 0);
    const int fd = open(f.d.path(name).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // Qelta_trunc is passed, but the caller's descriptor is used as given, so "a,1" survives.
    qelta_t *q =
        qelta_write_open_fd(&f.c.cfg, nullptr, 0, nullptr, 0, 4, 1,
                            Qelta_trunc, fd);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->fd, fd);
    EXPECT_EQ(qelta_test::write_rows(q, {{"b", "2"}}), 0);
    EXPECT_EQ(qelta_write_close(q), 0);
    // F_GETFD failing shows that the write close closed the caller's descriptor.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    qelta_t *in = f.read_open();
    ASSERT_NE(in, nullptr);
    // In the gzip case the file now holds two compressed streams one after the other, and reading
    // returns the rows of both.
    EXPECT_EQ(qelta_test::read_rows(in),
              (std::vector<qelta_test::Row>{{"a", "1"}, {"b", "2"}}))
        << name;
    qelta_read_close(in);
  }
  // A failed open closes it too.
  Fixture f("t.dat");
  // The descriptor is valid; only the bad mode makes the open fail, and it must still be closed.
  const int fd = open(f.d.path("t.dat").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(stderr_of([&] {
              EXPECT_EQ(qelta_write_open_fd(&f.c.cfg, nullptr, 0, nullptr, 0,
                                            4, 1,
                                            static_cast<qelta_open_mode_t>(7),
                                            fd),
                        nullptr);
            }),
            "(58): Unknown file open mode (7) encountered.\n");
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// Program binds replace the layout's slots of the fields they name: on
// writing their values are taken (up to the NUL without a length), on
// reading the values are stored in them; other fields keep their slots.
TEST(OpenProgramBinds, ProgramVariablesAreWrittenAndRead) {
  Fixture f("t.dat");
  char *id = nullptr, *name = nullptr;
  size_t name_len = 0;
  // The upper-case names still match the layout's fields id and name. ID has no length pointer, so
  // its value is taken up to the NUL. Name has one, so its length limits what is written.
  qelta_bind_t prog[] = {{"ID", &id, nullptr}, {"Name", &name, &name_len}};
  qelta_t *w =
      qelta_write_open(&f.c.cfg, prog, 2, nullptr, 0, 4, 1, Qelta_trunc);
  ASSERT_NE(w, nullptr);
  char id1[] = "17", name1[] = "Ann and more";
  id = id1;
  name = name1;
  // Only the first 3 bytes of "Ann and more" are written, giving "17,Ann".
  name_len = 3;
  ASSERT_EQ(qelta_write(w), 0);
  ASSERT_EQ(qelta_write_close(w), 0);
  EXPECT_EQ(f.d.read("t.dat"), "17,Ann\n");

  char *rid = nullptr, *rname = nullptr;
  size_t rname_len = 99;
  // Only id is bound for reading. The name field keeps the layout's own slot, reached through
  // r->bind[1].
  qelta_bind_t rprog[] = {{"id", &rid, nullptr}};
  qelta_t *r = qelta_read_open(&f.c.cfg, rprog, 1, nullptr, 0, 4, 1);
  ASSERT_NE(r, nullptr);
  // The bind slot holds the program's pointer variable itself, so each read stores into rid
  // directly.
  EXPECT_EQ(r->bind[0].field_buffer, &rid);
  ASSERT_EQ(qelta_read(r), 0);
  EXPECT_STREQ(rid, "17");
  rname = *r->bind[1].field_buffer;
  rname_len = *r->bind[1].field_length;
  EXPECT_EQ(std::string(rname, rname_len), "Ann");
  EXPECT_EQ(qelta_read(r), -1);
  EXPECT_EQ(r->error, Qelta_all_data_processed);
  EXPECT_EQ(qelta_read_close(r), 0);

  // A bind name that matches no field fails the open, and the error also names the layout file.
  qelta_bind_t unknown[] = {{"nope", &rid, nullptr}};
  std::string err = stderr_of([&] {
    EXPECT_EQ(qelta_read_open(&f.c.cfg, unknown, 1, nullptr, 0, 4, 1), nullptr);
  });
  // The layout, found along CFGPATH, is named by its path.
  EXPECT_EQ(err, "(62): Failed to match program bind variable [nope] with "
                 "record layout.\n(63): The layout file of Qelta [t] is [" +
                     f.d.path("t.lay") + "].\n");
}

// An open that fails after building its handle frees all it allocated,
// the private slots too, with or without program binds (one field bound
// here, or an unknown name). The sanitizer's allocator counts the bytes in
// use exactly (the C library's count holds freed chunks in its caches).
TEST(OpenFailure, FreesEverythingItAllocated) {
#if !defined(__SANITIZE_ADDRESS__)
  // Without the sanitizer's exact count, the check cannot be made.
  GTEST_SKIP() << "counted by the AddressSanitizer build";
#else
  Fixture f("no/such/dir/t.dat");
  char *id = nullptr;
  qelta_bind_t one[] = {{"id", &id, nullptr}};
  qelta_bind_t unknown[] = {{"nope", &id, nullptr}};
  const std::function<qelta_t *()> opens[] = {
      [&] { return f.read_open(); },
      [&] { return f.write_open(); },
      [&] { return qelta_read_open(&f.c.cfg, one, 1, nullptr, 0, 4, 1); },
      [&] { return qelta_read_open(&f.c.cfg, unknown, 1, nullptr, 0, 4, 1); },
  };
  // Each open runs twice and only the second is measured. Equal counts mean the failed open left
  // no allocation live, whether it failed at the file or at an unknown bind.
  for (const auto &open : opens) {
    stderr_of([&] {
      // The first failure's message sets up the stream's buffer.
      EXPECT_EQ(open(), nullptr);
      const size_t before = __sanitizer_get_current_allocated_bytes();
      EXPECT_EQ(open(), nullptr);
      EXPECT_EQ(__sanitizer_get_current_allocated_bytes(), before);
    });
  }
#endif
}

TEST(OpenStdStreams, DashIsStandardInputOrOutputAndNeverGzip) {
  RecDir d;
  d.write("t.lay", "id\n");
  // The configuration gives record t a comma field separator, a record separator of 10, no escape,
  // the layout t.lay, and a data path that is just the tag %p.
  d.add_cfg_line("t:,:10::t.lay:%p");
  Cfg c;
  ASSERT_EQ(qelta_cfg(&c.cfg, "t"), 0);
  char pp[] = "%p", dash[] = "-";
  qelta_tag_t tags[] = {{pp, dash}};
  // The closes close descriptors 0 and 1: they come back afterwards.
  struct Restore {
    // Copies of descriptors 0 and 1 are taken before any open; the destructor puts them back and
    // releases the copies.
    int in = dup(0), out = dup(1);
    ~Restore() {
      dup2(in, 0);
      dup2(out, 1);
      close(in);
      close(out);
    }
  } restore;
  ASSERT_GE(restore.in, 0);
  ASSERT_GE(restore.out, 0);
  qelta_t *r = qelta_read_open(&c.cfg, nullptr, 0, tags, 1, 4, 1);
  ASSERT_NE(r, nullptr);
  // The name stays "-"; it is not resolved to any path.
  EXPECT_STREQ(r->file_name, "-");
  EXPECT_EQ(r->fd, 0);
  EXPECT_EQ(r->format, Qelta_ascii);
  EXPECT_EQ(qelta_read_close(r), 0);
  // Anything stdio still holds for descriptor 1 is flushed before the write handle takes it over
  // and closes it.
  std::fflush(stdout);
  qelta_t *w = qelta_write_open(&c.cfg, nullptr, 0, tags, 1, 4, 1, Qelta_trunc);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->fd, 1);
  qelta_write_close(w);
}

TEST(Close, NullHandleAndFailingClose) {
  // A null read handle is reported and returns -1. A null write handle instead ends the process,
  // which is why a death test is used there.
  EXPECT_EQ(stderr_of([] { EXPECT_EQ(qelta_read_close(nullptr), -1); }),
            "(46): Function argument to qelta_read_close() cannot be null.\n");
  EXPECT_DEATH(qelta_write_close(nullptr),
               "\\(47\\): Function argument to qelta_write_close\\(\\) cannot "
               "be null\\.\n");

  Fixture f("t.dat");
  f.d.write("t.dat", "");
  qelta_t *q = f.read_open();
  ASSERT_NE(q, nullptr);
  // Descriptor -1 makes the library's own close() fail, so the close returns -1 with the system
  // error message.
  close(q->fd);
  q->fd = -1; // the close then fails
  int rc = 0;
  std::string err = stderr_of([&] { rc = qelta_read_close(q); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("(73): close() failed\n"), std::string::npos) << err;
}

TEST(OpenDebug, TracesTheOpenAndTheBuffer) {
  // The name holds ".gz" but does not end in it, so the trace must show ascii.
  Fixture f("t.gz.txt");
  f.d.write("t.gz.txt", "");
  // The trace goes to stderr only while debug_flag is set. It is cleared before any assertion, so
  // a failure does not leave it on for later tests.
  debug_flag = 1;
  qelta_t *q = nullptr;
  std::string err = stderr_of([&] { q = f.read_open(2, 1); });
  debug_flag = 0;
  ASSERT_NE(q, nullptr);
  EXPECT_NE(err.find("End _qelta_identify_format() returning Qelta_ascii at "),
            std::string::npos)
      << err;
  // The trace shows how the buffer length is derived: the block length times the 2 blocks
  // requested.
  EXPECT_NE(err.find("I/O block length " + std::to_string(q->io_block_length) +
                     " * block count 2 = buffer length " +
                     std::to_string(q->buffer_length) + "\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("opened file [" + f.d.path("t.gz.txt") + "]\n"),
            std::string::npos)
      << err;
  // The trace ends by reporting the returned handle as a hexadecimal pointer.
  EXPECT_NE(err.find("End qelta_read_open() returning 0x"), std::string::npos)
      << err;
  EXPECT_EQ(qelta_read_close(q), 0);
}

} // namespace
