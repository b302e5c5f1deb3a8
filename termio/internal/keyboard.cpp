// The keyboard's bytes.
//
// Keys typed ahead belong to whoever reads them next, the shell included: the
// keyboard is read one byte at a time and only while the program waits for a
// key, and at start nothing is read at all. The one exception is the wait for
// the terminal's answer, which has to read the keys that came before it; those
// are given back to the terminal's input queue (TIOCSTI).

#include "termio/internal/keyboard.hpp"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "termio/internal/input_queue.hpp"
#include "termio/internal/signals.hpp"
#include "termio/internal/terminal.hpp"

namespace termio::internal {
namespace {

constexpr int kKeyboardFd = 0;

struct Keyboard {
  bool gone = false;               // end of file, hang-up or an error was met on the keyboard
  std::size_t cooked_bytes = 0;    // bytes at the head of the input queue in the user's own form
  std::size_t cooked_read = 0;     // of those, read by the answer wait and not yet given back
  std::string typeahead;           // keys read but not yet taken, in order, from typeahead_next on
  std::size_t typeahead_next = 0;  // the first of them not yet taken
  std::size_t known_waiting = 0;   // bytes the keyboard was last seen to hold and not read since
};

Keyboard keyboard;

// Keys typed before raw mode was set are still in the user's own form.
void count_keys_typed_before_raw_mode() { keyboard.cooked_bytes += take_keys_typed_before_raw_mode(); }

long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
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
  count_keys_typed_before_raw_mode();
  if (byte < 0 || keyboard.cooked_bytes == 0) return byte;
  --keyboard.cooked_bytes;
  return byte == '\n' && enter_becomes_line_feed() ? '\r' : byte;
}

bool can_give_back() {
  const int fd = answer_descriptor();
  return fd >= 0 && input_queue::may_insert(fd);
}

void discard_keys_read() {
  keyboard.typeahead.clear();
  keyboard.typeahead_next = 0;
}

}  // namespace

bool typed_keys_would_be_lost() {
  return terminal_can_answer() && input_queue::waiting(answer_descriptor()) > 0 && !can_give_back();
}

int read_answer_bytes(char* bytes, int most, int timeout_ms) {
  if (!terminal_can_answer() || keyboard.gone) return kEndOfInput;
  keyboard.known_waiting = 0;  // the answers come on the same queue
  const int fd = answer_descriptor();
  count_keys_typed_before_raw_mode();
  const int wake = wake_fd();
  const long deadline = now_ms() + timeout_ms;
  // A timeout of 0 still looks once at what has come.
  for (bool first = true;; first = false) {
    const long left = deadline - now_ms();
    if (left <= 0 && !first) return kTimedOut;
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = poll(waits, wake >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? kTimedOut : kEndOfInput;
    const bool woken = wake >= 0 && (waits[1].revents & POLLIN);
    if (woken) drain_wake_pipe();
    if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (woken) return kWoken;
      continue;
    }
    const ssize_t count = read(fd, bytes, static_cast<std::size_t>(most > 0 ? most : 1));
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) {
      // End of file, or EIO from a terminal that hung up.
      if (fd == kKeyboardFd) keyboard.gone = true;
      return kEndOfInput;
    }
    const std::size_t cooked = std::min(keyboard.cooked_bytes, static_cast<std::size_t>(count));
    keyboard.cooked_bytes -= cooked;
    keyboard.cooked_read += cooked;
    return static_cast<int>(count);
  }
}

void give_back_keys(std::string_view bytes) {
  const int fd = answer_descriptor();
  if (bytes.empty() || fd < 0) return;
  keyboard.known_waiting = 0;
  count_keys_typed_before_raw_mode();
  const bool line_feeds = enter_becomes_line_feed();
  // Of these, the first ones may have been typed before raw mode was set and
  // are still in the user's own form; the others carry a bare CR for Enter.
  std::size_t cooked = keyboard.cooked_read < bytes.size() ? keyboard.cooked_read : bytes.size();
  keyboard.cooked_read = 0;
  // The bytes that came after them are taken too, so that all go back in the
  // order they were typed: the kernel adds given-back bytes at the end. The
  // first of them may still be in the user's own form as well.
  std::string keys(bytes);
  for (int waiting = input_queue::waiting(fd); waiting > 0; --waiting) {
    int byte = read_one_byte(fd);
    if (byte < 0) break;
    keys += static_cast<char>(byte);
  }
  if (cooked == bytes.size()) {
    const std::size_t extra = keys.size() - bytes.size();
    cooked += keyboard.cooked_bytes < extra ? keyboard.cooked_bytes : extra;
  }
  std::size_t given = 0;
  if (can_give_back()) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // In the user's own modes the shell expects what ICRNL makes of an Enter.
      char key = i >= cooked && keys[i] == '\r' && line_feeds ? '\n' : keys[i];
      if (!input_queue::insert(fd, key)) break;
      ++given;
    }
  }
  keyboard.cooked_bytes = given;
  // Refused: keys of the program's own keyboard are still its keys, in the
  // form raw mode gives them.
  if (given < keys.size() && fd == kKeyboardFd) {
    for (std::size_t i = given; i < keys.size(); ++i) {
      char key = i < cooked && keys[i] == '\n' && line_feeds ? '\r' : keys[i];
      keyboard.typeahead += key;
    }
  }
}

int read_key_byte(int timeout_ms) {
  for (;;) {
    if (keyboard.typeahead_next < keyboard.typeahead.size()) {
      auto byte = static_cast<unsigned char>(keyboard.typeahead[keyboard.typeahead_next++]);
      if (keyboard.typeahead_next == keyboard.typeahead.size()) discard_keys_read();
      return byte;
    }
    if (terminal_detached() || keyboard.gone) return kEndOfInput;
    const int wake = wake_fd();
    if (prepare_key_wait()) {
      keyboard.known_waiting = 0;
      return kWoken;
    }
    // Bytes known to be waiting are read without a wait: a pasted answer
    // costs a read a byte, and a look at the queue now and then.
    if (keyboard.known_waiting == 0) {
      pollfd waits[2] = {{kKeyboardFd, POLLIN, 0}, {wake, POLLIN, 0}};
      int ready = poll(waits, wake >= 0 ? 2 : 1, timeout_ms);
      if (ready < 0) {
        if (errno == EINTR) return kWoken;
        // A limit of no open files makes poll itself fail: that is no end of
        // the keyboard, and ending quietly would pass for an answer not given.
        if (errno == EINVAL) return kNoDescriptors;
        if (errno == ENOMEM) return kNoMemory;
        keyboard.gone = true;
        return kEndOfInput;
      }
      if (ready == 0) return kTimedOut;
      if (wake >= 0 && (waits[1].revents & POLLIN)) {
        drain_wake_pipe();
        return kWoken;
      }
      if (waits[0].revents & POLLNVAL) {
        keyboard.gone = true;
        return kEndOfInput;
      }
      keyboard.known_waiting = static_cast<std::size_t>(input_queue::waiting(kKeyboardFd));
    }
    // Were a count stale (another reader took the bytes), the read would
    // wait, and a signal would still end that wait.
    if (keyboard.known_waiting > 0) --keyboard.known_waiting;
    int byte = read_one_byte(kKeyboardFd);
    if (byte == kWoken) return kWoken;
    if (byte == kEndOfInput) {
      keyboard.gone = true;
      return kEndOfInput;
    }
    return keyboard_is_terminal() ? take_from_queue(byte) : byte;
  }
}

void typeahead_push(std::string_view bytes) { keyboard.typeahead += bytes; }

bool key_known_waiting() { return keyboard.typeahead_next < keyboard.typeahead.size() || keyboard.known_waiting > 0; }

void discard_typeahead() {
  discard_keys_read();
  keyboard.known_waiting = 0;
  count_keys_typed_before_raw_mode();
  keyboard.cooked_bytes = 0;
  if (input_queue_is_ours()) tcflush(kKeyboardFd, TCIFLUSH);
}

void keyboard_reset() { keyboard = Keyboard{}; }

}  // namespace termio::internal
