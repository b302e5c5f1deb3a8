/* colorset_limit: the least program that draws colorset's first screen, the
 * yardstick for colorset's time from start to the finished screen.
 *
 * It sends the screen's bytes in one write and ends. The bytes are
 * colorset's own, captured by bench/run.sh from a real run up to the end of
 * its question into colorset_bytes.h, without a leading cursor query: the
 * screen is drawn whole, from its top, so where the cursor was does not
 * matter.
 *
 * Built by bench/run.sh: cc -O2 -static -I<dir of colorset_bytes.h>. */

#include <unistd.h>

#include "colorset_bytes.h"

int main(void) {
  const char *bytes = kScreen;
  size_t size = sizeof kScreen - 1;
  while (size > 0) {
    ssize_t count = write(1, bytes, size);
    if (count <= 0) return 1;
    bytes += count;
    size -= (size_t)count;
  }
  return 0;
}
