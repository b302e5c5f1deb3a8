// Keyboard line input: one edited line behind a prompt, and the numbers in it.
#pragma once

#include <cstddef>
#include <string_view>

#include "termio/program.hpp"

namespace termio {

inline constexpr std::size_t kInputLineMax = 255;

struct InputLine {
  char text[kInputLineMax];  // the typed characters, codes 32..126 only
  std::size_t length = 0;    // characters in text, 0..255
  std::size_t field = 0;     // index of the next character not yet taken by next_input_number
  std::size_t remaining = 0; // characters from field to the end of the text
  bool after_return = false; // keys from a pipe: the last line ended at CR, so an LF next is part of that end
};

// The typed line, read-only.
const InputLine& input_line_state();

void input_line(std::string_view prompt_text, bool question_mark = true, bool line_end = true);
Number next_input_number();
Number input_number(std::string_view prompt_text, bool question_mark = true, bool line_end = true);

}  // namespace termio
