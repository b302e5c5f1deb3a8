// The signals: a break signal raises the break request, Ctrl-Z and fg are
// noted for the next key wait, and a signal that would end the program gives
// the terminal back first. Every handler only sets a flag, wakes the waits
// through a pipe and keeps errno; the work happens at the next break check or
// key wait.
#pragma once

#include <csignal>

namespace termio::internal {

struct SignalSetup {
  bool job_control = false;      // a terminal is in use: Ctrl-Z and fg are the program's to handle
  bool restore_matters = false;  // the terminal or a descriptor's flags are to be given back at a crash
  void (*restore)() = nullptr;   // gives them back; async-signal-safe
};

// Installs the handlers: SIGQUIT, SIGINT, SIGTERM and SIGHUP raise the break
// request; SIGTSTP, SIGCONT and SIGWINCH are noted where `job_control`; SIGPIPE and
// SIGXFSZ are ignored, so that they come back as write errors; where
// `restore_matters`, a crash or any other signal whose default action ends
// the program calls `restore` first (one the program was started with
// ignored stays ignored).
void install_signal_handlers(const SignalSetup& setup);

// The flag a break signal sets: the screen's break request.
void set_break_flag(volatile std::sig_atomic_t* flag);

// True while the break request is raised; before a flag is registered, once
// a break signal came.
bool break_requested();

// True when a break signal came since the handlers were installed.
bool break_signal_seen();

// The end of the self-pipe the waits watch, made at the first call (a run
// that never waits needs none); -1 where no pipe could be made.
int wake_fd();

// Empties the self-pipe.
void drain_wake_pipe();

// True once for each Ctrl-Z (SIGTSTP) that came since the last look.
bool take_stop_request();

// True once for each continue (SIGCONT) that came since the last look.
bool take_continued();

// True once for each change of the window's size (SIGWINCH) since the last look.
bool take_resized();

}  // namespace termio::internal
