// The terminal's size, through <sys/ioctl.h> (see window_size.hpp for why
// this file stands apart).

#include "termio/internal/window_size.hpp"

#include <sys/ioctl.h>

namespace window_size {

void query(int fd, int& rows, int& columns) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) size = winsize{};
  rows = size.ws_row;
  columns = size.ws_col;
}

}  // namespace window_size
