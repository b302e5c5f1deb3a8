/* journal_limit: the least program that does what one run of journal must do,
 * the yardstick for journal's time, system calls and memory.
 *
 * It reads the counter file and the colour file, sends the entry's bytes in
 * one write and replaces the counter file durably: a temporary file, fsync,
 * rename, fsync of the directory. On a terminal it first asks where the
 * cursor is, where journal asks and as journal must: only where the answer
 * comes back on the output's own terminal (standard input, else /dev/tty),
 * only when no key typed ahead would be read with it, in raw mode, with at
 * most 500 ms for the answer; an answer that has not come by then is still
 * waited for up to 1 s after the query, so that it never reaches the shell.
 * It gives the modes back at the end.
 *
 * The bytes are journal's own, captured from a real run by bench/run.sh into
 * journal_bytes.h: the plain text for a pipe or a file, and what journal sends
 * to a terminal after its query, once for a terminal that answered and once
 * for one that did not. The counter is reset before every timed run, so the
 * entry is always the same one.
 *
 * Built by bench/run.sh: cc -O2 -static -I<dir of journal_bytes.h>. */

#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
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

int main(void) {
  long counter = read_number("VORNEK.DAT");
  (void)read_number("VORNEK2.DAT"); /* the colour is in the captured bytes */

  struct termios saved;
  int tty = -1;
  if (isatty(1)) tty = isatty(0) ? 0 : open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  int terminal = tty >= 0 && tcgetattr(tty, &saved) == 0;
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
      write_all(1, "\x1b[6n", 4);
      asked = now_ms();
      answered = answer_within(tty, 500, answer, sizeof answer);
    }
    if (answered) {
      write_all(1, kTerminalAnswered, sizeof kTerminalAnswered - 1);
    } else {
      write_all(1, kTerminalUnanswered, sizeof kTerminalUnanswered - 1);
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
  int fd = open(".VORNEK.DAT.new", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    write_all(fd, text + size, sizeof text - (size_t)size);
    fsync(fd);
    close(fd);
    rename(".VORNEK.DAT.new", "VORNEK.DAT");
    int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }
  if (terminal) tcsetattr(tty, TCSANOW, &saved);
  return 0;
}
