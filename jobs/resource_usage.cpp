// The resource line printed after each step: the wall time of the step
// and the processor time that its children used.
#include "resource_usage.h"

#include <cstdio>

#include "util/msg.h"

// Hours are not reduced modulo 24: 3725 gives 1 hour, 2 minutes (3725 % 3600 = 125, / 60 = 2) and
// 5 seconds.
void split_seconds(unsigned long *hours, unsigned long *minutes,
                   unsigned long *seconds, unsigned long total_seconds) {
  PRECONDITION(hours != nullptr);
  PRECONDITION(minutes != nullptr);
  PRECONDITION(seconds != nullptr);
  *hours = total_seconds / 3600;
  *minutes = total_seconds % 3600 / 60;
  *seconds = total_seconds % 60;
}

void write_system_usage(const char *step_name, unsigned long user_seconds,
                        unsigned long system_seconds,
                        unsigned long wall_seconds) {
  PRECONDITION(step_name != nullptr);
  trace_start("write_system_usage");
  // Each array holds hours, minutes and seconds at indexes 0, 1 and 2.
  unsigned long wall[3], user[3], sys[3];
  split_seconds(&wall[0], &wall[1], &wall[2], wall_seconds);
  split_seconds(&user[0], &user[1], &user[2], user_seconds);
  split_seconds(&sys[0], &sys[1], &sys[2], system_seconds);
  // The wall time prints first even though it is the last parameter. Minutes and seconds are
  // zero-padded to two digits; hours are not.
  std::printf("%s real %luh%02lum%02lus, user %luh%02lum%02lus, system "
              "%luh%02lum%02lus, %s\n",
              trace_time_text(), wall[0], wall[1], wall[2], user[0], user[1],
              user[2], sys[0], sys[1], sys[2], step_name);
  trace_end_void("write_system_usage");
}
