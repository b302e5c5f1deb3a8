// A terminal's input queue: how much waits in it, and putting bytes back into
// it. Outside the library's namespace for the reason window_size.hpp gives.
#pragma once

namespace input_queue {

// Bytes waiting to be read on the terminal `fd`; 0 where it does not tell.
int waiting(int fd);

// Whether the kernel lets the program put bytes into the input of `fd`
// (TIOCSTI): not where dev.tty.legacy_tiocsti is off and CAP_SYS_ADMIN is
// missing, nor on a terminal that is not the controlling one.
bool may_insert(int fd);

// Puts one byte into the input of `fd`, after what is queued; false if refused.
bool insert(int fd, char byte);

}  // namespace input_queue
