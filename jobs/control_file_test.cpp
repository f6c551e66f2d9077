// Tests of reading job control files: what a correct file gives, and the
// message of every kind of wrong file.
#include "control_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testutil.h"

// Leak checking (AddressSanitizer builds): the runner keeps its control
// tree, step table and recovery-log table until it ends, by design; the
// tests leave them too. A step's run frees its own tables.
extern "C" const char *__lsan_default_suppressions() {
  // LeakSanitizer reads this text as newline-separated rules; each "leak:NAME" rule hides any leak
  // whose allocating stack passes through that function, so the tables assign_job keeps are not
  // reported at test exit.
  return "leak:assign_job\nleak:sexpr_load\nleak:load_completed\n";
}

namespace {

using jobs_test::TempDir;
using jobs_test::write_file;

// The result of one assign_job call: its return code and standard error text, then the
// out-parameters it fills in. assign_job clears those itself before reading, so these defaults
// only matter before the call.
struct Job {
  int rc = 0;
  std::string err;
  const char *name = nullptr;
  step_t *step = nullptr;
  unsigned short step_cnt = 0;
  char **env = nullptr;
  unsigned short env_cnt = 0;
};

// The file goes into a fresh TempDir that is removed on return. The returned strings still hold,
// because assign_string stores pointers into the loaded tree, which assign_job never frees.
Job load_job(const std::string &text) {
  TempDir dir;
  const std::string path = dir / "job.ctl";
  write_file(path, text);
  Job job;
  job.err = stderr_of([&] {
    job.rc = assign_job(&job.name, &job.step, &job.step_cnt, &job.env,
                        &job.env_cnt, path.c_str());
  });
  // Messages that name the file show it as JOB.
  for (std::size_t at; (at = job.err.find(path)) != std::string::npos;)
    job.err.replace(at, path.size(), "JOB");
  // Each occurrence of the path has been replaced, so expected messages can say [JOB] whatever the
  // temporary directory is called.
  return job;
}

// Joins the table with single spaces so a whole environment list compares as one string; zero
// entries give "".
std::string env_list(char **env, unsigned short cnt) {
  std::string text;
  for (unsigned short i = 0; i < cnt; ++i)
    text += std::string(i ? " " : "") + env[i];
  return text;
}

// Attribute keywords and the word JOB match in any case, the job word may come after steps, and
// the "#" line is skipped by the loader. Repeated attributes either replace an earlier value or
// add to it, as the checks below show.
TEST(AssignJob, ReadsEveryAttributeInFileOrder) {
  const Job job = load_job(R"(
# nightly load
(
 (Step load
   (STDIN in.%s) (stdout first.txt) (stdout out.%n.txt extra)
   (stderr err.txt) (Partition 12)
   (exec cat -n) (EXEC sort -k "1 2")
   (Max-Processes 4)
   (successful-exit 1 3) (successful-exit) (successful-exit 7)
   (setenv (A x) (B y ignored)) (setenv) (setenv (C z)))
 JOB Nightly
 (setenv (HOME_DIR /tmp))
 (step report (exec true))
))");
  // The captured messages are streamed so that a failed load shows why.
  ASSERT_EQ(job.rc, 0) << job.err;
  EXPECT_EQ(job.err, "");
  EXPECT_STREQ(job.name, "Nightly");
  ASSERT_EQ(job.step_cnt, 2);
  const step_t &load = job.step[0];
  EXPECT_STREQ(load.name, "load");
  EXPECT_STREQ(load.stdin_fname, "in.%s");
  // The second stdout attribute overwrote the first, and assign_string takes only the cell after
  // the keyword, so "extra" is never looked at.
  EXPECT_STREQ(load.stdout_fname, "out.%n.txt");
  EXPECT_STREQ(load.stderr_fname, "err.txt");
  EXPECT_STREQ(load.divvy_fname, "12");
  ASSERT_EQ(load.exec_arg_cnt, 3);
  // assign_exec builds a fresh table each time, so EXEC replaced "cat -n". The quoted "1 2" stays
  // one argument: index 2 of the three.
  EXPECT_STREQ(load.exec_arg[0], "sort");
  EXPECT_STREQ(load.exec_arg[2], "1 2");
  EXPECT_EQ(load.max_processes, 4);
  std::string codes;
  // Collects every set flag, in ascending order, into one string.
  for (int code = 0; code < 256; ++code)
    if (load.successful_exit_code[code])
      codes += std::to_string(code) + " ";
  // Exit flags only accumulate. 0 is set by assign_step's default, 1 and 3 by the first list, none
  // by the empty list, and 7 by the last.
  EXPECT_EQ(codes, "0 1 3 7 ");
  // All setenv attributes of a step append to one table. The third word of (B y ignored) is
  // dropped because only the pair's first two cells are read, and the empty (setenv) adds nothing.
  EXPECT_EQ(env_list(load.env_var, load.env_var_cnt), "A=x B=y C=z");
  // A setenv tuple outside any step goes to assign_job's own list, not to a step.
  EXPECT_EQ(env_list(job.env, job.env_cnt), "HOME_DIR=/tmp");

  // This step shows assign_step's defaults: a zeroed step, max_processes 1, and only exit code 0
  // counted as success.
  const step_t &report = job.step[1];
  EXPECT_STREQ(report.name, "report");
  EXPECT_EQ(report.stdout_fname, nullptr);
  EXPECT_EQ(report.divvy_fname, nullptr);
  EXPECT_EQ(report.max_processes, 1);
  EXPECT_EQ(report.env_var_cnt, 0);
  EXPECT_EQ(report.successful_exit_code[0], 1);
  EXPECT_EQ(report.successful_exit_code[1], 0);
}

// assign_job requires only the job name; an empty step table is not an error.
TEST(AssignJob, AcceptsAJobWithoutSteps) {
  const Job job = load_job("(job empty)");
  EXPECT_EQ(job.rc, 0) << job.err;
  EXPECT_EQ(job.step_cnt, 0);
}

// Fifty bytes is the largest length log_text_fits accepts: a 51-byte name is refused in the
// Unrunnable cases.
TEST(AssignJob, NamesOfFiftyBytesAreAccepted) {
  const std::string fifty(50, 'n');
  const Job job =
      load_job("(job " + fifty + " (step " + fifty + " (exec true)))");
  EXPECT_EQ(job.rc, 0) << job.err;
}

std::string repeat(const std::string &text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

// Steps s0, s1, ...: step names must differ.
std::string numbered_steps(int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += "(step s" + std::to_string(i) + " (exec true)) ";
  return out;
}

// A control file's text and the exact standard error it must produce.
struct BadFile {
  std::string text;
  std::string message;
};

class AssignJobRefuses : public testing::TestWithParam<BadFile> {};

// Messages are compared whole, so the number in parentheses that each message begins with must
// match too.
TEST_P(AssignJobRefuses, WithItsMessage) {
  const Job job = load_job(GetParam().text);
  EXPECT_EQ(job.rc, -1);
  // A tuple's message is followed by the line the tuple begins on, here
  // always the file's first.
  std::string want = GetParam().message;
  // Tuple failures are followed by control_tuple_note's (200) line; whole-file errors from
  // control_file_error carry "in control file [" and no such note. "Too many steps" fails inside a
  // step's tuple, so it still gets the note. Its tuple counter, an unsigned short, has wrapped to
  // 0 at the 65536th step, which is why that message names no tuple.
  if (want.find("in control file [") == std::string::npos)
    want += "(200): That tuple begins on line 1 of control file [JOB].\n";
  EXPECT_EQ(job.err, want);
}

// A valid step named s, used to put a good tuple ahead of a faulty one or to repeat a name.
const std::string ok_step = "(step s (exec true))";

// "(job a stray)" fails as a second JOB because take_job_name checks for an existing name before
// it checks the word. "(job a ())" fails at the empty list (106), while "((step) s)" fails because
// the list's head is itself a list (111).
INSTANTIATE_TEST_SUITE_P(
    Syntax, AssignJobRefuses,
    testing::Values(
        BadFile{"(job a job b)",
                "(82): syntax error in tuple 2: expected only one JOB\n"},
        BadFile{"(job a stray)",
                "(82): syntax error in tuple 2: expected only one JOB\n"},
        BadFile{"(stray job a)",
                "(88): syntax error in tuple 1: expected string to be JOB\n"},
        BadFile{"(job)", "(41): syntax error in tuple 1: expected a string "
                         "after job\n"},
        BadFile{"(job (x))", "(41): syntax error in tuple 1: expected a "
                             "string after job\n"},
        BadFile{"(job a ())",
                "(106): syntax error in tuple 2: expected a string\n"},
        BadFile{"(job a ((step) s))",
                "(111): syntax error in tuple 2: expected a string\n"},
        BadFile{"(job a (step))",
                "(120): syntax error in tuple 2: null list\n"},
        BadFile{"(job a (setenv))",
                "(120): syntax error in tuple 2: null list\n"},
        BadFile{"(job a (stage s (exec true)))",
                "(139): syntax error in tuple 2: unknown section\n"},
        BadFile{"(job a (step s))",
                "(76): syntax error in tuple 2: null list\n"},
        BadFile{"(job a (step (s) (exec true)))",
                "(41): syntax error in tuple 2: expected a string after "
                "step\n"},
        BadFile{"(job a (step s exec))",
                "(82): syntax error in tuple 2: expected a list\n"},
        BadFile{"(job a (step s ()))",
                "(89): syntax error in tuple 2: expected a string\n"},
        BadFile{"(job a (step s ((exec) true)))",
                "(89): syntax error in tuple 2: expected a string\n"},
        BadFile{"(job a (step s (STDOUT)))",
                "(41): syntax error in tuple 2: expected a string after "
                "stdout\n"},
        BadFile{"(job a (step s (partition (3))))",
                "(41): syntax error in tuple 2: expected a string after "
                "partition\n"},
        BadFile{"(job a (step s (exec true (x))))",
                "(45): syntax error in tuple 2: expected a string\n"},
        BadFile{"(job a (step s (exec true) (max-processes 4x)))",
                "(144): syntax error in tuple 2: max processes [4x] must be "
                "an integer\n"},
        BadFile{"(job a (step s (exec true) (max-processes \"\")))",
                "(144): syntax error in tuple 2: max processes [] must be an "
                "integer\n"},
        BadFile{"(job a (step s (exec true) (max-processes)))",
                "(41): syntax error in tuple 2: expected a string after "
                "max-processes\n"},
        BadFile{"(job a (step s (exec true) (successful-exit 256)))",
                "(49): syntax error in tuple 2: expected a number between 0 "
                "and 255\n"},
        BadFile{"(job a (step s (exec true) (successful-exit 1 -1)))",
                "(49): syntax error in tuple 2: expected a number between 0 "
                "and 255\n"},
        BadFile{"(job a (step s (exec true) (successful-exit \"\")))",
                "(49): syntax error in tuple 2: expected a number between 0 "
                "and 255\n"},
        BadFile{"(job a (step s (exec true) (successful-exit 3x)))",
                "(49): syntax error in tuple 2: expected a number between 0 "
                "and 255\n"},
        BadFile{"(job a (step s (exec true) (successful-exit (1))))",
                "(43): syntax error in tuple 2: expected a string\n"},
        BadFile{"(job a (step s (exec true) (colour red)))",
                "(165): syntax error in tuple 2: unknown key word [colour] "
                "encountered\n"},
        BadFile{"(job a (step s (exec true) (" + std::string(70, 'k') + ")))",
                "(165): syntax error in tuple 2: unknown key word [" +
                    std::string(60, 'k') + "] encountered\n"},
        BadFile{"(job a (setenv x))",
                "(49): syntax error in tuple 2: expected a list\n"},
        BadFile{"(job a (setenv ()))",
                "(41): syntax error in tuple 2: expected a string after "
                "variable name\n"},
        BadFile{"(job a (setenv (A)))",
                "(63): syntax error in tuple 2: expected a string\n"},
        BadFile{"(job a (setenv (A (b))))",
                "(41): syntax error in tuple 2: expected a string after "
                "variable value\n"},
        // The job word and its name are one tuple.
        BadFile{"(job a " + ok_step + " (step t (exec true) (bogus 1)))",
                "(165): syntax error in tuple 3: unknown key word [bogus] "
                "encountered\n"}));

// Faults found when the file is read, before anything runs or is logged:
// a job or step that could not run, and names that a recovery-log record
// could not hold unchanged.
INSTANTIATE_TEST_SUITE_P(
    Unrunnable, AssignJobRefuses,
    testing::Values(
        BadFile{"(" + ok_step + ")",
                "(190): syntax error in control file [JOB]: expected JOB and "
                "the job's name\n"},
        BadFile{"()", "(190): syntax error in control file [JOB]: expected "
                      "JOB and the job's name\n"},
        BadFile{"stray\n", "(88): syntax error in tuple 1: expected string to "
                           "be JOB\n"},
        BadFile{"job\n", "(41): syntax error in tuple 1: expected a string "
                         "after job\n"},
        BadFile{"(job a (step s (max-processes 2)))",
                "(94): syntax error in tuple 2: step [s] has no program to "
                "exec\n"},
        BadFile{"(job a (step s (exec true) (exec)))",
                "(94): syntax error in tuple 2: step [s] has no program to "
                "exec\n"},
        BadFile{"(job " + std::string(51, 'j') + ")",
                "(100): syntax error in tuple 1: job name [" +
                    std::string(51, 'j') +
                    "] is longer than 50 bytes or holds \"|\" or a newline\n"},
        BadFile{"(job \"a|b\")", "(100): syntax error in tuple 1: job name "
                                 "[a|b] is longer than 50 bytes or holds "
                                 "\"|\" or a newline\n"},
        BadFile{"(job a (step \"x\ny\" (exec true)))",
                "(79): syntax error in tuple 2: step name [x\ny] is longer "
                "than 50 bytes or holds \"|\" or a newline\n"},
        // The log tells steps apart by their names, case included.
        BadFile{"(job a " + ok_step + " (setenv (A b)) (step S (exec true)) " +
                    ok_step + ")",
                "(130): syntax error in tuple 5: step name [s] is also the "
                "name of the step in tuple 2\n"},
        BadFile{
            "(job a (step " + std::string(80, 's') + " (exec true)))",
            "(79): syntax error in tuple 2: step name [" +
                std::string(60, 's') +
                "] is longer than 50 bytes or holds \"|\" or a newline\n"}));

// Counts that the 16-bit fields cannot hold are refused, never wrapped.
INSTANTIATE_TEST_SUITE_P(
    Counts, AssignJobRefuses,
    testing::Values(
        BadFile{"(job a (step s (exec true) (max-processes 65536)))",
                "(150): syntax error in tuple 2: max processes [65536] must "
                "be at most 65535\n"},
        BadFile{"(job a (step s (exec true) (max-processes -1)))",
                "(150): syntax error in tuple 2: max processes [-1] must be "
                "at most 65535\n"},
        BadFile{"(job a (step s (exec" + repeat(" a", 65536) + ")))",
                "(58): syntax error in tuple 2: too many exec arguments (at "
                "most 65535)\n"},
        BadFile{"(job a (setenv" + repeat(" (A b)", 65536) + "))",
                "(96): syntax error in tuple 2: too many environment pairs "
                "(at most 65535)\n"},
        BadFile{"(" + numbered_steps(65536) + "job a)",
                "(70): syntax error: too many steps (at most 65535)\n"}));

// Every message says where in the file its fault lies, "#" lines
// counted: the line a failing tuple begins on, the line the reader
// stopped at, a list never closed, or text after the job's list.
TEST(AssignJob, MessagesNameTheLineOfTheFile) {
  const BadFile cases[] = {
      {"# nightly\n(job a\n (step s\n  (exec true))\n# t\n (step t "
       "(exec true)\n  (colour red)))\n",
       "(165): syntax error in tuple 3: unknown key word [colour] "
       "encountered\n"
       "(200): That tuple begins on line 6 of control file [JOB].\n"},
      {"(job a\n (step s (exec true)))\r\n",
       "(63): failed to load s-expression from file [JOB]: [syntax error--a "
       "line ends with a carriage return]\n"
       "(201): That is line 2 of control file [JOB].\n"},
      {"(job a\n (step s (exec true))\n",
       "(63): failed to load s-expression from file [JOB]: [syntax "
       "error--unexpected end of expression]\n"
       "(202): The list that begins on line 1 of control file [JOB] is not "
       "closed.\n"},
      {"(job a\n (step s (exec true)))\n (step t (exec true)))\n",
       "(195): syntax error in control file [JOB]: text after the job's "
       "closing parenthesis: [(step t (exec true)))]\n"
       "(201): That is line 3 of control file [JOB].\n"},
  };
  // Each expectation streams the file's text, so a failure names its case.
  for (const BadFile &c : cases) {
    const Job job = load_job(c.text);
    EXPECT_EQ(job.rc, -1) << c.text;
    EXPECT_EQ(job.err, c.message) << c.text;
  }
}

// assign_exec refuses only when the count already equals 65535, so exactly 65535 arguments fit.
// grow_table reallocates at powers of two: at count 32768 the table grows to 65536 slots and holds
// the rest.
TEST(AssignJob, AcceptsTheLargestCounts) {
  const Job job = load_job("(job a (step s (max-processes 65535) (exec" +
                           repeat(" a", 65535) + ")))");
  ASSERT_EQ(job.rc, 0) << job.err;
  EXPECT_EQ(job.step[0].max_processes, 65535);
  EXPECT_EQ(job.step[0].exec_arg_cnt, 65535);
}

// Both load failures go through code (63). The first is a list never closed; the second is a file
// that cannot be opened.
TEST(AssignJob, ReportsAFileThatCannotBeLoaded) {
  Job job = load_job("(job a (step s (exec true))");
  EXPECT_EQ(job.rc, -1);
  EXPECT_NE(job.err.find("(63): failed to load s-expression from file ["),
            std::string::npos)
      << job.err;
  EXPECT_NE(job.err.find("]: [syntax error--"), std::string::npos) << job.err;

  const char *missing = "/nonexistent/job.ctl";
  // Called directly, not through load_job, so the path in the message stays as given. The Job's
  // old fields are reused because assign_job clears its outputs first.
  job.err = stderr_of([&] {
    job.rc = assign_job(&job.name, &job.step, &job.step_cnt, &job.env,
                        &job.env_cnt, missing);
  });
  EXPECT_EQ(job.rc, -1);
  EXPECT_NE(job.err.find("(63): failed to load s-expression from file "
                         "[/nonexistent/job.ctl]: ["),
            std::string::npos)
      << job.err;
}

// set_env_var expands and puts each string in order, so B's reference sees the A just put. The
// variables stay in the test process's environment afterwards, which is why their names carry a
// JOBS_TEST_ prefix.
TEST(SetEnvVar, LaterStringsSeeEarlierOnes) {
  char a[] = "JOBS_TEST_A=x";
  char b[] = "JOBS_TEST_B=${JOBS_TEST_A}y";
  char *env[] = {a, b};
  ASSERT_EQ(set_env_var(env, 2), 0);
  EXPECT_STREQ(std::getenv("JOBS_TEST_B"), "xy");
}

// strenv fails on the undefined reference after a message, and set_env_var returns before putenv,
// so JOBS_TEST_C is never defined.
TEST(SetEnvVar, FailsOnAnUndefinedReference) {
  char a[] = "JOBS_TEST_C=${JOBS_TEST_UNDEFINED}";
  char *env[] = {a};
  int rc = 0;
  const std::string err = stderr_of([&] { rc = set_env_var(env, 1); });
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("[JOBS_TEST_UNDEFINED] was not defined"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::getenv("JOBS_TEST_C"), nullptr);
}

} // namespace
