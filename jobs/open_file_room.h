// How many processes of a step the runner can hold at once under its
// open-file limit.
//
// Each process started and not yet reaped holds descriptors in the
// runner: its pidfd and, when the step names a stderr file, that file as
// the process sends it. A descriptor sent when the runner has none free
// is dropped by the kernel on the way (MSG_CTRUNC), and the line that
// says how the process ended is lost; so a start that the limit cannot
// hold waits, as one beyond max-processes does. The run holds besides the
// children's report socket pair, the release pipe of the batch being
// started, and one spare for what the C library opens for a moment (the
// time zone file, the first time a time text is made). What is open as
// the step starts (the log, the job's own files, what the runner
// inherited) is counted, not assumed.
#pragma once

// The most processes to hold at once: wanted (the step's max-processes,
// or fewer left to run), or fewer when the open-file limit leaves room
// for fewer once the soft limit is raised toward what wanted need. Called
// before the run opens anything. 0, or -1 after a message when not even
// one fits (never for wanted 0).
int fit_open_file_room(unsigned short wanted, bool stderr_named,
                       unsigned short *most);

// Follows the message about a process whose stderr file did not reach the
// runner: names the file and why (fd_errno), with the open-file limit.
void put_lost_stderr_note(const char *stderr_name, int fd_errno);
