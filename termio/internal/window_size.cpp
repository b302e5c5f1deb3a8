// The terminal's size. Kept apart from the rest of the library: <sys/ioctl.h>
// declares a struct named like the library's namespace.

#include <sys/ioctl.h>

namespace window_size {

// Rows and columns of the terminal on `fd`; 0 and 0 where it does not tell.
void query(int fd, int& rows, int& columns) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) size = winsize{};
  rows = size.ws_row;
  columns = size.ws_col;
}

}  // namespace window_size
