// The process's terminal: which one it is, its modes, and giving it back.
//
// The terminal is standard input's when that is one; otherwise the
// controlling terminal (/dev/tty), when standard output is that terminal. Its
// answers are read only where they come back on standard output's own
// terminal, never from another one.
//
// Raw mode here keeps ISIG: the break key is the terminal's quit key (Ctrl-\,
// SIGQUIT), and Ctrl-Z suspends the program where a shell can continue it;
// the suspension takes effect at the next key wait only, so a program that
// waits for no key (journal) runs on to its end. Where nobody could continue
// it (the program leads its own session, or its process group is orphaned:
// script -c, setsid, a shell without job control) Ctrl-Z is an ordinary key.
// The interrupt character is disabled so that Ctrl-C reaches the program as
// an ordinary key. Echo, the line discipline and every input translation are
// off, so Enter arrives as CR and Ctrl-S/Ctrl-Q are keys too; NOFLSH keeps the
// terminal from dropping typed-ahead keys on a signal key, since only a break
// may discard them, and the break does that itself. The output side is left
// as it was found.
//
// A program started in the background would change the modes of the shell's
// terminal: it lets the terminal stop it (SIGTTOU) until the shell brings it
// to the foreground, and where nothing can stop it, it leaves the terminal
// alone and writes plain text.

#include "termio/internal/terminal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include "termio/internal/input_queue.hpp"
#include "termio/internal/job_control.hpp"
#include "termio/internal/signals.hpp"
#include "termio/internal/window_size.hpp"
#include "termio/internal/writer.hpp"

namespace termio::internal {
namespace {

constexpr int kKeyboardFd = 0;
constexpr int kOutputFd = 1;
// Room for the restore sequence the display driver hands over (about thirty
// bytes); kept in a fixed array, since a signal handler writes it.
constexpr int kRestoreMax = 128;
// The most keys a terminal's input holds (the line discipline's buffer).
constexpr std::size_t kTypedKeysMax = 4096;

struct TerminalState {
  bool detached = false;                // no terminal at all (the model's tests)
  bool keyboard_tty = false;            // standard input is a terminal
  bool output_tty = false;              // standard output is a terminal
  bool output_controlling = false;      // standard output is the controlling terminal (/dev/tty)
  bool foreground = true;               // the program runs in its terminal's foreground, or has no job control
  bool taken_at_first_key = false;      // output elsewhere, started in the background: modes set at the first key wait
  int modes_fd = -1;                    // the terminal whose modes are changed, -1 when none
  int answer_fd = -1;                   // where the terminal's answers are read, -1 when it cannot answer
  termios saved{};                      // its modes as found, given back on every way out
  termios raw{};                        // its modes while the program runs
  bool raw_wanted = false;              // raw mode is to be in force while the program runs
  bool enter_became_line_feed = false;  // the user's modes turn a typed CR into LF (ICRNL)
  std::size_t typed_before_raw = 0;     // bytes in the input queue when raw mode was set, not yet told
  int saved_flags[2] = {-1, -1};        // file status flags of fds 0 and 1 as found
  void (*resume_handler)() = nullptr;   // shows the screen again after a suspension
  void (*resize_handler)() = nullptr;   // has the screen follow a change of the window's size
  char restore[kRestoreMax] = {};       // bytes that give the display back
  volatile std::sig_atomic_t restore_length = 0;
  volatile std::sig_atomic_t modes_set = 0;  // raw mode is in force
};

TerminalState state;

// A descriptor 0-2 that is closed would be handed out by the next open: the
// screen's bytes or the error report would land in a settings file. The file
// status flags of fds 0 and 1 are kept as found, from the same look. True
// when standard output was closed.
bool open_closed_standard_descriptors() {
  bool output_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    const int command = fd <= kOutputFd ? F_GETFL : F_GETFD;
    int flags = fcntl(fd, command);
    if (flags == -1 && errno == EBADF) {
      output_closed = output_closed || fd == kOutputFd;
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
      flags = fcntl(fd, command);
    }
    if (fd <= kOutputFd) state.saved_flags[fd] = flags;
  }
  return output_closed;
}

bool nonblocking_at_start(int fd) { return state.saved_flags[fd] != -1 && (state.saved_flags[fd] & O_NONBLOCK); }

// fds 0 and 1 usually share one open file description with the terminal;
// an O_NONBLOCK left by another program would make every wait spin.
void clear_nonblocking() {
  for (int fd = 0; fd <= kOutputFd; ++fd) {
    if (nonblocking_at_start(fd)) fcntl(fd, F_SETFL, state.saved_flags[fd] & ~O_NONBLOCK);
  }
}

// Whether `fd` is standard output's terminal. One opened through /dev/tty
// has that device's own number, so the controlling terminal is recognised by
// its session instead (TIOCGSID answers only for the caller's own).
bool output_terminal(int fd, pid_t session) {
  if (state.output_controlling && tcgetsid(fd) == session) return true;
  struct stat one {
  }, two{};
  return fstat(fd, &one) == 0 && fstat(kOutputFd, &two) == 0 && S_ISCHR(one.st_mode) && S_ISCHR(two.st_mode) &&
         one.st_rdev == two.st_rdev;
}

// The terminal the program runs on: standard input when it is one; else the
// controlling terminal, if standard output is that terminal. Answers are read
// only where they come back on standard output's own terminal.
void choose_terminal() {
  if (!state.keyboard_tty && !state.output_tty) return;
  const pid_t session = getsid(0);
  state.output_controlling = state.output_tty && tcgetsid(kOutputFd) == session;
  if (state.keyboard_tty) {
    state.modes_fd = kKeyboardFd;
    if (state.output_tty && output_terminal(kKeyboardFd, session)) state.answer_fd = kKeyboardFd;
    return;
  }
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  if (!output_terminal(tty, session)) {
    close(tty);  // standard output is another terminal: not ours to change or to ask
    return;
  }
  // Kept open to the end: the answers and the modes' restore need it.
  state.modes_fd = state.answer_fd = tty;
}

// The terminal is not the program's to change: /dev/tty, opened for it, is
// closed again.
void give_up_terminal() {
  if (state.modes_fd > kOutputFd && state.modes_fd != kKeyboardFd) close(state.modes_fd);
  state.modes_fd = state.answer_fd = -1;
}

bool apply_raw_mode() {
  if (tcsetattr(state.modes_fd, TCSANOW, &state.raw) != 0) return false;
  state.modes_set = 1;
  return true;
}

void set_raw_mode() {
  if (state.modes_fd < 0 || tcgetattr(state.modes_fd, &state.saved) != 0) {
    give_up_terminal();
    return;
  }
  state.raw = state.saved;
  state.raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK | BRKINT | PARMRK);
  state.raw.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
  state.raw.c_lflag |= ISIG | NOFLSH;
  state.raw.c_cc[VINTR] = _POSIX_VDISABLE;
  if (!can_be_resumed()) state.raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  state.raw.c_cc[VMIN] = 1;
  state.raw.c_cc[VTIME] = 0;
  state.enter_became_line_feed = (state.saved.c_iflag & ICRNL) && !(state.saved.c_iflag & IGNCR);
  state.raw_wanted = true;
  // TCSANOW, never TCSAFLUSH: keys typed ahead are not the program's to drop.
  if (!apply_raw_mode()) return;
  // Keys typed before this went through the user's own modes (an Enter is a
  // line feed there); they are left where they are, and only counted.
  state.typed_before_raw = static_cast<std::size_t>(input_queue::waiting(state.modes_fd));
}

// Waits to be the foreground job, then sets raw mode; where nothing can make
// the program the foreground job, the terminal is left alone. The continue
// that ended a wait in the background is this one's own: nothing was drawn
// before it, so no key wait is to draw the screen again for it.
void take_terminal() {
  state.foreground = wait_for_foreground(state.modes_fd);
  take_continued();
  drain_wake_pipe();
  if (state.foreground) {
    set_raw_mode();
  } else {
    give_up_terminal();
  }
}

// At a crash: the restore sequence goes out only if the terminal has room for
// it now, so that terminal_restore after it never blocks on a terminal that
// stopped reading.
void restore_at_crash() {
  const int length = state.restore_length;
  if (length > 0) {
    state.restore_length = 0;
    if (!write_to_terminal_now(state.restore, length)) state.restore_length = length;
  }
  terminal_restore();
}

}  // namespace

void terminal_open() {
  state = TerminalState{};
  const bool output_closed = open_closed_standard_descriptors();
  state.keyboard_tty = isatty(kKeyboardFd) == 1;
  state.output_tty = isatty(kOutputFd) == 1;
  clear_nonblocking();
  SignalSetup signals;
  signals.job_control = state.keyboard_tty || state.output_tty;
  signals.restore_matters = signals.job_control || nonblocking_at_start(0) || nonblocking_at_start(1);
  signals.restore = restore_at_crash;
  install_signal_handlers(signals);
  std::set_terminate(terminate_program);
  choose_terminal();
  open_writer(state.output_tty, state.output_controlling, false);
  // The output is lost, not merely elsewhere: a failure of every write, as
  // for `journal > /dev/full`.
  if (output_closed) mark_output_closed();
  // With the output elsewhere the terminal serves only for keys. A job left
  // in the background takes it at its first key wait, not at start, so that
  // `journal > today.txt &`, which reads no key, runs to its end.
  if (!state.output_tty && state.modes_fd >= 0 && !in_foreground(state.modes_fd)) {
    state.taken_at_first_key = true;
    return;
  }
  take_terminal();
}

void terminal_restore() {
  if (state.restore_length > 0) {
    int length = state.restore_length;
    state.restore_length = 0;
    [[maybe_unused]] ssize_t ignored = write(kOutputFd, state.restore, length);
  }
  if (state.modes_set) {
    state.modes_set = 0;
    tcsetattr(state.modes_fd, TCSANOW, &state.saved);
  }
  for (int fd = 0; fd <= 1; ++fd) {
    if (nonblocking_at_start(fd)) fcntl(fd, F_SETFL, state.saved_flags[fd]);
    state.saved_flags[fd] = -1;
  }
}

bool output_is_terminal() { return state.output_tty && state.foreground; }
bool keyboard_is_terminal() { return state.keyboard_tty; }

bool line_feed_returns() {
  termios modes{};
  if (!state.output_tty) return false;
  if (state.modes_set && state.answer_fd == state.modes_fd) {
    modes = state.saved;  // standard output's own terminal, whose output modes raw mode leaves as found
  } else if (tcgetattr(kOutputFd, &modes) != 0) {
    return false;
  }
  return (modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR) && !(modes.c_oflag & OCRNL);
}

TerminalSize terminal_size() {
  TerminalSize size;
  if (state.output_tty) window_size::query(kOutputFd, size.rows, size.columns);
  return size;
}

void set_resume_handler(void (*handler)()) { state.resume_handler = handler; }
void set_resize_handler(void (*handler)()) { state.resize_handler = handler; }

void set_restore_sequence(std::string_view bytes) {
  state.restore_length = 0;
  std::size_t length = bytes.size() < sizeof state.restore ? bytes.size() : sizeof state.restore;
  std::memcpy(state.restore, bytes.data(), length);
  state.restore_length = static_cast<std::sig_atomic_t>(length);
}

bool terminal_can_answer() { return !state.detached && state.answer_fd >= 0 && state.modes_set; }

int answer_descriptor() { return state.answer_fd; }

// Ctrl-Z, where a shell can continue the program: the terminal is given back
// while it is stopped, and after fg its modes are set again and the screen is
// drawn again. Elsewhere the request is dropped.
bool prepare_key_wait() {
  if (state.taken_at_first_key) {
    state.taken_at_first_key = false;
    take_terminal();
  }
  bool stopped = false;
  if (take_stop_request() && can_be_resumed()) {
    if (state.restore_length > 0) {
      [[maybe_unused]] ssize_t ignored = write(kOutputFd, state.restore, state.restore_length);
    }
    if (state.modes_set) {
      tcsetattr(state.modes_fd, TCSANOW, &state.saved);
      state.modes_set = 0;
    }
    // SIGSTOP, not SIGTSTP: a stop signal the process sends itself is
    // dropped when its process group is orphaned.
    std::raise(SIGSTOP);
    stopped = true;
  }
  const bool continued = take_continued() || stopped;
  if (continued) {
    // Continued in the background (bg): held again until fg, with the
    // shell's modes in force meanwhile.
    if (state.raw_wanted && wait_for_foreground(state.modes_fd)) apply_raw_mode();
    if (state.resume_handler != nullptr) state.resume_handler();
  }
  // After a continue too: the window may have changed while the program was stopped.
  const bool resized = take_resized();
  if (resized && state.resize_handler != nullptr && state.modes_set) state.resize_handler();
  return continued || resized;
}

bool enter_becomes_line_feed() { return state.enter_became_line_feed; }

void give_back_modes_and_keys(std::size_t echoed) {
  if (!state.modes_set || state.detached || !input_queue::may_insert(state.modes_fd)) return;
  // The terminal's own input holds at most a few kilobytes.
  char keys[kTypedKeysMax];
  const int waiting = input_queue::waiting(state.modes_fd);
  const ssize_t count = waiting > 0 ? read(state.modes_fd, keys, std::min<std::size_t>(waiting, sizeof keys)) : 0;
  const std::size_t taken = count > 0 ? static_cast<std::size_t>(count) : 0;
  const std::size_t quiet = std::min(echoed, taken);
  // The user's own modes, without echo, for the keys that were shown already.
  termios unechoed = state.saved;
  unechoed.c_lflag &= ~(ECHO | ECHONL);
  state.modes_set = 0;
  if (quiet > 0) tcsetattr(state.modes_fd, TCSANOW, &unechoed);
  for (std::size_t i = 0; i < quiet; ++i) input_queue::insert(state.modes_fd, keys[i]);
  tcsetattr(state.modes_fd, TCSANOW, &state.saved);
  for (std::size_t i = quiet; i < taken; ++i) input_queue::insert(state.modes_fd, keys[i]);
}

std::size_t take_keys_typed_before_raw_mode() {
  const std::size_t count = state.typed_before_raw;
  state.typed_before_raw = 0;
  return count;
}

bool input_queue_is_ours() {
  return state.keyboard_tty && !state.detached && state.foreground && !state.taken_at_first_key;
}

void terminal_detach(bool keyboard_terminal) {
  state = TerminalState{};
  open_writer(false, false, true);
  state.detached = true;
  state.keyboard_tty = keyboard_terminal;
}

bool terminal_detached() { return state.detached; }

}  // namespace termio::internal
