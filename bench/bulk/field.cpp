// field: reads the first number field of a settings file through the
// library, as journal does, a number of times, and prints the median time
// of that read alone (open_for_input, read_number_field, close_file), in
// microseconds. bench/run.sh gives it files with megabytes of blanks before
// the number: the cost of the blanks apart from the rest of a journal run
// (which also replaces the file, and then frees the old one's pages).
//
//   field NAME [TIMES]
//
// NAME is a settings file in the current directory, named as the library
// names files: in upper case.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <termio/files.hpp>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: field NAME [TIMES]\n", stderr);
    return 2;
  }
  const int times = argc > 2 ? std::atoi(argv[2]) : 21;
  std::vector<double> us;
  for (int i = 0; i < times; ++i) {
    const auto start = std::chrono::steady_clock::now();
    termio::open_for_input(1, argv[1]);
    volatile termio::Number value = termio::read_number_field(1);
    termio::close_file(1);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    (void)value;
  }
  std::sort(us.begin(), us.end());
  std::printf("elapsed_us %.1f\n", us[us.size() / 2]);
}
