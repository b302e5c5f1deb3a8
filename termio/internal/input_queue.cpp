// A terminal's input queue, through <sys/ioctl.h> (see input_queue.hpp for
// why this file stands apart).

#include "termio/internal/input_queue.hpp"

#include <sys/ioctl.h>

#include <cerrno>

namespace input_queue {

int waiting(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? count : 0;
}

// Asked with no byte at all: a refusal (EIO or EPERM) comes before the kernel
// reads the byte, so EFAULT means the call would be allowed.
bool may_insert(int fd) { return ioctl(fd, TIOCSTI, nullptr) == -1 && errno == EFAULT; }

bool insert(int fd, char byte) { return ioctl(fd, TIOCSTI, &byte) == 0; }

}  // namespace input_queue
