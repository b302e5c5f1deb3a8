// The runners' clock (pty_run, pipe_run): a program's own time, from its exec
// to its end. The child reads the clock just before its exec and sends the
// time through a pipe that the exec closes, so the time leaves out the
// runner's set-up and the fork.
#pragma once

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

inline long now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000L + now.tv_nsec / 1000L;
}

struct ExecClock {
  int pipe_fds[2] = {-1, -1};  // read end, write end
};

inline bool open_clock(ExecClock& clock) { return pipe2(clock.pipe_fds, O_CLOEXEC) == 0; }

// In the child, just before its exec.
inline bool send_start(const ExecClock& clock) {
  const long started = now_us();
  return write(clock.pipe_fds[1], &started, sizeof started) == sizeof started;
}

// In the runner, after the fork: when the child was about to exec.
inline long receive_start(ExecClock& clock) {
  close(clock.pipe_fds[1]);
  long started = 0;
  if (read(clock.pipe_fds[0], &started, sizeof started) != sizeof started) started = now_us();
  close(clock.pipe_fds[0]);
  return started;
}

// Appends one run's time to the log, one line a run, in microseconds.
inline void log_time(const char* path, long elapsed_us) {
  if (path == nullptr || *path == '\0') return;
  if (FILE* log = std::fopen(path, "a")) {
    std::fprintf(log, "%ld\n", elapsed_us);
    std::fclose(log);
  }
}
