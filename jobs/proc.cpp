// The process table of a step: the table itself, and the list of the
// processes still to run, which leaves out those that the recovery log
// shows ended well.
#include "proc.h"

#include <cstdlib>

#include "util/msg.h"

proc_t *alloc_proc_tbl(unsigned short count) {
  trace_start("alloc_proc_tbl");
  proc_t *table = static_cast<proc_t *>(std::calloc(count, sizeof(proc_t)));
  if (table == nullptr)
    unix_error("malloc() failed", "", 43);
  for (unsigned short i = 0; table != nullptr && i < count; ++i) {
    table[i].stderr_fd = 2;
    table[i].pidfd = -1;
  }
  return trace_end_ptr("alloc_proc_tbl", table);
}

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
  const unsigned count = divvy_text != nullptr ? divvy_text_cnt : 1;
  for (unsigned i = 0; i < count; ++i) {
    char *slice_text = divvy_text != nullptr ? divvy_text[i] : nullptr;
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
    proc_t *proc = &proc_tbl[i];
    if (divvy_text != nullptr) {
      proc->partition_ndx = static_cast<int>(i);
      proc->slice_text = slice_text;
    }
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

int proc_cmp(const void *x, const void *y) {
  return static_cast<const proc_t *>(x)->pid -
         static_cast<const proc_t *>(y)->pid;
}
