// pipe_run: runs one program with its standard output into a pipe that
// `cat > /dev/null` reads, as a person's `program | cat > /dev/null` does,
// and clocks the program alone, from its exec to its end: the reader's start
// and the shell a pipeline would need stay out of the time.
//
//   pipe_run [-l LOG] -- PROGRAM [ARGS...]
//
// Prints "elapsed_us N" (the time -l appends to LOG, one line a run) and
// exits with the program's status (125 when the pipe could not be set up).
// Standard input is /dev/null for both. C++ like pty_run, so that its own
// start-up stays small under hyperfine.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "exec_clock.hpp"

namespace {

// Starts `argv` in a child with `in` and `out` as its standard input and
// output; sends the exec clock's start when `clock` is given.
pid_t start(char* const argv[], int in, int out, const ExecClock* clock) {
  pid_t child = fork();
  if (child != 0) return child;
  dup2(in, 0);
  dup2(out, 1);
  if (clock != nullptr && !send_start(*clock)) _exit(125);
  execvp(argv[0], argv);
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  const char* log_path = nullptr;
  int option;
  while ((option = getopt(argc, argv, "l:")) != -1) {
    if (option != 'l') break;
    log_path = optarg;
  }
  if (optind >= argc) {
    std::fputs("usage: pipe_run [-l LOG] -- PROGRAM [ARGS...]\n", stderr);
    return 125;
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int pipe_fds[2];
  ExecClock clock;
  if (null < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0 || !open_clock(clock)) {
    std::perror("pipe_run");
    return 125;
  }
  char cat[] = "cat";
  char* reader_argv[] = {cat, nullptr};
  // The reader first: the program should not wait for it to start.
  pid_t reader = start(reader_argv, pipe_fds[0], null, nullptr);
  pid_t writer = start(argv + optind, null, pipe_fds[1], &clock);
  if (reader < 0 || writer < 0) {
    std::perror("pipe_run: fork");
    return 125;
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  const long started = receive_start(clock);
  int status = 0;
  waitpid(writer, &status, 0);
  const long ended = now_us();
  int reader_status = 0;
  waitpid(reader, &reader_status, 0);
  log_time(log_path, ended - started);
  std::printf("elapsed_us %ld\n", ended - started);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
