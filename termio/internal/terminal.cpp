// The process's terminal: its modes, the signals, and the keyboard's bytes.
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
// Keys typed ahead belong to whoever reads them next, the shell included: the
// keyboard is read one byte at a time and only while the program waits for a
// key, and at start nothing is read at all. The one exception is the wait for
// the terminal's answer, which has to read the keys that came before it; those
// are given back to the terminal's input queue (TIOCSTI).
//
// A program started in the background would change the modes of the shell's
// terminal: it lets the terminal stop it (SIGTTOU) until the shell brings it
// to the foreground, and where nothing can stop it, it leaves the terminal
// alone and writes plain text.
//
// Signal handlers only set a flag and wake the waits (for a key, for room on
// a full terminal) through a pipe; the work happens at the next break check
// or key wait. The one exception is a crash or another signal whose default
// action ends the program, where the terminal is given back from the handler
// itself with async-signal-safe calls before the signal takes that action.

#include "termio/internal/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "termio/screen.hpp"

namespace window_size {
void query(int fd, int& rows, int& columns);
}
namespace input_queue {
int waiting(int fd);
bool may_insert(int fd);
bool insert(int fd, char byte);
}

namespace termio::internal {
namespace {

constexpr int kKeyboardFd = 0;
constexpr int kOutputFd = 1;
constexpr int kErrorFd = 2;
// Room for the restore sequence the display driver hands over (about thirty
// bytes); kept in a fixed array, since a signal handler writes it.
constexpr int kRestoreMax = 128;

struct TerminalState {
  bool detached = false;            // no terminal at all (the model's tests)
  bool keyboard_tty = false;        // standard input is a terminal
  bool output_tty = false;          // standard output is a terminal
  bool output_controlling = false;  // standard output is the controlling terminal (/dev/tty)
  bool foreground = true;           // the program runs in its terminal's foreground, or has no job control
  bool taken_at_first_key = false;  // output elsewhere, started in the background: modes set at the first key wait
  int modes_fd = -1;                // the terminal whose modes are changed, -1 when none
  int answer_fd = -1;               // where the terminal's answers are read, -1 when it cannot answer
  termios saved{};                  // its modes as found, given back on every way out
  termios raw{};                    // its modes while the program runs
  bool raw_wanted = false;          // raw mode is to be in force while the program runs
  bool enter_became_line_feed = false;  // the user's modes turn a typed CR into LF (ICRNL)
  std::size_t cooked_bytes = 0;     // bytes at the head of the input queue in the user's own form
  std::size_t cooked_read = 0;      // of those, read by the answer wait and not yet given back
  int saved_flags[2] = {-1, -1};    // file status flags of fds 0 and 1 as found
  int wake[2] = {-1, -1};           // self-pipe: a signal handler writes, the waits read; made at the first wait
  bool wake_tried = false;          // the self-pipe was asked for (it may have failed: no descriptors left)
  bool keyboard_gone = false;       // end of file, hang-up or an error was met on the keyboard
  pid_t pid = 0;                    // the program's process id, 0 until first asked
  pid_t group = 0;                  // its process group, 0 until first asked
  pid_t session = 0;                // its session, 0 until first asked
  std::string typeahead;            // keys read but not yet taken, in order, from typeahead_next on
  std::size_t typeahead_next = 0;  // the first of them not yet taken
  void (*resume_handler)() = nullptr;  // shows the screen again after a suspension
  char restore[kRestoreMax] = {};   // bytes that give the display back
  volatile std::sig_atomic_t restore_length = 0;
  volatile std::sig_atomic_t modes_set = 0;       // raw mode is in force
  volatile std::sig_atomic_t stop_requested = 0;  // Ctrl-Z arrived
  volatile std::sig_atomic_t continued = 0;       // SIGCONT arrived
  volatile std::sig_atomic_t break_seen = 0;      // a break signal arrived since the handlers were installed
};

TerminalState state;

void wake_key_wait() {
  if (state.wake[1] >= 0) {
    char byte = 0;
    [[maybe_unused]] ssize_t ignored = write(state.wake[1], &byte, 1);
  }
}

void on_break_signal(int) {
  int saved_errno = errno;
  state.break_seen = 1;
  request_break();
  wake_key_wait();
  errno = saved_errno;
}

void on_stop_signal(int) {
  int saved_errno = errno;
  state.stop_requested = 1;
  wake_key_wait();
  errno = saved_errno;
}

void on_continue_signal(int) {
  int saved_errno = errno;
  state.continued = 1;
  wake_key_wait();
  errno = saved_errno;
}

void write_restore_without_waiting();

// The self-pipe is made at the first wait, not at start: a run that never
// waits (journal to a file) needs none, and the first screen goes out sooner.
// A signal that came before it existed woke nobody, so its flag is looked at
// once the handlers write into the pipe: the first wait is then woken too.
int wake_fd() {
  if (!state.wake_tried) {
    state.wake_tried = true;
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
      state.wake[0] = ends[0];
      state.wake[1] = ends[1];  // from here on the handlers write into it
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (state.break_seen || state.stop_requested || state.continued) wake_key_wait();
    }
  }
  return state.wake[0];
}

// A crash, or a signal whose default action ends the program: the terminal is
// given back with async-signal-safe calls, then the signal takes its default
// action (the handler was reset on entry; the raised signal is delivered when
// the handler returns).
void on_crash_signal(int signal_number) {
  write_restore_without_waiting();
  terminal_restore();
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

void install_signal_handlers() {
  for (int signal_number : {SIGQUIT, SIGINT, SIGTERM, SIGHUP}) install(signal_number, on_break_signal);
  // Without a terminal there is nothing to give back while the program is
  // stopped, or to draw again after: Ctrl-Z's own default action will do.
  if (state.keyboard_tty || state.output_tty) {
    install(SIGTSTP, on_stop_signal);
    install(SIGCONT, on_continue_signal);
  }
  // A closed reader or a file size limit come back as write errors instead
  // of killing the program with the terminal still raw.
  install(SIGPIPE, SIG_IGN);
  install(SIGXFSZ, SIG_IGN);
  std::set_terminate([] {
    terminal_restore();
    std::abort();
  });
  // The handlers below only give the terminal back; with no terminal and no
  // descriptor flag to restore they would do what the default action does,
  // at two dozen system calls per start.
  const bool restore_matters = state.keyboard_tty || state.output_tty ||
                               (state.saved_flags[0] != -1 && (state.saved_flags[0] & O_NONBLOCK)) ||
                               (state.saved_flags[1] != -1 && (state.saved_flags[1] & O_NONBLOCK));
  if (!restore_matters) return;
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    install(signal_number, on_crash_signal, SA_RESETHAND);
  }
  // Every other signal whose default action ends the process. One the
  // program was started with ignored stays ignored: a handler would make it
  // end the program where it would have done nothing. Each handler goes in
  // with the look at the one it replaces, and an ignored signal gets its
  // SIG_IGN back; they are blocked meanwhile, so none arrives to a handler
  // that is not to stay (setting SIG_IGN again drops one that is pending).
  constexpr int kOtherEnding[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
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

}  // namespace
}  // namespace termio::internal

// The C++ runtime's own terminate handler names the exception, and so links
// its whole name demangler (about 40 KB) into every program, only to be
// replaced by the one above at start. This one, in force until then, does
// what that one does: the terminal is given back, and the program aborts.
#if defined(__GLIBCXX__)
void __gnu_cxx::__verbose_terminate_handler() {
  termio::internal::terminal_restore();
  std::abort();
}
#endif

namespace termio::internal {
namespace {

// A descriptor 0-2 that is closed would be handed out by the next open: the
// screen's bytes or the error report would land in a settings file. The file
// status flags of fds 0 and 1 are kept as found, from the same look.
void open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    const int command = fd <= kOutputFd ? F_GETFL : F_GETFD;
    int flags = fcntl(fd, command);
    if (flags == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
      flags = fcntl(fd, command);
    }
    if (fd <= kOutputFd) state.saved_flags[fd] = flags;
  }
}

// fds 0 and 1 usually share one open file description with the terminal;
// an O_NONBLOCK left by another program would make every wait spin.
void clear_nonblocking() {
  for (int fd = 0; fd <= kOutputFd; ++fd) {
    const int flags = state.saved_flags[fd];
    if (flags != -1 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
}

// The program's own ids, each asked of the system once: nothing changes them
// while it runs (it makes no new group or session of its own).
pid_t own_pid() { return state.pid != 0 ? state.pid : (state.pid = getpid()); }
pid_t own_group() { return state.group != 0 ? state.group : (state.group = getpgrp()); }
pid_t own_session() { return state.session != 0 ? state.session : (state.session = getsid(0)); }

// Whether `fd` is standard output's terminal. One opened through /dev/tty
// has that device's own number, so the controlling terminal is recognised by
// its session instead (TIOCGSID answers only for the caller's own).
bool output_terminal(int fd, pid_t session) {
  if (state.output_controlling && tcgetsid(fd) == session) return true;
  struct stat one {}, two {};
  return fstat(fd, &one) == 0 && fstat(kOutputFd, &two) == 0 && S_ISCHR(one.st_mode) && S_ISCHR(two.st_mode) &&
         one.st_rdev == two.st_rdev;
}

// The terminal the program runs on: standard input when it is one; else the
// controlling terminal, if standard output is that terminal. Answers are read
// only where they come back on standard output's own terminal.
void choose_terminal() {
  if (!state.keyboard_tty && !state.output_tty) return;
  const pid_t session = own_session();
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

// The parent of `pid`, from /proc (getppid() for the program itself).
pid_t parent_of(pid_t pid) {
  if (pid == own_pid()) return getppid();
  // Read with plain calls: a file stream would link the whole locale machinery
  // into every program, a larger image to load at each start.
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string text;
  char block[512];
  for (ssize_t count; (count = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(count));
  close(fd);
  std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  // ") S 1234 ...": the state letter, then the parent. Parsed by hand, as
  // sscanf would link the whole formatted-input machinery for two fields.
  const std::size_t parent_at = after_name + 4;
  if (parent_at >= text.size() || text[after_name + 1] != ' ' || text[after_name + 3] != ' ') return -1;
  long parent = -1;
  const char* end = text.data() + text.size();
  if (std::from_chars(text.data() + parent_at, end, parent).ec != std::errc{}) return -1;
  return static_cast<pid_t>(parent);
}

// A chain of parents longer than this stays inside one process group only
// in a runaway script; the group is then taken as one nobody can continue.
constexpr int kMaxAncestors = 64;

// True when a job-control shell can continue the program after a stop: the
// program does not lead its own session, and its process group is not
// orphaned, i.e. some member (the program or an ancestor in the same group)
// has a parent in another group of the same session.
bool can_be_resumed() {
  const pid_t group = own_group();
  const pid_t session = own_session();
  if (session == own_pid()) return false;
  pid_t pid = own_pid();
  for (int hop = 0; hop < kMaxAncestors; ++hop) {
    const pid_t parent = parent_of(pid);
    if (parent <= 0 || getsid(parent) != session) return false;
    if (getpgid(parent) != group) return true;
    pid = parent;
  }
  return false;
}

// Whether the program is its terminal's foreground job.
bool in_foreground() {
  const pid_t foreground = tcgetpgrp(state.modes_fd);
  return foreground < 0 || foreground == own_group();  // below 0: no job control on this terminal
}

// Waits until the program is its terminal's foreground job. In the
// background, setting the modes unchanged makes the terminal stop the job
// (SIGTTOU) until the shell's fg or bg continues it, the way every program
// that changes a terminal's modes is held. False when it stays in the
// background: SIGTTOU ignored or blocked (the call then succeeds), an
// orphaned group (EIO), or a break request, which must end it quietly.
bool wait_for_foreground() {
  if (state.modes_fd < 0) return true;
  for (;;) {
    if (in_foreground()) return true;
    if (screen().break_request) return false;
    termios now{};
    if (tcgetattr(state.modes_fd, &now) != 0) return false;
    if (tcsetattr(state.modes_fd, TCSANOW, &now) == 0 || errno != EINTR) {
      return tcgetpgrp(state.modes_fd) == own_group();
    }
  }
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
  state.cooked_bytes = static_cast<std::size_t>(input_queue::waiting(state.modes_fd));
}

long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// Empties the self-pipe; any size of read will do, as the bytes mean nothing.
void drain_wake_pipe() {
  char bytes[64];
  while (read(state.wake[0], bytes, sizeof bytes) > 0) {
  }
}

// Waits to be the foreground job, then sets raw mode; where nothing can make
// the program the foreground job, the terminal is left alone. The continue
// that ended a wait in the background is this one's own: nothing was drawn
// before it, so no key wait is to draw the screen again for it.
void take_terminal() {
  state.foreground = wait_for_foreground();
  state.continued = 0;
  if (state.wake[0] >= 0) drain_wake_pipe();
  if (state.foreground) {
    set_raw_mode();
  } else {
    give_up_terminal();
  }
}

// Ctrl-Z, acted on at a key wait: where a shell can continue the program,
// the terminal is given back while it is stopped, and after fg its modes are
// set again and the screen is drawn again. Elsewhere the request is dropped.
bool handle_job_control() {
  bool handled = false;
  if (state.stop_requested) {
    state.stop_requested = 0;
    if (can_be_resumed()) {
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
      state.continued = 1;
      handled = true;
    }
  }
  if (state.continued) {
    state.continued = 0;
    // Continued in the background (bg): held again until fg, with the
    // shell's modes in force meanwhile.
    if (state.raw_wanted && wait_for_foreground()) apply_raw_mode();
    if (state.resume_handler != nullptr) state.resume_handler();
    handled = true;
  }
  return handled;
}

// One byte from `fd`: the byte, kEndOfInput at the end, kWoken on EINTR.
int read_one_byte(int fd) {
  unsigned char byte = 0;
  ssize_t count = read(fd, &byte, 1);
  if (count == 1) return byte;
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return kWoken;
  return kEndOfInput;  // end of file, or EIO from a terminal that hung up
}

// A byte taken from the terminal's queue: those still in the user's own form
// become what raw mode would have delivered (a typed Enter is CR).
int take_from_queue(int byte) {
  if (byte < 0 || state.cooked_bytes == 0) return byte;
  --state.cooked_bytes;
  return byte == '\n' && state.enter_became_line_feed ? '\r' : byte;
}

bool can_give_back() { return state.answer_fd >= 0 && input_queue::may_insert(state.answer_fd); }

void discard_keys_read() {
  state.typeahead.clear();
  state.typeahead_next = 0;
}

}  // namespace

void terminal_open() {
  state = TerminalState{};
  open_closed_standard_descriptors();
  state.keyboard_tty = isatty(kKeyboardFd) == 1;
  state.output_tty = isatty(kOutputFd) == 1;
  clear_nonblocking();
  install_signal_handlers();
  choose_terminal();
  // With the output elsewhere the terminal serves only for keys. A job left
  // in the background takes it at its first key wait, not at start, so that
  // `journal > today.txt &`, which reads no key, runs to its end.
  if (!state.output_tty && state.modes_fd >= 0 && !in_foreground()) {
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
    if (state.saved_flags[fd] != -1 && (state.saved_flags[fd] & O_NONBLOCK)) {
      fcntl(fd, F_SETFL, state.saved_flags[fd]);
    }
    state.saved_flags[fd] = -1;
  }
}

bool output_is_terminal() { return state.output_tty && state.foreground; }
bool keyboard_is_terminal() { return state.keyboard_tty; }
bool break_signal_seen() { return state.break_seen != 0; }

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

namespace {

// The writes to the terminal. When standard output is a terminal, the bytes
// go through a descriptor of its own onto the same terminal, opened with
// O_NONBLOCK: a full terminal then answers EAGAIN, and the wait for room also
// watches the signal pipe, so a break is never lost between a look at the
// request and a write that blocks. The shared descriptor 1 keeps its flags
// (the shell's own would be changed with it).
struct Writer {
  bool opened = false;     // the terminal's own descriptor was tried
  int fd = -1;             // that descriptor, -1 when not a terminal or not to be had
  bool gave_up = false;    // a break cut a wait short: later writes do not wait
};

Writer writer;

int writer_fd() {
  if (!writer.opened) {
    writer.opened = true;
    // The controlling terminal opens quicker by its own name than through /proc.
    const char* name = state.output_controlling ? "/dev/tty" : "/proc/self/fd/1";
    if (state.output_tty) writer.fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  return writer.fd;
}

// Waits until `fd` takes bytes again; false when a signal raised the break
// request meanwhile.
bool wait_for_room(int fd) {
  wake_fd();
  for (;;) {
    if (screen().break_request) return false;
    pollfd waits[2] = {{fd, POLLOUT, 0}, {state.wake[0], POLLIN, 0}};
    int ready = poll(waits, state.wake[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return true;  // the write that follows reports it
    if (state.wake[0] >= 0 && ready > 0 && (waits[1].revents & POLLIN)) drain_wake_pipe();
    if (screen().break_request) return false;
    if (ready > 0 && (waits[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) return true;
  }
}

// Async-signal-safe: the restore sequence goes out if the terminal has room
// for it now, and is given up otherwise, so that terminal_restore after it
// never blocks on a terminal that stopped reading.
void write_restore_without_waiting() {
  if (writer.fd < 0 || state.restore_length <= 0) return;
  int length = state.restore_length;
  state.restore_length = 0;
  [[maybe_unused]] ssize_t ignored = write(writer.fd, state.restore, length);
}

}  // namespace

WriteResult terminal_write(std::string_view bytes, Stream stream) {
  if (state.detached) return {};
  const bool to_terminal = stream == Stream::output && writer_fd() >= 0;
  const int fd = to_terminal ? writer.fd : (stream == Stream::errors ? kErrorFd : kOutputFd);
  // After a break cut a wait short only a write that cannot block is tried.
  if (writer.gave_up && !to_terminal) return {WriteEnd::broken_off, 0};
  while (!bytes.empty()) {
    ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    const int os_error = count < 0 ? errno : EAGAIN;
    if (os_error == EPIPE) return {WriteEnd::reader_gone, EPIPE};
    if (os_error != EINTR && os_error != EAGAIN) {
      // A terminal that hung up fails its writes and sends SIGHUP: that is
      // the break, not an error to report.
      if (screen().break_request) return {WriteEnd::broken_off, 0};
      return {WriteEnd::failed, os_error};
    }
    // EINTR: a signal cut a blocking write short; EAGAIN: the terminal is
    // full. Either way the program waits, as long as the terminal takes,
    // unless the break request asks it to end.
    if (writer.gave_up || screen().break_request) {
      writer.gave_up = true;
      return {WriteEnd::broken_off, 0};
    }
    if (os_error == EAGAIN && !wait_for_room(fd)) {
      writer.gave_up = true;
      return {WriteEnd::broken_off, 0};
    }
  }
  return {};
}

void set_restore_sequence(std::string_view bytes) {
  state.restore_length = 0;
  std::size_t length = bytes.size() < sizeof state.restore ? bytes.size() : sizeof state.restore;
  std::memcpy(state.restore, bytes.data(), length);
  state.restore_length = static_cast<std::sig_atomic_t>(length);
}

void set_resume_handler(void (*handler)()) { state.resume_handler = handler; }

bool terminal_can_answer() { return !state.detached && state.answer_fd >= 0 && state.modes_set; }

bool typed_keys_would_be_lost() {
  return terminal_can_answer() && input_queue::waiting(state.answer_fd) > 0 && !can_give_back();
}

int read_answer_bytes(char* bytes, int most, int timeout_ms) {
  if (!terminal_can_answer() || state.keyboard_gone) return kEndOfInput;
  wake_fd();
  const long deadline = now_ms() + timeout_ms;
  for (;;) {
    const long left = deadline - now_ms();
    if (left <= 0) return kTimedOut;
    pollfd waits[2] = {{state.answer_fd, POLLIN, 0}, {state.wake[0], POLLIN, 0}};
    int ready = poll(waits, state.wake[0] >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? kTimedOut : kEndOfInput;
    const bool woken = state.wake[0] >= 0 && (waits[1].revents & POLLIN);
    if (woken) drain_wake_pipe();
    if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (woken) return kWoken;
      continue;
    }
    const ssize_t count = read(state.answer_fd, bytes, static_cast<std::size_t>(most > 0 ? most : 1));
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      // End of file, or EIO from a terminal that hung up.
      if (state.answer_fd == kKeyboardFd) state.keyboard_gone = true;
      return kEndOfInput;
    }
    const std::size_t cooked = std::min(state.cooked_bytes, static_cast<std::size_t>(count));
    state.cooked_bytes -= cooked;
    state.cooked_read += cooked;
    return static_cast<int>(count);
  }
}

void give_back_keys(std::string_view bytes) {
  if (bytes.empty() || state.answer_fd < 0) return;
  // Of these, the first ones may have been typed before raw mode was set and
  // are still in the user's own form; the others carry a bare CR for Enter.
  std::size_t cooked = state.cooked_read < bytes.size() ? state.cooked_read : bytes.size();
  state.cooked_read = 0;
  // The bytes that came after them are taken too, so that all go back in the
  // order they were typed: the kernel adds given-back bytes at the end. The
  // first of them may still be in the user's own form as well.
  std::string keys(bytes);
  for (int waiting = input_queue::waiting(state.answer_fd); waiting > 0; --waiting) {
    int byte = read_one_byte(state.answer_fd);
    if (byte < 0) break;
    keys += static_cast<char>(byte);
  }
  if (cooked == bytes.size()) {
    const std::size_t extra = keys.size() - bytes.size();
    cooked += state.cooked_bytes < extra ? state.cooked_bytes : extra;
  }
  std::size_t given = 0;
  if (can_give_back()) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // In the user's own modes the shell expects what ICRNL makes of an Enter.
      char key = i >= cooked && keys[i] == '\r' && state.enter_became_line_feed ? '\n' : keys[i];
      if (!input_queue::insert(state.answer_fd, key)) break;
      ++given;
    }
  }
  state.cooked_bytes = given;
  // Refused: keys of the program's own keyboard are still its keys, in the
  // form raw mode gives them.
  if (given < keys.size() && state.answer_fd == kKeyboardFd) {
    for (std::size_t i = given; i < keys.size(); ++i) {
      char key = i < cooked && keys[i] == '\n' && state.enter_became_line_feed ? '\r' : keys[i];
      state.typeahead += key;
    }
  }
}

int read_key_byte(int timeout_ms) {
  if (state.taken_at_first_key) {
    state.taken_at_first_key = false;
    take_terminal();
  }
  for (;;) {
    if (state.typeahead_next < state.typeahead.size()) {
      auto byte = static_cast<unsigned char>(state.typeahead[state.typeahead_next++]);
      if (state.typeahead_next == state.typeahead.size()) discard_keys_read();
      return byte;
    }
    if (state.detached || state.keyboard_gone) return kEndOfInput;
    wake_fd();
    if (handle_job_control()) return kWoken;
    pollfd waits[2] = {{kKeyboardFd, POLLIN, 0}, {state.wake[0], POLLIN, 0}};
    int ready = poll(waits, state.wake[0] >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) return kWoken;
      // A limit of no open files makes poll itself fail: that is no end of
      // the keyboard, and ending quietly would pass for an answer not given.
      if (errno == EINVAL) return kNoDescriptors;
      if (errno == ENOMEM) return kNoMemory;
      state.keyboard_gone = true;
      return kEndOfInput;
    }
    if (ready == 0) return kTimedOut;
    if (state.wake[0] >= 0 && (waits[1].revents & POLLIN)) {
      drain_wake_pipe();
      return kWoken;
    }
    if (waits[0].revents & POLLNVAL) {
      state.keyboard_gone = true;
      return kEndOfInput;
    }
    int byte = read_one_byte(kKeyboardFd);
    if (byte == kWoken) return kWoken;
    if (byte == kEndOfInput) {
      state.keyboard_gone = true;
      return kEndOfInput;
    }
    return state.keyboard_tty ? take_from_queue(byte) : byte;
  }
}

void typeahead_push(std::string_view bytes) { state.typeahead += bytes; }

void discard_typeahead() {
  discard_keys_read();
  state.cooked_bytes = 0;
  // Left in the background, the keys are the shell's, and tcflush would stop
  // the program (SIGTTOU).
  if (state.keyboard_tty && !state.detached && state.foreground && !state.taken_at_first_key) {
    tcflush(kKeyboardFd, TCIFLUSH);
  }
}

void terminal_detach(bool keyboard_terminal) {
  state = TerminalState{};
  writer = Writer{};
  state.detached = true;
  state.keyboard_tty = keyboard_terminal;
}

}  // namespace termio::internal
