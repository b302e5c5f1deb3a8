// Line input under any key bytes: whatever is typed, the line holds only
// printable ASCII and at most kInputLineMax characters, its field cursor stays
// inside it, and the screen cursor stays on the screen.
//
// The first byte chooses the start: bits 0-4 the line (1..25), bit 5 a
// keyboard that is not a terminal, bit 6 no question mark, bit 7 no line end.
// The second byte chooses the start column. The rest are the keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "termio/input.hpp"
#include "termio/internal/display.hpp"
#include "termio/internal/keyboard.hpp"
#include "termio/screen.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The field cursor is set when Enter ends the line; a line cut off by the end
// of the keys has only its text.
void check_line(bool ended) {
  const termio::InputLine& line = termio::input_line_state();
  check(line.length <= termio::kInputLineMax);
  for (std::size_t i = 0; i < line.length; ++i) check(line.text[i] >= 32 && line.text[i] <= 126);
  if (ended) check(line.field <= line.length && line.field + line.remaining == line.length);
}

void check_cursor() {
  const termio::TextScreen& screen = termio::screen();
  check(screen.cursor_line >= 1 && screen.cursor_line <= screen.lines);
  check(screen.cursor_column >= 1 && screen.cursor_column <= termio::kLineWidth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const int line = options % 32 % termio::kScreenLines + 1;
  const int column = data[1] % termio::kLineWidth + 1;
  const bool question_mark = !(options & 0x40);
  const bool line_end = !(options & 0x80);

  termio::internal::detach_for_tests({line, column, termio::kScreenLines, true}, !(options & 0x20));
  termio::start_screen();
  termio::internal::typeahead_push(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));

  // A few statements, as the ask-again loop makes them; the keys run out at
  // the latest, and that ends the program.
  for (int statement = 0; statement < 8; ++statement) {
    try {
      termio::input_line("", question_mark, line_end);
    } catch (const termio::ProgramEnd&) {
      check_line(false);
      check_cursor();
      break;
    }
    check_line(true);
    check_cursor();
    for (int field = 0; field < 3; ++field) {
      termio::next_input_number();
      check_line(true);
    }
  }
  return 0;
}
