// The process table of a step: the table itself, the list of the
// processes still to run, which leaves out those that the recovery log
// shows ended well, and the check of a process's fields against its
// state.
#include "proc.h"

#include <cstdlib>

#include "util/msg.h"

// Each entry starts zeroed, then takes the values that proc_misfit expects of a process not yet
// started: status -1, stderr_fd 2 and pidfd -1. When calloc fails, the loop's condition skips
// every entry and NULL is returned.
proc_t *alloc_proc_tbl(unsigned short count) {
  trace_start("alloc_proc_tbl");
  proc_t *table = static_cast<proc_t *>(std::calloc(count, sizeof(proc_t)));
  if (table == nullptr)
    unix_error("malloc() failed", "", 43);
  for (unsigned short i = 0; table != nullptr && i < count; ++i) {
    table[i].status = -1;
    table[i].stderr_fd = 2;
    table[i].pidfd = -1;
  }
  return trace_end_ptr("alloc_proc_tbl", table);
}

// Links the table's entries, in partition order, into a doubly linked list through prev and next.
// It leaves out each partition that completed_status finds done, and counts the linked ones in
// *proc_list_cnt.
int set_proc_list(proc_t **proc_list, unsigned short *proc_list_cnt,
                  proc_t *proc_tbl, const completed_t *completed,
                  unsigned long completed_cnt, char **divvy_text,
                  unsigned short divvy_text_cnt, const char *step_name,
                  const unsigned char *successful_exit_code) {
  PRECONDITION(proc_list != nullptr);
  PRECONDITION(proc_list_cnt != nullptr);
  PRECONDITION(proc_tbl != nullptr);
  PRECONDITION(step_name != nullptr);
  PRECONDITION(successful_exit_code != nullptr);
  trace_start("set_proc_list");
  *proc_list = nullptr;
  *proc_list_cnt = 0;
  proc_t *tail = nullptr;
  // Without partitions only entry 0 is considered, with slice_text NULL. For example, with three
  // texts and completed showing the second done, the list is entries 0 and 2, and the count is 2.
  const unsigned count = divvy_text != nullptr ? divvy_text_cnt : 1;
  for (unsigned i = 0; i < count; ++i) {
    proc_t *proc = &proc_tbl[i];
    char *slice_text = divvy_text != nullptr ? divvy_text[i] : nullptr;
    if (divvy_text != nullptr) {
      proc->partition_ndx = static_cast<int>(i);
      proc->slice_text = slice_text;
    }
    // With no completed records nothing is looked up, so every entry is linked.
    if (completed_cnt > 0) {
      int done = 0;
      if (completed_status(&done, completed, completed_cnt, slice_text,
                           step_name, successful_exit_code) < 0)
        return trace_end_d("set_proc_list", -1);
      if (done) {
        debugf("partition [%s] already completed\n",
               slice_text ? slice_text : "");
        continue;
      }
    }
    // Appending at the tail keeps the list in partition order, so the head is always the lowest
    // index not yet done.
    proc->prev = tail;
    proc->next = nullptr;
    if (tail != nullptr)
      tail->next = proc;
    else
      *proc_list = proc;
    tail = proc;
    ++*proc_list_cnt;
  }
  return trace_end_d("set_proc_list", 0);
}

// Takes proc out of the list without a walk. When proc is the head, the head moves to its
// successor. Proc must be on this list.
void unlink_proc(proc_t **proc_list, proc_t *proc) {
  PRECONDITION(proc_list != nullptr);
  PRECONDITION(proc != nullptr);
  if (proc->prev != nullptr)
    proc->prev->next = proc->next;
  else
    *proc_list = proc->next;
  if (proc->next != nullptr)
    proc->next->prev = proc->prev;
  proc->prev = proc->next = nullptr;
}

// A comparator in qsort's form, ordering processes by ascending pid.
int proc_cmp(const void *x, const void *y) {
  return static_cast<const proc_t *>(x)->pid -
         static_cast<const proc_t *>(y)->pid;
}

// Returns the name of the first field that does not fit the process's state, or NULL when all fit.
// For example, a pending process with pid 42 gives "pid".
const char *proc_misfit(const proc_t *proc, char **divvy_text,
                        unsigned short divvy_text_cnt) {
  PRECONDITION(proc != nullptr);
  const proc_state_t state = proc->state;
  const bool started = state == Proc_held || state == Proc_running;
  const bool forked = started || state == Proc_ended;
  const bool ended = state == Proc_ended;
  const int ndx = proc->partition_ndx;
  // Without partitions, the only valid index is 0.
  const bool ndx_fits =
      divvy_text != nullptr ? ndx >= 0 && ndx < divvy_text_cnt : ndx == 0;
  const struct {
    const char *name;
    bool fits;
  } fields[] = {
      {"state", state >= Proc_pending && state < Proc_state_cnt},
      {"partition_ndx", ndx_fits},
      {"slice_text", divvy_text != nullptr
                         ? ndx_fits && proc->slice_text == divvy_text[ndx]
                         : proc->slice_text == nullptr},
      {"pid", forked ? proc->pid > 0 : proc->pid == 0},
      {"args", started ? proc->args != nullptr && proc->args[0] != nullptr
                       : proc->args == nullptr},
      {"env_var", started || proc->env_var == nullptr},
      {"status", ended ? proc->status >= 0 && proc->status <= 255
                       : proc->status == -1},
      {"signal", ended ? proc->signal >= 0 &&
                             (proc->signal == 0 || proc->status == 1)
                       : proc->signal == 0},
      {"stderr_fd",
       proc->stderr_fd == 2 || (state == Proc_running && proc->stderr_fd > 2)},
      {"pidfd", proc->pidfd == -1 || (started && proc->pidfd > 2)},
      {"noexec", proc->noexec == 0 || (forked && proc->noexec == 1)},
      {"stderr_name", started || proc->stderr_name == nullptr},
  };
  for (const auto &field : fields)
    if (!field.fits)
      return field.name;
  return nullptr;
}
