// Fuzz target for the number text. Besides "no crash" it checks what the
// settings files rely on:
// - parse_number never claims more characters than it was given, and what it
//   claims ends on a digit and reads the same on its own;
// - every finite value has a printed form: a sign character, a body, a blank;
// - a value stored in a single-precision variable, written and read back, is
//   the same single value (or it overflowed the store, as error 6);
// - an arbitrary extended value, written and read back, keeps 16 digits.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "termio/numtext.hpp"
#include "termio/program.hpp"

namespace {

using termio::Number;

void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "fuzz_parse_number: %s; text \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

#define CHECK(condition, text)                \
  do {                                        \
    if (!(condition)) fail(#condition, text); \
  } while (0)

bool same_bits(Number a, Number b) { return std::memcmp(&a, &b, 10) == 0; }

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void check_printed_form(Number value, std::string_view text) {
  const std::string printed = termio::format_number(value);
  CHECK(!printed.empty(), text);
  CHECK(printed.back() == ' ', text);
  CHECK(printed.front() == ' ' || printed.front() == '-', text);
  CHECK(printed.size() >= 3, text);
  const std::string written = termio::written_form(value);
  const std::size_t skip = printed.front() == ' ' ? 1 : 0;
  CHECK(written == printed.substr(skip, printed.size() - skip - 1), text);
}

void check_parse(std::string_view text) {
  const termio::ParsedNumber parsed = termio::parse_number(text);
  CHECK(parsed.used <= text.size(), text);
  CHECK(std::isfinite(parsed.value), text);
  if (parsed.used == 0) {
    // Not a number: +0, nothing used.
    CHECK(same_bits(parsed.value, 0.0L), text);
  } else {
    // The characters used end with a digit, and nothing after them matters.
    CHECK(is_alnum(text[parsed.used - 1]), text);
    const termio::ParsedNumber alone = termio::parse_number(text.substr(0, parsed.used));
    CHECK(alone.used == parsed.used, text);
    CHECK(same_bits(alone.value, parsed.value), text);
  }
  check_printed_form(parsed.value, text);

  // What a program stores, writes and reads back is the same single value.
  float stored = 0;
  try {
    stored = termio::store_single(parsed.value);
  } catch (const termio::ProgramError& error) {
    CHECK(error.number == 6, text);
    CHECK(std::fabs(parsed.value) > static_cast<Number>(FLT_MAX), text);
    return;
  }
  const std::string written = termio::written_form(stored);
  const termio::ParsedNumber back = termio::parse_number(written);
  CHECK(back.used == written.size(), written);
  const float again = termio::store_single(back.value);
  const float expected = stored == 0 ? 0.0f : stored;  // zero of either sign is written "0"
  CHECK(std::memcmp(&again, &expected, sizeof again) == 0, written);
}

// The first 10 bytes as an x87 extended value, its integer bit made to agree
// with its exponent so that every pattern is a valid number, infinity or NaN.
void check_extended(const std::uint8_t* data, std::string_view text) {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
  std::memcpy(&significand, data, sizeof significand);
  std::memcpy(&sign_exponent, data + 8, sizeof sign_exponent);
  const std::uint64_t integer_bit = std::uint64_t{1} << 63;
  significand = (sign_exponent & 0x7FFF) != 0 ? (significand | integer_bit) : (significand & ~integer_bit);
  Number value = 0;
  std::memcpy(&value, &significand, sizeof significand);
  std::memcpy(reinterpret_cast<unsigned char*>(&value) + 8, &sign_exponent, sizeof sign_exponent);

  if (!std::isfinite(value)) {
    CHECK(termio::format_number(value).empty(), text);
    return;
  }
  check_printed_form(value, text);

  // Within the scales a text can carry, the 16 digits come back. The scale
  // of a written form is its exponent less its digits after the point, and
  // must stay within -306..306: "1E+307" (no digit after the point) already
  // reads as 0, and a form such as "1.234567890123456E-291" is the last of
  // 16 digits that reads back.
  const Number magnitude = std::fabs(value);
  if (magnitude < 1e-290L || magnitude >= 1e306L) return;
  const std::string written = termio::written_form(value);
  const termio::ParsedNumber back = termio::parse_number(written);
  CHECK(back.used == written.size(), written);
  CHECK(std::fabs(back.value - value) <= 1e-15L * magnitude, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_parse(text);
  if (size >= 10) check_extended(data, text);
  return 0;
}
