// UnreadTerminal of programs.hpp. A file of its own: <pty.h> brings in
// <sys/ioctl.h>, whose `struct termio` clashes with the library's namespace.
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <stdexcept>

#include "support/programs.hpp"

namespace termio_test {

UnreadTerminal::UnreadTerminal(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  char name[64] = {};
  if (::openpty(&master_, &slave_, name, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  path_ = name;
}

UnreadTerminal::~UnreadTerminal() {
  ::close(master_);
  ::close(slave_);
}

std::string UnreadTerminal::read_all() {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    pollfd in{master_, POLLIN, 0};
    if (::poll(&in, 1, 0) != 1 || !(in.revents & POLLIN)) return bytes;
    ssize_t count = ::read(master_, buffer, sizeof buffer);
    if (count <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace termio_test
