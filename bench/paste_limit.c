/* paste_limit: the least program that takes a pasted answer the way the
 * library must, the yardstick for the library's time per key.
 *
 * It puts the terminal into raw mode as the library does (no echo, no line
 * editing, CR kept as CR), sends the question mark, and reads one byte at a
 * time, with nothing else between two reads, until the CR that ends the
 * answer: no byte after it is taken, so the keys typed after the answer stay
 * for the shell. Then it gives the modes back, TCSANOW so that those keys
 * stay queued.
 *
 * Built by bench/run.sh: cc -O2 -static. */

#include <termios.h>
#include <unistd.h>

int main(void) {
  struct termios saved, raw;
  if (tcgetattr(0, &saved) != 0) return 1;
  raw = saved;
  raw.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK | BRKINT | PARMRK);
  raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &raw);
  if (write(1, "? ", 2) != 2) return 1;
  char byte = 0;
  while (byte != '\r' && read(0, &byte, 1) == 1) {
  }
  tcsetattr(0, TCSANOW, &saved);
  return 0;
}
