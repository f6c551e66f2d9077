// The one line of resource usage that the runner prints on standard
// output after each step that succeeded.
#pragma once

// Prints "<time> real XhMMmSSs, user ..., system ..., <step name>".
void write_system_usage(const char *step_name, unsigned long user_seconds,
                        unsigned long system_seconds,
                        unsigned long wall_seconds);
// Splits total seconds into hours (unbounded), minutes and seconds.
void split_seconds(unsigned long *hours, unsigned long *minutes,
                   unsigned long *seconds, unsigned long total_seconds);
