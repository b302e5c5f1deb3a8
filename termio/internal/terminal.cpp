// The process's terminal: its modes, the signals, and the keyboard's bytes.
//
// Raw mode here keeps ISIG: the break key is the terminal's quit key (Ctrl-\,
// SIGQUIT) and Ctrl-Z still suspends, while the interrupt character is
// disabled so that Ctrl-C reaches the program as an ordinary key. Echo, the
// line discipline and every input translation are off, so Enter arrives as CR
// and Ctrl-S/Ctrl-Q are keys too. The output side is left as it was found.
//
// Signal handlers only set a flag and wake the waits (for a key, for room on
// a full terminal) through a pipe; the work happens at the next break check
// or key wait. The one exception is a crash or another signal whose default
// action ends the program, where the terminal is given back from the handler
// itself with async-signal-safe calls before the signal takes that action.

#include "termio/internal/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>

#include "termio/screen.hpp"

namespace window_size {
void query(int fd, int& rows, int& columns);
}

namespace termio::internal {
namespace {

constexpr int kKeyboardFd = 0;
constexpr int kOutputFd = 1;
constexpr int kErrorFd = 2;
constexpr int kRestoreMax = 128;

struct TerminalState {
  bool detached = false;            // no terminal at all (the model's tests)
  bool keyboard_tty = false;        // standard input is a terminal
  bool output_tty = false;          // standard output is a terminal
  int modes_fd = -1;                // the terminal whose modes are changed, -1 when none
  termios saved{};                  // its modes as found, given back on every way out
  termios raw{};                    // its modes while the program runs
  int saved_flags[2] = {-1, -1};    // file status flags of fds 0 and 1 as found
  int wake[2] = {-1, -1};           // self-pipe: a signal handler writes, the key wait reads
  bool keyboard_gone = false;       // end of file, hang-up or an error was met on the keyboard
  std::deque<char> typeahead;       // keys read from the terminal, not yet taken
  void (*resume_handler)() = nullptr;  // shows the screen again after a suspension
  char restore[kRestoreMax] = {};   // bytes that give the display back
  volatile std::sig_atomic_t restore_length = 0;
  volatile std::sig_atomic_t modes_set = 0;       // raw mode is in force
  volatile std::sig_atomic_t stop_requested = 0;  // Ctrl-Z arrived
  volatile std::sig_atomic_t continued = 0;       // SIGCONT arrived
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

void install(int signal_number, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;  // no SA_RESTART: a blocked wait must see the signal
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void install_signal_handlers() {
  for (int signal_number : {SIGQUIT, SIGINT, SIGTERM, SIGHUP}) install(signal_number, on_break_signal);
  install(SIGTSTP, on_stop_signal);
  install(SIGCONT, on_continue_signal);
  // A closed reader or a file size limit come back as write errors instead
  // of killing the program with the terminal still raw.
  install(SIGPIPE, SIG_IGN);
  install(SIGXFSZ, SIG_IGN);
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    install(signal_number, on_crash_signal, SA_RESETHAND);
  }
  // Every other signal whose default action ends the process. One the
  // program was started with ignored stays ignored: a handler would make it
  // end the program where it would have done nothing.
  for (int signal_number : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS, SIGTRAP, SIGIO, SIGPWR,
                            SIGSTKFLT}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    install(signal_number, on_crash_signal, SA_RESETHAND);
  }
  std::set_terminate([] {
    terminal_restore();
    std::abort();
  });
}

// A descriptor 0-2 that is closed would be handed out by the next open: the
// screen's bytes or the error report would land in a settings file.
void open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

// fds 0 and 1 usually share one open file description with the terminal;
// an O_NONBLOCK left by another program would make every wait spin.
void clear_nonblocking() {
  for (int fd = 0; fd <= 1; ++fd) {
    int flags = fcntl(fd, F_GETFL);
    state.saved_flags[fd] = flags;
    if (flags != -1 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
}

void set_raw_mode() {
  state.modes_fd = state.keyboard_tty ? kKeyboardFd : (state.output_tty ? kOutputFd : -1);
  if (state.modes_fd < 0 || tcgetattr(state.modes_fd, &state.saved) != 0) {
    state.modes_fd = -1;
    return;
  }
  state.raw = state.saved;
  state.raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK | BRKINT | PARMRK);
  state.raw.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
  state.raw.c_lflag |= ISIG;
  state.raw.c_cc[VINTR] = _POSIX_VDISABLE;
  state.raw.c_cc[VMIN] = 1;
  state.raw.c_cc[VTIME] = 0;
  // TCSANOW, never TCSAFLUSH: keys typed ahead belong to the program.
  if (tcsetattr(state.modes_fd, TCSANOW, &state.raw) == 0) state.modes_set = 1;
}

long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void drain_wake_pipe() {
  char bytes[64];
  while (read(state.wake[0], bytes, sizeof bytes) > 0) {
  }
}

// Ctrl-Z: the terminal is given back while the program is stopped, and its
// modes are set again when the shell continues it.
bool handle_job_control() {
  bool handled = false;
  if (state.stop_requested) {
    state.stop_requested = 0;
    bool was_set = state.modes_set;
    if (state.restore_length > 0) {
      [[maybe_unused]] ssize_t ignored = write(kOutputFd, state.restore, state.restore_length);
    }
    if (was_set) {
      tcsetattr(state.modes_fd, TCSANOW, &state.saved);
      state.modes_set = 0;
    }
    // SIGSTOP, not SIGTSTP: a stop signal the process sends itself is
    // dropped when its process group is orphaned.
    std::raise(SIGSTOP);
    if (was_set) state.modes_set = 1;
    state.continued = 1;
    handled = true;
  }
  if (state.continued) {
    state.continued = 0;
    if (state.modes_set) tcsetattr(state.modes_fd, TCSANOW, &state.raw);
    if (state.resume_handler != nullptr) state.resume_handler();
    handled = true;
  }
  return handled;
}

// Reads what is waiting on the keyboard into the typeahead queue; false when
// the keyboard is gone.
bool fill_typeahead() {
  char bytes[256];
  for (;;) {
    ssize_t count = read(kKeyboardFd, bytes, sizeof bytes);
    if (count > 0) {
      state.typeahead.insert(state.typeahead.end(), bytes, bytes + count);
      return true;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return true;
    // End of file, or EIO from a terminal that hung up.
    state.keyboard_gone = true;
    return false;
  }
}

// Keys typed before raw mode was set went through the terminal's own line
// discipline: Enter already became a line feed there. They are taken now, with
// that line feed turned back into the Enter it was.
void take_keys_typed_in_cooked_mode() {
  if (!state.modes_set || state.modes_fd != kKeyboardFd) return;
  const bool enter_became_line_feed = (state.saved.c_iflag & ICRNL) && !(state.saved.c_iflag & IGNCR);
  pollfd in{kKeyboardFd, POLLIN, 0};
  while (poll(&in, 1, 0) == 1 && (in.revents & POLLIN)) {
    std::size_t before = state.typeahead.size();
    if (!fill_typeahead()) return;
    if (!enter_became_line_feed) continue;
    for (std::size_t i = before; i < state.typeahead.size(); ++i) {
      if (state.typeahead[i] == '\n') state.typeahead[i] = '\r';
    }
  }
}

}  // namespace

void terminal_open() {
  state = TerminalState{};
  open_closed_standard_descriptors();
  state.keyboard_tty = isatty(kKeyboardFd) == 1;
  state.output_tty = isatty(kOutputFd) == 1;
  clear_nonblocking();
  if (pipe2(state.wake, O_NONBLOCK | O_CLOEXEC) != 0) state.wake[0] = state.wake[1] = -1;
  install_signal_handlers();
  set_raw_mode();
  take_keys_typed_in_cooked_mode();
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

bool output_is_terminal() { return state.output_tty; }
bool keyboard_is_terminal() { return state.keyboard_tty; }

bool line_feed_returns() {
  termios modes{};
  if (!state.output_tty || tcgetattr(kOutputFd, &modes) != 0) return false;
  return (modes.c_oflag & OPOST) && (modes.c_oflag & ONLCR) && !(modes.c_oflag & OCRNL);
}

int terminal_rows() {
  int rows = 0, columns = 0;
  if (state.output_tty) window_size::query(kOutputFd, rows, columns);
  return rows;
}

int terminal_columns() {
  int rows = 0, columns = 0;
  if (state.output_tty) window_size::query(kOutputFd, rows, columns);
  return columns;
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
    if (state.output_tty) writer.fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  return writer.fd;
}

// Waits until `fd` takes bytes again; false when a signal raised the break
// request meanwhile.
bool wait_for_room(int fd) {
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

bool read_terminal_answer(std::string& bytes, int timeout_ms) {
  if (state.detached || !state.keyboard_tty || state.keyboard_gone) return false;
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    long left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd in{kKeyboardFd, POLLIN, 0};
    int ready = poll(&in, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[256];
    ssize_t count = read(kKeyboardFd, buffer, sizeof buffer);
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    state.keyboard_gone = true;
    return false;
  }
}

int read_key_byte(int timeout_ms) {
  for (;;) {
    if (!state.typeahead.empty()) {
      auto byte = static_cast<unsigned char>(state.typeahead.front());
      state.typeahead.pop_front();
      return byte;
    }
    if (state.detached || state.keyboard_gone) return kEndOfInput;
    if (handle_job_control()) return kWoken;
    pollfd waits[2] = {{kKeyboardFd, POLLIN, 0}, {state.wake[0], POLLIN, 0}};
    int ready = poll(waits, state.wake[0] >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) return kWoken;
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
    if (!fill_typeahead()) return kEndOfInput;
  }
}

void typeahead_push(std::string_view bytes) { state.typeahead.insert(state.typeahead.end(), bytes.begin(), bytes.end()); }

void discard_typeahead() {
  state.typeahead.clear();
  if (state.keyboard_tty && !state.detached) tcflush(kKeyboardFd, TCIFLUSH);
}

void terminal_detach(bool keyboard_terminal) {
  state = TerminalState{};
  writer = Writer{};
  state.detached = true;
  state.keyboard_tty = keyboard_terminal;
}

}  // namespace termio::internal
