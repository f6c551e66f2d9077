// Tests of a step's process table: the processes the log lets a restart
// skip, and the check of a process's fields against its state.
#include "proc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

char zero[] = "0", one[] = "1", two[] = "2", err_name[] = "err.1";
char *texts[] = {zero, one, two};

struct free_table {
  void operator()(proc_t *table) const { std::free(table); }
};
using proc_table = std::unique_ptr<proc_t[], free_table>;

// A restart runs the partitions that did not end well, and a skipped one
// keeps its partition as the others do.
TEST(ProcTable, ListsThePartitionsToRunAndGivesEveryOneItsPartition) {
  char step[] = "s";
  // Sorted as the log's table is: partition 1 ended well, 2 failed.
  const completed_t completed[] = {{step, one, 0}, {step, two, 4}};
  unsigned char successful[256] = {1};
  const proc_table table(alloc_proc_tbl(3));
  ASSERT_NE(table, nullptr);
  proc_t *list = nullptr;
  unsigned short cnt = 0;
  ASSERT_EQ(set_proc_list(&list, &cnt, table.get(), completed, 2, texts, 3,
                          step, successful),
            0);
  ASSERT_EQ(cnt, 2);
  EXPECT_EQ(list, &table[0]);
  EXPECT_EQ(list->next, &table[2]);
  EXPECT_EQ(list->next->next, nullptr);
  table[1].state = Proc_skipped;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table[i].partition_ndx, i);
    EXPECT_EQ(table[i].slice_text, texts[i]);
    EXPECT_EQ(proc_misfit(&table[i], texts, 3), nullptr) << i;
  }
}

// A process of partition 1 in state, with the fields that the state
// gives it.
proc_t fitting(proc_state_t state) {
  static char prog[] = "true";
  static char *args[] = {prog, nullptr};
  proc_t proc{};
  proc.state = state;
  proc.partition_ndx = 1;
  proc.slice_text = one;
  proc.status = -1;
  proc.stderr_fd = 2;
  proc.pidfd = -1;
  if (state == Proc_held || state == Proc_running) {
    proc.pid = 100;
    proc.args = args;
    proc.pidfd = 7;
  }
  if (state == Proc_ended) {
    proc.pid = 100;
    proc.status = 3;
  }
  return proc;
}

TEST(ProcMisfit, NamesTheFieldThatDoesNotFitTheState) {
  for (int state = Proc_pending; state < Proc_state_cnt; ++state) {
    const proc_t proc = fitting(static_cast<proc_state_t>(state));
    EXPECT_EQ(proc_misfit(&proc, texts, 3), nullptr) << state;
  }
  struct Case {
    proc_state_t state;
    void (*change)(proc_t *);
    const char *field;
  } const cases[] = {
      {Proc_skipped, [](proc_t *p) { p->slice_text = nullptr; }, "slice_text"},
      {Proc_skipped, [](proc_t *p) { p->partition_ndx = 3; }, "partition_ndx"},
      {Proc_pending, [](proc_t *p) { p->pid = 100; }, "pid"},
      {Proc_pending, [](proc_t *p) { p->status = 0; }, "status"},
      {Proc_pending, [](proc_t *p) { p->noexec = 1; }, "noexec"},
      {Proc_held, [](proc_t *p) { p->pid = 0; }, "pid"},
      {Proc_held, [](proc_t *p) { p->args = nullptr; }, "args"},
      {Proc_held, [](proc_t *p) { p->stderr_fd = 5; }, "stderr_fd"},
      {Proc_running, [](proc_t *p) { p->status = 0; }, "status"},
      {Proc_running, [](proc_t *p) { p->pidfd = 2; }, "pidfd"},
      {Proc_ended, [](proc_t *p) { p->status = -1; }, "status"},
      {Proc_ended, [](proc_t *p) { p->signal = 9; }, "signal"},
      {Proc_ended, [](proc_t *p) { p->pidfd = 7; }, "pidfd"},
      {Proc_ended, [](proc_t *p) { p->stderr_fd = 5; }, "stderr_fd"},
      {Proc_ended, [](proc_t *p) { p->stderr_name = err_name; }, "stderr_name"},
  };
  for (const Case &c : cases) {
    proc_t proc = fitting(c.state);
    c.change(&proc);
    const char *misfit = proc_misfit(&proc, texts, 3);
    EXPECT_STREQ(misfit != nullptr ? misfit : "(none)", c.field) << c.state;
  }
  // What a running process holds once its child has reported.
  proc_t proc = fitting(Proc_running);
  proc.stderr_fd = 5;
  proc.noexec = 1;
  proc.stderr_name = err_name;
  EXPECT_EQ(proc_misfit(&proc, texts, 3), nullptr);
  // Without partitions a process has no text and index 0.
  proc = fitting(Proc_pending);
  EXPECT_STREQ(proc_misfit(&proc, nullptr, 0), "partition_ndx");
  proc.partition_ndx = 0;
  EXPECT_STREQ(proc_misfit(&proc, nullptr, 0), "slice_text");
  proc.slice_text = nullptr;
  EXPECT_EQ(proc_misfit(&proc, nullptr, 0), nullptr);
}

} // namespace
