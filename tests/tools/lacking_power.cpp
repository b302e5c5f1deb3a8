// lacking_power NAME: for the tests in shell scripts, the same question the
// C++ tests ask of support/powers.hpp. Exits 0 where this process has the
// power; otherwise prints why not in one line and exits 77, ctest's skip.
#include <cstdio>

#include "support/powers.hpp"

int main(int argc, char* argv[]) {
  termio_test::Power power;
  if (argc != 2 || !termio_test::power_named(argv[1], power)) {
    std::fprintf(stderr, "usage: lacking_power POWER (a name from tests/support/powers.cpp)\n");
    return 2;
  }
  std::string why = termio_test::lacking(power);
  if (why.empty()) return 0;
  std::printf("skipped: %s\n", why.c_str());
  return 77;
}
