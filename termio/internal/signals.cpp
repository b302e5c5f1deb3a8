// The signal handlers and the self-pipe they wake the waits with. Every
// handler keeps errno and touches only volatile sig_atomic_t flags and the
// pipe's write end; a crash handler alone calls the terminal's restore,
// which is async-signal-safe.

#include "termio/internal/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace termio::internal {
namespace {

struct SignalState {
  volatile std::sig_atomic_t* break_flag = nullptr;  // the break request, raised by a break signal
  void (*restore)() = nullptr;                       // gives the terminal back at a crash
  int wake[2] = {-1, -1};                            // self-pipe: a handler writes, the waits read
  bool wake_tried = false;  // the self-pipe was asked for (it may have failed: no descriptors left)
  volatile std::sig_atomic_t stop_requested = 0;  // Ctrl-Z arrived
  volatile std::sig_atomic_t continued = 0;       // SIGCONT arrived
  volatile std::sig_atomic_t resized = 0;         // SIGWINCH arrived
  volatile std::sig_atomic_t break_seen = 0;      // a break signal arrived since the handlers were installed
};

SignalState state;

void wake_waits() {
  if (state.wake[1] >= 0) {
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(state.wake[1], &byte, 1);
  }
}

// Notes a signal for the next break check or key wait and wakes the waits;
// the pipe's write may change errno, which the interrupted code still needs.
void note(volatile std::sig_atomic_t& flag) {
  const int saved_errno = errno;
  flag = 1;
  wake_waits();
  errno = saved_errno;
}

void on_break_signal(int) {
  if (state.break_flag != nullptr) *state.break_flag = 1;
  note(state.break_seen);
}

void on_stop_signal(int) { note(state.stop_requested); }

void on_continue_signal(int) { note(state.continued); }

void on_resize_signal(int) { note(state.resized); }

// True once for each time the flag was noted since the last look.
bool take(volatile std::sig_atomic_t& flag) {
  if (!flag) return false;
  flag = 0;
  return true;
}

// A crash, or a signal whose default action ends the program: the terminal is
// given back with async-signal-safe calls, then the signal takes its default
// action (the handler was reset on entry; the raised signal is delivered when
// the handler returns).
void on_crash_signal(int signal_number) {
  if (state.restore != nullptr) state.restore();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

struct sigaction handled_by(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;  // no SA_RESTART: a blocked wait must see the signal
  sigemptyset(&action.sa_mask);
  return action;
}

void install(int signal_number, void (*handler)(int), int flags = 0) {
  const struct sigaction action = handled_by(handler, flags);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_signal_handlers(const SignalSetup& setup) {
  state.restore = setup.restore;
  for (int signal_number : {SIGQUIT, SIGINT, SIGTERM, SIGHUP}) install(signal_number, on_break_signal);
  // Without a terminal there is nothing to give back while the program is
  // stopped, or to draw again after: Ctrl-Z's own default action will do.
  if (setup.job_control) {
    install(SIGTSTP, on_stop_signal);
    install(SIGCONT, on_continue_signal);
    install(SIGWINCH, on_resize_signal);
  }
  // A closed reader or a file size limit come back as write errors instead
  // of killing the program with the terminal still raw.
  install(SIGPIPE, SIG_IGN);
  install(SIGXFSZ, SIG_IGN);
  // The handlers below only give the terminal back; with nothing to give
  // back they would do what the default action does, at a system call each.
  if (!setup.restore_matters) return;
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    install(signal_number, on_crash_signal, SA_RESETHAND);
  }
  // Every other signal whose default action ends the process. One the
  // program was started with ignored stays ignored: a handler would make it
  // end the program where it would have done nothing. Each handler goes in
  // with the look at the one it replaces, and an ignored signal gets its
  // SIG_IGN back; they are blocked meanwhile, so none arrives to a handler
  // that is not to stay (setting SIG_IGN again drops one that is pending).
  constexpr int kOtherEnding[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,  SIGXCPU,
                                  SIGSYS,  SIGTRAP, SIGIO,   SIGPWR,    SIGSTKFLT};
  sigset_t ending, mask;
  sigemptyset(&ending);
  for (int signal_number : kOtherEnding) sigaddset(&ending, signal_number);
  sigprocmask(SIG_BLOCK, &ending, &mask);
  const struct sigaction action = handled_by(on_crash_signal, SA_RESETHAND);
  for (int signal_number : kOtherEnding) {
    struct sigaction found {};
    if (sigaction(signal_number, &action, &found) == 0 && found.sa_handler == SIG_IGN) {
      sigaction(signal_number, &found, nullptr);
    }
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void set_break_flag(volatile std::sig_atomic_t* flag) { state.break_flag = flag; }

// Before the screen registers its flag (while the terminal is taken at the
// start), a break signal seen is the request.
bool break_requested() { return state.break_flag != nullptr ? *state.break_flag != 0 : state.break_seen != 0; }

bool break_signal_seen() { return state.break_seen != 0; }

// A signal that came before the pipe existed woke nobody, so its flag is
// looked at once the handlers write into the pipe: the first wait is then
// woken too.
int wake_fd() {
  if (!state.wake_tried) {
    state.wake_tried = true;
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
      state.wake[0] = ends[0];
      state.wake[1] = ends[1];  // from here on the handlers write into it
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (state.break_seen || state.stop_requested || state.continued || state.resized) wake_waits();
    }
  }
  return state.wake[0];
}

// Any size of read will do, as the bytes mean nothing.
void drain_wake_pipe() {
  if (state.wake[0] < 0) return;
  char bytes[64];
  while (read(state.wake[0], bytes, sizeof bytes) > 0) {
  }
}

bool take_stop_request() { return take(state.stop_requested); }

bool take_continued() { return take(state.continued); }

bool take_resized() { return take(state.resized); }

}  // namespace termio::internal
