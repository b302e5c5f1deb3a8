// The program's place in its shell's job control: whether it is its
// terminal's foreground job, whether a shell could continue it after a stop.
#pragma once

namespace termio::internal {

// True when a job-control shell can continue the program after a stop: the
// program does not lead its own session, and its process group is not
// orphaned (some member has a parent in another group of the same session).
bool can_be_resumed();

// Whether the program is the foreground job of the terminal on `fd` (also
// where that terminal has no job control).
bool in_foreground(int fd);

// Waits until the program is the foreground job of the terminal on `fd`. In
// the background, setting the modes unchanged makes the terminal stop the job
// (SIGTTOU) until the shell's fg or bg continues it, the way every program
// that changes a terminal's modes is held. False when it stays in the
// background: SIGTTOU ignored or blocked (the call then succeeds), an
// orphaned group (EIO), or a break request, which must end it quietly. True
// at once for fd -1.
bool wait_for_foreground(int fd);

}  // namespace termio::internal
