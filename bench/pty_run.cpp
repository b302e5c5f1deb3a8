// pty_run: runs one program on a fresh pseudo-terminal the way a person's
// terminal would, answers its cursor-position query (at once, after a delay,
// or never), optionally types one reply after a prompt or stops there, and
// counts every byte the program writes.
//
//   pty_run [-r ROWS] [-c COLS] [-a ANSWER] [-d DELAY_MS] [-p PROMPT (-k KEYS | -x)]
//           [-e NAME=VALUE] [-o FILE] [-l LOG] [-t TIMEOUT_MS] (-n | -- PROGRAM [ARGS...])
//
//   -n     no program: the child ends as soon as the pty is its terminal, so a
//          timed run is the helper's own cost
//   -a ''  a terminal that never answers the query
//   -d MS  the answer leaves MS milliseconds after the query arrived: a remote link
//   -x     stop at the prompt: the program is killed once its first screen is
//          complete, so a timed run ends with the finished screen
//   -l LOG append the program's own time to LOG, one line a run: microseconds
//          from its exec to its end (with -x, to the end of its first screen)
//
// Prints "bytes N" and "elapsed_us N" (the time -l logs) on standard output,
// with -p also "through_prompt N": the
// bytes up to the end of the first prompt (after the query, when there is
// one), one drawn screen. Exits with the program's status (124 when the time
// ran out, 125 when the pty could not be set up, 0 after -x). Output
// post-processing is off on the pty, so N is exactly what the program wrote.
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

long now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000L + now.tv_nsec / 1000L;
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
  std::fputs("usage: pty_run [-r ROWS] [-c COLS] [-a ANSWER] [-d DELAY_MS] [-p PROMPT (-k KEYS | -x)] "
             "[-e NAME=VALUE] [-o FILE] [-l LOG] [-t TIMEOUT_MS] (-n | -- PROGRAM [ARGS...])\n",
             stderr);
  std::exit(125);
}

}  // namespace

int main(int argc, char** argv) {
  winsize size{25, 80, 0, 0};
  std::string answer = "\x1b[1;1R";
  std::string prompt, keys, output_path, log_path;
  long timeout_ms = 5000;
  long delay_ms = 0;
  bool stop_at_prompt = false;
  bool no_program = false;
  int option;
  while ((option = getopt(argc, argv, "r:c:a:d:p:k:xne:o:l:t:")) != -1) {
    switch (option) {
      case 'r': size.ws_row = static_cast<unsigned short>(std::atoi(optarg)); break;
      case 'c': size.ws_col = static_cast<unsigned short>(std::atoi(optarg)); break;
      case 'a': answer = unescape(optarg); break;
      case 'd': delay_ms = std::atol(optarg); break;
      case 'p': prompt = unescape(optarg); break;
      case 'k': keys = unescape(optarg); break;
      case 'x': stop_at_prompt = true; break;
      case 'n': no_program = true; break;
      case 'e': putenv(optarg); break;
      case 'o': output_path = optarg; break;
      case 'l': log_path = optarg; break;
      case 't': timeout_ms = std::atol(optarg); break;
      default: usage();
    }
  }
  bool replies = !keys.empty() || stop_at_prompt;
  if ((optind >= argc) != no_program || prompt.empty() == replies || (stop_at_prompt && !keys.empty())) usage();

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty_run: posix_openpt");
    return 125;
  }
  std::string slave_name = ptsname(master);
  ioctl(master, TIOCSWINSZ, &size);

  // The child sends the time of its exec through a pipe that the exec closes,
  // so the program's time leaves out the pty's set-up and the fork.
  int clock_pipe[2];
  if (pipe2(clock_pipe, O_CLOEXEC) != 0) {
    std::perror("pty_run: pipe2");
    return 125;
  }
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
    long started = now_us();
    if (write(clock_pipe[1], &started, sizeof started) != sizeof started) _exit(125);
    if (no_program) _exit(0);
    execvp(argv[optind], argv + optind);
    _exit(127);
  }

  close(clock_pipe[1]);
  long started = 0;
  if (read(clock_pipe[0], &started, sizeof started) != sizeof started) started = now_us();
  close(clock_pipe[0]);
  long ended = 0;

  FILE* output = output_path.empty() ? nullptr : std::fopen(output_path.c_str(), "wb");
  std::string seen;
  std::size_t query_end = std::string::npos;  // where the cursor query ended in `seen`
  long answer_due = -1;                        // when the pending answer leaves, or -1
  bool replied = false;
  long total = 0;
  long through_prompt = -1;  // bytes up to the end of the prompt: one drawn screen
  long deadline = now_us() + timeout_ms * 1000L;
  bool timed_out = false;
  for (;;) {
    long now = now_us();
    if (answer_due >= 0 && now >= answer_due) {
      write_all(master, answer);
      answer_due = -1;
    }
    long left = deadline - now;
    if (left <= 0) {
      timed_out = true;
      break;
    }
    if (answer_due >= 0 && answer_due - now < left) left = answer_due - now;
    pollfd in{master, POLLIN, 0};
    int ready = poll(&in, 1, static_cast<int>((left + 999) / 1000));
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
        if (!answer.empty()) answer_due = now_us() + delay_ms * 1000L;
        if (delay_ms == 0 && !answer.empty()) {
          write_all(master, answer);
          answer_due = -1;
        }
      }
    }
    if (!replied && !prompt.empty()) {
      // A program that asks no cursor query draws its screen from the start.
      std::size_t at = seen.find(prompt, query_end == std::string::npos ? 0 : query_end);
      if (at != std::string::npos) {
        replied = true;
        through_prompt = static_cast<long>(at + prompt.size());
        if (stop_at_prompt) {
          ended = now_us();
          kill(child, SIGKILL);
          break;
        }
        write_all(master, keys);
      }
    }
  }
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (ended == 0) ended = now_us();
  if (!log_path.empty()) {
    if (FILE* log = std::fopen(log_path.c_str(), "a")) {
      std::fprintf(log, "%ld\n", ended - started);
      std::fclose(log);
    }
  }
  if (output != nullptr) std::fclose(output);
  std::printf("bytes %ld\nelapsed_us %ld\n", total, ended - started);
  if (!prompt.empty()) std::printf("through_prompt %ld\n", through_prompt);
  if (timed_out) return 124;
  if (stop_at_prompt) return 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
