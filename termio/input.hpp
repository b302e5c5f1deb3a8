// Keyboard line input: one edited line behind a prompt, and the numbers in it.
// Keys: printable characters (codes 32..126) are added while the line has
// room, Backspace and Left erase the last one, Esc the whole line, Enter ends
// it (from a pipe or a file, a line feed ends it too).
#pragma once

#include <cstddef>
#include <string_view>

#include "termio/program.hpp"

namespace termio {

inline constexpr std::size_t kInputLineMax = 255;

struct InputLine {
  char text[kInputLineMax];   // the typed characters, codes 32..126 only
  std::size_t length = 0;     // characters in text, 0..255
  std::size_t field = 0;      // index of the next character not yet taken by next_input_number
  std::size_t remaining = 0;  // characters from field to the end of the text
  bool after_return = false;  // keys from a pipe: the last line ended at CR, so an LF next is part of that end
};

// The typed line, read-only.
const InputLine& input_line_state();

// One input statement: writes prompt_text with put_text (no fit test, no
// break check but the start-up check of screen.hpp), then "? " if
// question_mark, shows the cursor (hidden again afterwards if it was hidden),
// and reads keys into InputLine until Enter, taking no byte of the keyboard
// after it; with line_end, print_line_end follows. A break request is acted
// on before each key and while waiting: the program ends quietly (ProgramEnd)
// and the keys typed ahead are discarded; the end of the keyboard's input
// ends it quietly too. Raises kErrorTooManyFiles (no descriptor to spare) or
// kErrorOutOfMemory where the wait for a key itself fails.
void input_line(std::string_view prompt_text, bool question_mark = true, bool line_end = true,
                Where where = Where::current());
// The next numeric field of InputLine, by parse_number; 0 once the text is
// used up or where no number starts. No break check; raises no error number.
Number next_input_number();
// input_line with the same arguments, then one next_input_number: the value
// of the answer's first field. Break check and errors as input_line.
Number input_number(std::string_view prompt_text, bool question_mark = true, bool line_end = true,
                    Where where = Where::current());

}  // namespace termio
