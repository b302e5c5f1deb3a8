// pty_run: runs one program on a fresh pseudo-terminal the way a person's
// terminal would, answers its cursor-position query the moment it arrives,
// optionally types one reply after a prompt, and counts every byte the
// program writes.
//
//   pty_run [-r ROWS] [-c COLS] [-a ANSWER] [-p PROMPT -k KEYS] [-e NAME=VALUE]
//           [-o FILE] [-t TIMEOUT_MS] -- PROGRAM [ARGS...]
//
// Prints "bytes N" on standard output, with -p also "through_prompt N": the
// bytes up to the end of the first prompt after the query, one drawn screen.
// Exits with the program's status (124 when the time ran out, 125 when the
// pty could not be set up). Output post-processing is off on the pty, so N is
// exactly what the program wrote.
// C escapes \e \r \n \\ are understood in ANSWER, PROMPT and KEYS.
//
// Written in C++ rather than a script language so that the helper's own
// start-up stays far below the programs' run times under hyperfine.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string unescape(const char* text) {
  std::string out;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at != '\\' || at[1] == '\0') {
      out += *at;
      continue;
    }
    switch (*++at) {
      case 'e': out += '\x1b'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      default: out += *at; break;
    }
  }
  return out;
}

long now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR) {
      return;
    }
  }
}

[[noreturn]] void usage() {
  std::fputs("usage: pty_run [-r ROWS] [-c COLS] [-a ANSWER] [-p PROMPT -k KEYS] [-e NAME=VALUE] "
             "[-o FILE] [-t TIMEOUT_MS] -- PROGRAM [ARGS...]\n",
             stderr);
  std::exit(125);
}

}  // namespace

int main(int argc, char** argv) {
  winsize size{25, 80, 0, 0};
  std::string answer = "\x1b[1;1R";
  std::string prompt, keys, output_path;
  long timeout_ms = 5000;
  int option;
  while ((option = getopt(argc, argv, "r:c:a:p:k:e:o:t:")) != -1) {
    switch (option) {
      case 'r': size.ws_row = static_cast<unsigned short>(std::atoi(optarg)); break;
      case 'c': size.ws_col = static_cast<unsigned short>(std::atoi(optarg)); break;
      case 'a': answer = unescape(optarg); break;
      case 'p': prompt = unescape(optarg); break;
      case 'k': keys = unescape(optarg); break;
      case 'e': putenv(optarg); break;
      case 'o': output_path = optarg; break;
      case 't': timeout_ms = std::atol(optarg); break;
      default: usage();
    }
  }
  if (optind >= argc || prompt.empty() != keys.empty()) usage();

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty_run: posix_openpt");
    return 125;
  }
  std::string slave_name = ptsname(master);
  ioctl(master, TIOCSWINSZ, &size);

  pid_t child = fork();
  if (child < 0) {
    std::perror("pty_run: fork");
    return 125;
  }
  if (child == 0) {
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);  // the session leader's first tty: its controlling terminal
    if (slave < 0) _exit(125);
    ioctl(slave, TIOCSCTTY, 0);
    termios modes{};
    tcgetattr(slave, &modes);
    modes.c_oflag &= ~OPOST;  // count the program's bytes, not the line discipline's
    tcsetattr(slave, TCSANOW, &modes);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    if (slave > 2) close(slave);
    execvp(argv[optind], argv + optind);
    _exit(127);
  }

  FILE* output = output_path.empty() ? nullptr : std::fopen(output_path.c_str(), "wb");
  std::string seen;
  std::size_t query_end = std::string::npos;  // where the cursor query ended in `seen`
  bool replied = false;
  long total = 0;
  long through_prompt = -1;  // bytes up to the end of the prompt: one drawn screen
  long deadline = now_ms() + timeout_ms;
  bool timed_out = false;
  for (;;) {
    long left = deadline - now_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd in{master, POLLIN, 0};
    int ready = poll(&in, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t count = read(master, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // EIO: every descriptor on the slave side is closed
    total += count;
    if (output != nullptr) std::fwrite(buffer, 1, static_cast<std::size_t>(count), output);
    seen.append(buffer, static_cast<std::size_t>(count));
    if (query_end == std::string::npos) {
      std::size_t at = seen.find("\x1b[6n");
      if (at != std::string::npos) {
        query_end = at + 4;
        write_all(master, answer);
      }
    }
    if (!replied && !prompt.empty() && query_end != std::string::npos) {
      std::size_t at = seen.find(prompt, query_end);
      if (at != std::string::npos) {
        write_all(master, keys);
        replied = true;
        through_prompt = static_cast<long>(at + prompt.size());
      }
    }
  }
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) std::fclose(output);
  std::printf("bytes %ld\n", total);
  if (!prompt.empty()) std::printf("through_prompt %ld\n", through_prompt);
  if (timed_out) return 124;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
