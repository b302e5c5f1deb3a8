// Stores of the library's extended-precision numbers into the programs'
// single-precision variables and 16-bit whole numbers. Both round to nearest,
// halves to even, worked out here step by step so that the result does not
// hang on whatever rounding direction the floating-point unit is left in.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "termio/errors.hpp"
#include "termio/program.hpp"

namespace termio {

namespace {

constexpr int kSingleSignificandBits = std::numeric_limits<float>::digits;  // 24
constexpr int kSingleMinExponent = FLT_MIN_EXP - 1;                         // -126

// a rounded to a whole number, halves to even. Precondition: a >= 0 and finite.
Number round_whole_half_even(Number a) {
  const Number whole = std::floor(a);
  const Number fraction = a - whole;  // exact: a and whole share their high bits
  if (fraction > 0.5L) return whole + 1;
  if (fraction == 0.5L && std::fmod(whole, 2.0L) != 0) return whole + 1;
  return whole;
}

// a rounded to the nearest value with a single-precision significand, halves
// to even; subnormal singles keep fewer bits, so their spacing is fixed at
// 2^-149. Precondition: a > 0 and finite. Every scaling is by a power of two
// well inside the long double range, so only the rounding step rounds.
Number round_to_single_grid(Number a) {
  const int exponent = std::max(std::ilogb(a), kSingleMinExponent);
  const int spacing = exponent - (kSingleSignificandBits - 1);  // 2^spacing between neighbours
  return std::ldexp(round_whole_half_even(std::ldexp(a, -spacing)), spacing);
}

}  // namespace

float store_single(Number value, Where where) {
  if (std::isnan(value) || std::isinf(value)) raise_error(kErrorOverflow, where);
  if (value == 0) return static_cast<float>(value);  // keeps the sign of a zero

  // Rounded first, then tested: a value a little above the largest single
  // that rounds down to it is stored; one that rounds past it overflows.
  const Number rounded = round_to_single_grid(std::fabs(value));
  if (rounded > static_cast<Number>(FLT_MAX)) raise_error(kErrorOverflow, where);

  // On the single grid and in range, so this conversion is exact.
  const auto magnitude = static_cast<float>(rounded);
  return std::signbit(value) ? -magnitude : magnitude;
}

std::int16_t round_to_whole16(Number value, Where where) {
  if (!std::isfinite(value)) raise_error(kErrorOverflow, where);
  const Number magnitude = round_whole_half_even(std::fabs(value));
  const Number rounded = std::signbit(value) ? -magnitude : magnitude;
  if (rounded < std::numeric_limits<std::int16_t>::min() || rounded > std::numeric_limits<std::int16_t>::max()) {
    raise_error(kErrorOverflow, where);
  }
  return static_cast<std::int16_t>(rounded);
}

}  // namespace termio
