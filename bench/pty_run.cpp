// pty_run: runs one program on a fresh pseudo-terminal the way a person's
// terminal would, answers its cursor-position query (at once, after a delay,
// or never), optionally types keys after a prompt or stops there, and counts
// every byte the program writes.
//
//   pty_run [-r ROWS] [-c COLS] [-a ANSWER] [-d DELAY_MS] [-p PROMPT (-k KEYS | -K FILE | -x)] [-u FILE]
//           [-e NAME=VALUE] [-o FILE] [-l LOG] [-t TIMEOUT_MS] (-n | -- PROGRAM [ARGS...])
//
//   -n     no program: the child ends as soon as the pty is its terminal, so a
//          timed run is the helper's own cost
//   -a ''  a terminal that never answers the query
//   -d MS  the answer leaves MS milliseconds after the query arrived: a remote link
//   -K F   the keys are the bytes of file F, typed as fast as the pty takes
//          them while the program's output is read: a paste
//   -x     stop at the prompt: the program is killed once its first screen is
//          complete, so a timed run ends with the finished screen
//   -u F   the keys nobody read, left in the pty's input queue when the
//          program has ended, go into F (what the shell would read next)
//   -l LOG append the program's own time to LOG, one line a run: microseconds
//          from its exec to its end (with -x, to the end of its first screen)
//
// Prints "bytes N" and "elapsed_us N" (the time -l logs) on standard output,
// with -p also "through_prompt N": the bytes up to the end of the first
// prompt (after the query, when there is one), one drawn screen; with -u
// "unread N". Exits with the program's status (124 when the time ran out,
// 125 when the pty could not be set up, 0 after -x). Output post-processing
// is off on the pty, so N is exactly what the program wrote.
// C escapes \e \r \n \\ are understood in ANSWER, PROMPT and KEYS.
//
// The output is read 64 KiB at a time, and once nothing is left to answer,
// type or look for, by plain blocking reads with no poll between them: the
// reader must never be what a program that writes a lot waits for.
//
// Written in C++ rather than a script language so that the helper's own
// start-up stays far below the programs' run times under hyperfine.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec_clock.hpp"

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

std::string file_bytes(const char* path) {
  std::string bytes;
  if (FILE* file = std::fopen(path, "rb")) {
    char block[65536];
    std::size_t count;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, count);
    std::fclose(file);
  }
  return bytes;
}

void set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// The interval timer only breaks a blocking read off (EINTR); the loop then
// looks at the clock itself.
void on_alarm(int) {}

// The time limit for reads that do not poll: the first alarm at the
// deadline, then one every 50 ms, so that one that comes just before a read
// starts cannot leave that read blocked for good.
void arm_deadline(long timeout_ms) {
  struct sigaction action {};
  action.sa_handler = on_alarm;  // no SA_RESTART: the read must return
  sigaction(SIGALRM, &action, nullptr);
  itimerval timer{};
  timer.it_value.tv_sec = timeout_ms / 1000;
  timer.it_value.tv_usec = (timeout_ms % 1000) * 1000 + 1;
  timer.it_interval.tv_usec = 50000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

// The bytes that `fd`, a descriptor of the slave side, still has to give,
// read without waiting for more than a moment: the queue is filled from the
// master side by the kernel's own worker, shortly after the write.
std::string unread_keys(int fd) {
  termios modes{};
  tcgetattr(fd, &modes);
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &modes);
  std::string keys;
  char block[4096];
  pollfd in{fd, POLLIN, 0};
  while (poll(&in, 1, 100) == 1) {
    ssize_t count = read(fd, block, sizeof block);
    if (count <= 0) break;
    keys.append(block, static_cast<std::size_t>(count));
  }
  return keys;
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: pty_run [-r ROWS] [-c COLS] [-a ANSWER] [-d DELAY_MS] [-p PROMPT (-k KEYS | -K FILE | -x)] "
      "[-u FILE] [-e NAME=VALUE] [-o FILE] [-l LOG] [-t TIMEOUT_MS] (-n | -- PROGRAM [ARGS...])\n",
      stderr);
  std::exit(125);
}

}  // namespace

int main(int argc, char** argv) {
  winsize size{25, 80, 0, 0};
  std::string answer = "\x1b[1;1R";
  std::string prompt, keys, output_path, log_path, unread_path;
  long timeout_ms = 5000;
  long delay_ms = 0;
  bool stop_at_prompt = false;
  bool no_program = false;
  int option;
  while ((option = getopt(argc, argv, "r:c:a:d:p:k:K:xu:ne:o:l:t:")) != -1) {
    switch (option) {
      case 'r': size.ws_row = static_cast<unsigned short>(std::atoi(optarg)); break;
      case 'c': size.ws_col = static_cast<unsigned short>(std::atoi(optarg)); break;
      case 'a': answer = unescape(optarg); break;
      case 'd': delay_ms = std::atol(optarg); break;
      case 'p': prompt = unescape(optarg); break;
      case 'k': keys = unescape(optarg); break;
      case 'K': keys = file_bytes(optarg); break;
      case 'x': stop_at_prompt = true; break;
      case 'u': unread_path = optarg; break;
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

  ExecClock clock;
  if (!open_clock(clock)) {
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
    if (!send_start(clock)) _exit(125);
    if (no_program) _exit(0);
    execvp(argv[optind], argv + optind);
    _exit(127);
  }

  const long started = receive_start(clock);
  long ended = 0;
  arm_deadline(timeout_ms);

  // To read the keys left over, the input queue must outlive the program: a
  // descriptor of the slave side is kept open here. The master then never
  // reads EIO, and the program's end is seen on a pidfd instead.
  int kept_slave = -1, child_fd = -1;
  if (!unread_path.empty()) {
    kept_slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    child_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (kept_slave < 0 || child_fd < 0) {
      std::perror("pty_run: the kept slave or pidfd_open");
      kill(child, SIGKILL);
      return 125;
    }
  }

  FILE* output = output_path.empty() ? nullptr : std::fopen(output_path.c_str(), "wb");
  std::string seen;                             // the output so far, while the query or the prompt is looked for
  std::size_t query_end = std::string::npos;    // where the cursor query ended in `seen`
  std::size_t query_from = 0, prompt_from = 0;  // where the next look for each starts in `seen`
  long answer_due = -1;                         // when the pending answer leaves, or -1
  bool replied = false;
  bool typing = false;    // the keys are being typed
  std::size_t typed = 0;  // of them, already taken by the pty
  bool child_ended = false;
  long total = 0;
  long through_prompt = -1;  // bytes up to the end of the prompt: one drawn screen
  long deadline = now_us() + timeout_ms * 1000L;
  bool timed_out = false;
  static char buffer[65536];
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
    if (typing && typed == keys.size()) {
      typing = false;
      set_blocking(master, true);
    }
    if (child_ended && !typing) break;
    const bool looking = query_end == std::string::npos && (!answer.empty() || (!prompt.empty() && !replied));
    const bool waiting = !prompt.empty() && !replied;
    ssize_t count;
    if (answer_due < 0 && !typing && !looking && !waiting && child_fd < 0) {
      // Nothing left to do but read: no poll between the reads.
      count = read(master, buffer, sizeof buffer);
    } else {
      if (answer_due >= 0 && answer_due - now < left) left = answer_due - now;
      pollfd waits[2] = {{master, static_cast<short>(POLLIN | (typing ? POLLOUT : 0)), 0}, {child_fd, POLLIN, 0}};
      int ready = poll(waits, child_fd >= 0 ? 2 : 1, static_cast<int>((left + 999) / 1000));
      if (ready <= 0) continue;
      if (child_fd >= 0 && (waits[1].revents & POLLIN) && !child_ended) {
        child_ended = true;
        ended = now_us();
      }
      if (waits[0].revents & POLLOUT) {
        ssize_t taken = write(master, keys.data() + typed, std::min<std::size_t>(keys.size() - typed, 65536));
        if (taken > 0) typed += static_cast<std::size_t>(taken);
      }
      if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      count = read(master, buffer, sizeof buffer);
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;  // EIO: every descriptor on the slave side is closed
    total += count;
    if (output != nullptr) std::fwrite(buffer, 1, static_cast<std::size_t>(count), output);
    if (!looking && !waiting) continue;
    seen.append(buffer, static_cast<std::size_t>(count));
    if (looking) {
      std::size_t at = seen.find("\x1b[6n", query_from);
      query_from = seen.size() < 3 ? 0 : seen.size() - 3;
      if (at != std::string::npos) {
        query_end = at + 4;
        if (!answer.empty()) answer_due = now_us() + delay_ms * 1000L;
        if (delay_ms == 0 && !answer.empty()) {
          write_all(master, answer);
          answer_due = -1;
        }
      }
    }
    if (waiting) {
      // A program that asks no cursor query draws its screen from the start.
      std::size_t at = seen.find(prompt, std::max(prompt_from, query_end == std::string::npos ? 0 : query_end));
      prompt_from = seen.size() < prompt.size() ? 0 : seen.size() - prompt.size() + 1;
      if (at != std::string::npos) {
        replied = true;
        through_prompt = static_cast<long>(at + prompt.size());
        if (stop_at_prompt) {
          ended = now_us();
          kill(child, SIGKILL);
          break;
        }
        typing = true;
        set_blocking(master, false);
      }
    }
  }
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (ended == 0) ended = now_us();
  if (kept_slave >= 0) {
    // What the program wrote last may still be on its way to the master.
    set_blocking(master, false);
    pollfd in{master, POLLIN, 0};
    ssize_t count;
    while (poll(&in, 1, 50) == 1 && (count = read(master, buffer, sizeof buffer)) > 0) {
      total += count;
      if (output != nullptr) std::fwrite(buffer, 1, static_cast<std::size_t>(count), output);
    }
  }
  log_time(log_path.c_str(), ended - started);
  if (output != nullptr) std::fclose(output);
  std::printf("bytes %ld\nelapsed_us %ld\n", total, ended - started);
  if (!prompt.empty()) std::printf("through_prompt %ld\n", through_prompt);
  if (kept_slave >= 0) {
    const std::string unread = unread_keys(kept_slave);
    if (FILE* file = std::fopen(unread_path.c_str(), "wb")) {
      std::fwrite(unread.data(), 1, unread.size(), file);
      std::fclose(file);
    }
    std::printf("unread %zu\n", unread.size());
  }
  if (timed_out) return 124;
  if (stop_at_prompt) return 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
