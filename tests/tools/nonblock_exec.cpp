// nonblock_exec: starts a program with O_NONBLOCK set on standard input, as
// another program that died or forgot to clear it leaves a terminal behind.
// On a terminal, descriptors 0, 1 and 2 usually share one open file
// description, so output is non-blocking too.
//   nonblock_exec PROGRAM ARGS...   set the flag on fd 0, then exec PROGRAM
//   nonblock_exec --query           print "nonblocking" or "blocking" for fd 0
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: nonblock_exec PROGRAM ARGS... | --query\n");
    return 2;
  }
  int flags = fcntl(0, F_GETFL);
  if (flags == -1) {
    std::fprintf(stderr, "nonblock_exec: fd 0: %s\n", std::strerror(errno));
    return 2;
  }
  if (std::strcmp(argv[1], "--query") == 0) {
    std::printf("%s\n", (flags & O_NONBLOCK) ? "nonblocking" : "blocking");
    return 0;
  }
  if (fcntl(0, F_SETFL, flags | O_NONBLOCK) == -1) {
    std::fprintf(stderr, "nonblock_exec: set O_NONBLOCK: %s\n", std::strerror(errno));
    return 2;
  }
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "nonblock_exec: %s: %s\n", argv[1], std::strerror(errno));
  return 127;
}
