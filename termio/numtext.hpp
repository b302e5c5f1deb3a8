// The system's number text, in both directions: what a settings file or a
// typed answer holds becomes a value, and a value becomes the text that the
// settings files and the error report show. No operation here consults a
// locale, changes the rounding direction its caller sees, or raises an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "termio/program.hpp"

namespace termio {

// Significant digits of the printed form of every value that is not a small
// whole number; enough for any single-precision value to read back the same.
inline constexpr int kFormatDigits = 16;

// The number found at the start of a text.
struct ParsedNumber {
  Number value;      // 0 when the text is not a number
  std::size_t used;  // characters that belong to the number; 0 when it is not one
};

// The value of the number at the start of `text` and the characters it used.
// "&" with H, O, Q or B (or none, meaning octal) and digits is a signed 16-bit
// whole number (&HFFFF is -1); anything else is decimal: a sign, digits, a
// point and digits, an exponent after E, e, D or d. No blank is skipped, and
// more than 18 digits, an exponent letter without digits or a power of ten
// beyond 10^306 either way make the text not a number. Raises no error.
ParsedNumber parse_number(std::string_view text);

// The printed form of `value`: a sign character (a blank or "-"), the number,
// one blank. Whole numbers below 2^52 show every digit, other values 16
// significant digits without trailing zeros; magnitudes below about .1 and
// from 10^16 on take the exponent form ("5E-002", "1.5E+020"); 0.5 is ".5".
// Empty for an infinity or a NaN, which write_number reports as kErrorOverflow.
// Raises no error.
std::string format_number(Number value);

// The written form, as in the settings files: the printed form without its
// leading blank and its trailing blank, so a negative number begins with "-".
// Empty for an infinity or a NaN. Raises no error.
std::string written_form(Number value);

}  // namespace termio
