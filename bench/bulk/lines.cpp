// lines: prints LINES lines (100,000 by default) of 55 characters each through
// print_text and print_line_end, the screen scrolling under them, and ends.
//
//   lines [LINES]
//
// Each line is its number in seven digits and the same 48 characters.
// The number changes every line, so no line can stand for the next, and it is
// counted up in its digits: the program's own work per line stays a few
// instructions beside the library's, as it is for cat beside the kernel's.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <termio/program.hpp>
#include <termio/screen.hpp>

namespace {

constexpr char kTail[] = " printed through the screen model, as it scrolls";
constexpr std::size_t kDigits = 7;
constexpr std::size_t kLineLength = 55;
static_assert(kDigits + sizeof kTail - 1 == kLineLength, "a line is 55 characters");

long line_count = 100000;

void next_number(char* digits) {
  for (std::size_t at = kDigits; at-- > 0;) {
    if (digits[at] != '9') {
      ++digits[at];
      return;
    }
    digits[at] = '0';
  }
}

void print_lines() {
  char line[kLineLength + 1] = "0000000";
  std::memcpy(line + kDigits, kTail, sizeof kTail);
  for (long number = 1; number <= line_count; ++number) {
    next_number(line);
    termio::print_text(std::string_view(line, kLineLength));
    termio::print_line_end();
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  char* end = nullptr;
  if (argc > 2 || (argc == 2 && ((line_count = std::strtol(argv[1], &end, 10)) < 0 || *end != '\0'))) {
    std::fputs("usage: lines [LINES]\n", stderr);
    return 2;
  }
  termio::run_program(print_lines);
}
