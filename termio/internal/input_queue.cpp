// A terminal's input queue: how much waits in it, and putting bytes back
// into it. Kept apart from the rest of the library for the same reason as
// window_size.cpp: <sys/ioctl.h> declares a struct named like the library's
// namespace.

#include <sys/ioctl.h>

#include <cerrno>

namespace input_queue {

// Bytes waiting to be read on the terminal `fd`; 0 where it does not tell.
int waiting(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 && count > 0 ? count : 0;
}

// Whether the kernel lets the program put bytes into the input of `fd`
// (TIOCSTI). Asked with no byte at all: a refusal (EIO where
// dev.tty.legacy_tiocsti is off and CAP_SYS_ADMIN is missing, EPERM on a
// terminal that is not the controlling one) comes before the kernel reads
// the byte, so EFAULT means the call would be allowed.
bool may_insert(int fd) { return ioctl(fd, TIOCSTI, nullptr) == -1 && errno == EFAULT; }

// Puts one byte into the input of `fd`, after what is queued; false if refused.
bool insert(int fd, char byte) { return ioctl(fd, TIOCSTI, &byte) == 0; }

}  // namespace input_queue
