// Asks the terminal for the cursor position the way a full-screen program
// does, and prints what came back, so the harness's own tests can see how an
// answer arrived: "reply:^[[5;1R reads:1", or "reply:none" after the wait.
//
//   harness_cursor_probe [wait_ms]     (default 500)
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

void write_all(const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(1, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Control characters as ^X, so the answer shows on the screen instead of
// acting on it.
std::string caret(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int wait_ms = argc > 1 ? std::atoi(argv[1]) : 500;
  termios saved;
  if (::tcgetattr(0, &saved) != 0) {
    write_all("reply:notty\r\n");
    return 0;
  }
  termios raw = saved;
  raw.c_lflag &= ~(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(0, TCSANOW, &raw);

  write_all("\x1b[6n");
  std::string got;
  int reads = 0;
  bool escape_seen = false, complete = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!complete) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{0, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    ++reads;
    for (ssize_t i = 0; i < n; ++i) {
      got += buffer[i];
      if (buffer[i] == '\x1b') escape_seen = true;
      if (buffer[i] == 'R' && escape_seen) complete = true;
    }
  }
  ::tcsetattr(0, TCSANOW, &saved);
  write_all("\r\nreply:" + (got.empty() ? std::string("none") : caret(got)) + " reads:" + std::to_string(reads) +
            "\r\n");
  return 0;
}
