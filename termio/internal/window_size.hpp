// The terminal's size, asked of the kernel. Outside the library's namespace:
// <sys/ioctl.h>, which the answer needs, declares a struct named like it, so
// the file that includes it cannot open the namespace.
#pragma once

namespace window_size {

// Rows and columns of the terminal on `fd`; 0 and 0 where it does not tell.
void query(int fd, int& rows, int& columns);

}  // namespace window_size
