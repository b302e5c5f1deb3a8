/* journal_limit: the least program that does what one run of journal must do,
 * the yardstick for journal's time, system calls and memory.
 *
 * It reads the counter file and the colour file, sends the entry's bytes in
 * one write and replaces the counter file durably, the way journal does: an
 * unnamed temporary file (O_TMPFILE), fsync, linked under a hidden name
 * (linkat of /proc/self/fd/N), renamed over the counter, fsync of the
 * directory. On a terminal it first asks where the cursor is, where journal
 * asks and as journal must: only where the answer comes back on the output's
 * own terminal (standard input, else /dev/tty), only when no key typed ahead
 * would be read with it, in raw mode, with at most 500 ms for the answer; an
 * answer that has not come by then is still waited for up to 1 s after the
 * query, so that it never reaches the shell. It gives the modes back at the
 * end.
 *
 * The bytes are journal's own, captured from a real run by bench/run.sh into
 * journal_bytes.h: the plain text for a pipe or a file, and what journal sends
 * to a terminal after its query, once for a terminal that answered and once
 * for one that did not. The counter is reset before every timed run, so the
 * entry is always the same one.
 *
 * Built with -DKEEPS_WHAT_JOURNAL_KEEPS it is also the least program that
 * keeps what journal keeps besides: the counter file's owner, mode and
 * extended attributes (looked up on the old file, given to the new one), and
 * on a terminal the modes given back at every signal that ends the program (a
 * handler for each) and writes that cannot hang on a terminal that stopped
 * reading (a descriptor of its own with O_NONBLOCK). Its handlers do nothing:
 * only the calls that put them in place are timed. (No temporary file left by
 * a kill, the last thing journal keeps, the unnamed file gives both.)
 *
 * Built by bench/run.sh: cc -O2 -static -I<dir of journal_bytes.h>. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "journal_bytes.h"

/* Large reads: a counter file with a megabyte of blanks before the number
 * costs sixteen reads, not eight thousand. */
static char block[65536];

/* How many blanks the block starts with, eight at a time. */
static size_t blanks(const char *bytes, size_t size) {
  const uint64_t eight = 0x2020202020202020u;
  size_t at = 0;
  uint64_t word;
  while (at + 8 <= size && (memcpy(&word, bytes + at, 8), word == eight)) at += 8;
  while (at < size && bytes[at] == ' ') ++at;
  return at;
}

/* The number at the start of the file after any blanks, 0 when there is none. */
static long read_number(const char *name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  long value = 0;
  int digits = 0;
  ssize_t count;
  while ((count = read(fd, block, sizeof block)) > 0) {
    size_t at = digits > 0 ? 0 : blanks(block, (size_t)count);
    for (; at < (size_t)count; ++at) {
      char c = block[at];
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        ++digits;
      } else if (c != ' ' || digits > 0) {
        close(fd);
        return value;
      }
    }
  }
  close(fd);
  return value;
}

static void write_all(int fd, const char *bytes, size_t size) {
  while (size > 0) {
    ssize_t count = write(fd, bytes, size);
    if (count <= 0) return;
    bytes += count;
    size -= (size_t)count;
  }
}

static long now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

/* Reads what is there within `ms`; 1 when something came. */
static int answer_within(int fd, long ms, char *answer, size_t size) {
  struct pollfd in = {fd, POLLIN, 0};
  return ms > 0 && poll(&in, 1, (int)ms) == 1 && read(fd, answer, size) > 0;
}

#ifdef KEEPS_WHAT_JOURNAL_KEEPS
static void on_signal(int signal_number) { (void)signal_number; }

/* The handlers journal puts in place: the breaks, the job-control stop and
 * continue, the two signals turned into write errors, and every other signal
 * whose default action ends the program, blocked while each goes in. */
static void install_handlers(void) {
  static const int kBreaks[] = {SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT,
                                SIGSEGV, SIGBUS, SIGFPE,  SIGILL, SIGABRT};
  static const int kOthers[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,  SIGXCPU,
                                SIGSYS,  SIGTRAP, SIGIO,   SIGPWR,    SIGSTKFLT};
  struct sigaction action = {0};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kBreaks / sizeof kBreaks[0]; ++i) sigaction(kBreaks[i], &action, NULL);
  struct sigaction ignore = {0};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, NULL);
  sigaction(SIGXFSZ, &ignore, NULL);
  sigset_t others, mask;
  sigemptyset(&others);
  for (size_t i = 0; i < sizeof kOthers / sizeof kOthers[0]; ++i) sigaddset(&others, kOthers[i]);
  sigprocmask(SIG_BLOCK, &others, &mask);
  for (size_t i = 0; i < sizeof kOthers / sizeof kOthers[0]; ++i) {
    struct sigaction found;
    if (sigaction(kOthers[i], &action, &found) == 0 && found.sa_handler == SIG_IGN) sigaction(kOthers[i], &found, NULL);
  }
  sigprocmask(SIG_SETMASK, &mask, NULL);
}
#endif

int main(void) {
  long counter = read_number("VORNEK.DAT");
  (void)read_number("VORNEK2.DAT"); /* the colour is in the captured bytes */

  struct termios saved;
  int tty = -1;
  if (isatty(1)) tty = isatty(0) ? 0 : open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  int terminal = tty >= 0 && tcgetattr(tty, &saved) == 0;
  int out = 1;
#ifdef KEEPS_WHAT_JOURNAL_KEEPS
  if (terminal) {
    install_handlers();
    out = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out < 0) out = 1;
  }
#endif
  if (terminal) {
    struct termios raw = saved;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);
    int waiting = 0;
    ioctl(tty, FIONREAD, &waiting);
    char answer[64];
    int answered = 0;
    long asked = 0;
    if (waiting == 0) {
      write_all(out, "\x1b[6n", 4);
      asked = now_ms();
      answered = answer_within(tty, 500, answer, sizeof answer);
    }
    if (answered) {
      write_all(out, kTerminalAnswered, sizeof kTerminalAnswered - 1);
    } else {
      write_all(out, kTerminalUnanswered, sizeof kTerminalUnanswered - 1);
      if (asked != 0) (void)answer_within(tty, asked + 1000 - now_ms(), answer, sizeof answer);
    }
  } else {
    write_all(1, kPlainText, sizeof kPlainText - 1);
  }

  /* The next counter in written form: digits, CR, LF; after 50 comes 1. */
  long next = counter + 1 >= 51 ? 1 : counter + 1;
  char text[24];
  int size = (int)sizeof text;
  text[--size] = '\n';
  text[--size] = '\r';
  do {
    text[--size] = (char)('0' + next % 10);
    next /= 10;
  } while (next > 0);
  /* The new counter is an unnamed file until it is complete, as journal's
   * is: a named temporary costs more to sync on ext4 (about 110 us), which
   * would make the limit slower than the job needs. */
#ifdef KEEPS_WHAT_JOURNAL_KEEPS
  int old = open("VORNEK.DAT", O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct statx found;
  int fd = -1;
  if (old >= 0 && statx(old, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &found) == 0) {
    fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  }
  if (fd >= 0) {
    char names[256];
    fchown(fd, found.stx_uid, found.stx_gid);
    fchmod(fd, found.stx_mode & 07777);
    (void)flistxattr(old, names, sizeof names);
    (void)flistxattr(fd, names, sizeof names);
  }
#else
  int fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
#endif
  if (fd >= 0) {
    write_all(fd, text + size, sizeof text - (size_t)size);
    fsync(fd);
#ifdef KEEPS_WHAT_JOURNAL_KEEPS
    close(old);
#endif
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    linkat(AT_FDCWD, path, AT_FDCWD, ".VORNEK.DAT.new", AT_SYMLINK_FOLLOW);
    rename(".VORNEK.DAT.new", "VORNEK.DAT");
    close(fd);
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  if (terminal) tcsetattr(tty, TCSANOW, &saved);
  return 0;
}
