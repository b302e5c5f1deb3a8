// The system's number text, in both directions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "termio/program.hpp"

namespace termio {

inline constexpr int kFormatDigits = 16;

struct ParsedNumber {
  Number value;       // 0 when the text is not a number
  std::size_t used;   // characters that belong to the number
};

// The value of the number at the start of `text`; no blank is skipped.
ParsedNumber parse_number(std::string_view text);

// The printed form: a sign character (blank or "-"), the number, one blank.
// Empty for a value that is not finite.
std::string format_number(Number value);

// The written form, as in the settings files: the printed form without its
// leading blank and its trailing blank. Empty for a value that is not finite.
std::string written_form(Number value);

}  // namespace termio
