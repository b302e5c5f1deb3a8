// The waits that end at a break. Each polls the descriptor it waits for
// together with the signal pipe, so that a break signal that comes between a
// look at the request and the wait still wakes it.

#include "termio/internal/break_waits.hpp"

#include <poll.h>

#include <cerrno>

#include "termio/internal/signals.hpp"

namespace termio::internal {

bool wait_for_room(int fd) {
  const int wake = wake_fd();
  for (;;) {
    if (break_requested()) return false;
    pollfd waits[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    int ready = poll(waits, wake >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return true;
    if (wake >= 0 && ready > 0 && (waits[1].revents & POLLIN)) drain_wake_pipe();
    if (break_requested()) return false;
    if (ready > 0 && (waits[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL))) return true;
  }
}

// Without a signal pipe (no descriptor to spare) the poll is a plain sleep,
// which a break signal still cuts short unless it came just before it.
bool pause_unless_break(int milliseconds) {
  if (break_requested()) return false;
  const int wake = wake_fd();
  pollfd wait = {wake, POLLIN, 0};
  if (poll(&wait, wake >= 0 ? 1 : 0, milliseconds) > 0) drain_wake_pipe();
  return !break_requested();
}

}  // namespace termio::internal
