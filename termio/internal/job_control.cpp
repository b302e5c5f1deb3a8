// Job control: the program's place among its shell's jobs, asked of the
// kernel each time it matters (nothing here changes it while the program
// runs), and the wait for the foreground.

#include "termio/internal/job_control.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "termio/internal/signals.hpp"

namespace termio::internal {
namespace {

// A chain of parents longer than this stays inside one process group only
// in a runaway script; the group is then taken as one nobody can continue.
constexpr int kMaxAncestors = 64;

// The parent of `pid`, from /proc (getppid() for the program itself).
pid_t parent_of(pid_t pid) {
  if (pid == getpid()) return getppid();
  // Read with plain calls: a file stream would link the whole locale machinery
  // into every program, a larger image to load at each start.
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string text;
  char block[512];
  for (ssize_t count; (count = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(count));
  close(fd);
  std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  // ") S 1234 ...": the state letter, then the parent. Parsed by hand, as
  // sscanf would link the whole formatted-input machinery for two fields.
  const std::size_t parent_at = after_name + 4;
  if (parent_at >= text.size() || text[after_name + 1] != ' ' || text[after_name + 3] != ' ') return -1;
  long parent = -1;
  const char* end = text.data() + text.size();
  if (std::from_chars(text.data() + parent_at, end, parent).ec != std::errc{}) return -1;
  return static_cast<pid_t>(parent);
}

}  // namespace

bool can_be_resumed() {
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  if (session == getpid()) return false;
  pid_t pid = getpid();
  for (int hop = 0; hop < kMaxAncestors; ++hop) {
    const pid_t parent = parent_of(pid);
    if (parent <= 0 || getsid(parent) != session) return false;
    if (getpgid(parent) != group) return true;
    pid = parent;
  }
  return false;
}

bool in_foreground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground < 0 || foreground == getpgrp();  // below 0: no job control on this terminal
}

bool wait_for_foreground(int fd) {
  if (fd < 0) return true;
  for (;;) {
    if (in_foreground(fd)) return true;
    if (break_requested()) return false;
    termios now{};
    if (tcgetattr(fd, &now) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &now) == 0 || errno != EINTR) return tcgetpgrp(fd) == getpgrp();
  }
}

}  // namespace termio::internal
