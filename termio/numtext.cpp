// The system's number text: what a settings file or a typed answer holds
// becomes a value (parse_number), and a value becomes its printed form
// (format_number). Both work on the library's extended-precision numbers and
// never consult a locale: "2.5" is two and a half wherever the program runs.

#include "termio/numtext.hpp"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace termio {

// The conversions below are defined on a 64-bit significand; on a machine
// whose long double is narrower they would print other digits.
static_assert(std::numeric_limits<long double>::digits == 64,
              "number text needs a long double with a 64-bit significand");

namespace {

// The products and quotients below round to nearest, ties to even, as at
// program start, even when a caller has changed the rounding direction.
class NearestRounding {
 public:
  NearestRounding() : saved_(std::fegetround()) {
    if (saved_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  }
  ~NearestRounding() {
    if (saved_ != FE_TONEAREST) std::fesetround(saved_);
  }
  NearestRounding(const NearestRounding&) = delete;
  NearestRounding& operator=(const NearestRounding&) = delete;

 private:
  int saved_;
};

// Digits of a decimal number, both parts together; more make the text not a
// number. 18 digits stay below 2^63, so they read exactly as one whole number.
constexpr int kMaxDigits = 18;
// Largest |exponent - fraction digits|, the power of ten a decimal number may
// carry; beyond it the text is not a number. A number therefore stays within
// about 10^-306 to 10^324, far inside the extended range.
constexpr int kMaxScale = 306;
// Largest exponent taken while its digits are read: a larger one can give no
// scale within kMaxScale, since at most kMaxDigits fraction digits come off
// it, and stopping here keeps the exponent from overflowing an int.
constexpr int kMaxExponent = kMaxScale + kMaxDigits;
// A radix number is a 16-bit pattern: its digits may not go past 0xFFFF.
constexpr std::uint32_t kMaxRadixWhole = 0xFFFF;

constexpr ParsedNumber kNotANumber{0.0L, 0};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of c as a digit of a radix form: 0-9, then A-Z (either case) for 10-35.
int radix_digit_value(char c) {
  if (is_digit(c)) return c - '0';
  c = upper(c);
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return std::numeric_limits<int>::max();
}

// 10 to the n, n >= 0, by repeated squaring with a 64-bit significand. Every
// power up to 10^27 is exact (5^27 still fits in 64 bits); beyond that each
// squaring and product rounds once.
Number power_of_ten(int n) {
  Number result = 1.0L;
  Number square = 10.0L;
  while (n > 0) {
    if (n & 1) result *= square;
    n >>= 1;
    if (n > 0) square *= square;
  }
  return result;
}

// x times 10 to the n for n >= 0, x divided by 10 to the -n for n < 0. The
// power is applied in pieces when it would not fit in a long double itself,
// which only the extremes of the long double range need (a value near
// 10^-4950 being brought up to 16 digits).
Number scale_by_power_of_ten(Number x, int n) {
  // 10^4096 still fits in a long double (the largest is about 1.2E4932);
  // 10^8192 would not.
  constexpr int kPiece = 4096;
  for (; n > kPiece; n -= kPiece) x *= power_of_ten(kPiece);
  for (; n < -kPiece; n += kPiece) x /= power_of_ten(kPiece);
  return n >= 0 ? x * power_of_ten(n) : x / power_of_ten(-n);
}

// A whole value in long double rounded to nearest, halves to even, without
// depending on the rounding direction. Precondition: 0 <= y < 2^63.
std::uint64_t round_half_even(Number y) {
  const Number whole = std::floor(y);
  const Number fraction = y - whole;  // exact: y and whole share their high bits
  auto result = static_cast<std::uint64_t>(whole);
  if (fraction > 0.5L || (fraction == 0.5L && (result & 1) != 0)) ++result;
  return result;
}

// A number in a radix: "&", a radix letter, then digits, whose 16-bit
// pattern is the value.
ParsedNumber parse_radix(std::string_view text) {
  std::size_t pos = 1;  // past the "&"

  // H, O, Q or B chooses the radix and is used up; anything else means octal
  // and is where the digits start.
  int radix = 8;
  if (pos < text.size()) {
    switch (upper(text[pos])) {
      case 'H':
        radix = 16;
        ++pos;
        break;
      case 'O':
      case 'Q':
        radix = 8;
        ++pos;
        break;
      case 'B':
        radix = 2;
        ++pos;
        break;
      default: break;
    }
  }

  // Digits below the radix, accumulated as unsigned 16 bits; at least one.
  const std::size_t first_digit = pos;
  std::uint32_t pattern = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = radix_digit_value(text[pos]);
    if (digit >= radix) break;
    pattern = pattern * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(digit);
    if (pattern > kMaxRadixWhole) return kNotANumber;
  }
  if (pos == first_digit) return kNotANumber;

  // The pattern read as a signed 16-bit whole number (&HFFFF is -1).
  const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern));
  return {static_cast<Number>(value), pos};
}

// A decimal number: a sign, digits, a point and digits, an exponent.
ParsedNumber parse_decimal(std::string_view text) {
  std::size_t pos = 0;
  const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };

  // An optional sign.
  bool negative = false;
  if (at(pos) == '+' || at(pos) == '-') {
    negative = at(pos) == '-';
    ++pos;
  }

  // The digits before and after the point into one whole number W; every
  // digit counts towards kMaxDigits, leading zeros too, so W stays exact.
  std::uint64_t whole = 0;
  int digits = 0;
  int fraction_digits = 0;
  const auto take_digits = [&](bool fraction) {
    for (; is_digit(at(pos)); ++pos) {
      if (++digits > kMaxDigits) return false;
      whole = whole * 10 + static_cast<std::uint64_t>(at(pos) - '0');
      if (fraction) ++fraction_digits;
    }
    return true;
  };
  if (!take_digits(false)) return kNotANumber;
  std::size_t used = pos;
  if (at(pos) == '.') {
    ++pos;
    if (!take_digits(true)) return kNotANumber;
    if (fraction_digits > 0) used = pos;
  }

  // A sign, a point or both with no digit is not a number.
  if (digits == 0) return kNotANumber;

  // An exponent letter needs digits after it, or after its sign;
  // "12E" is not a number, not 12.
  int exponent = 0;
  const char letter = at(pos);
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    ++pos;
    bool exponent_negative = false;
    if (at(pos) == '+' || at(pos) == '-') {
      exponent_negative = at(pos) == '-';
      ++pos;
    }
    if (!is_digit(at(pos))) return kNotANumber;
    for (; is_digit(at(pos)); ++pos) {
      exponent = exponent * 10 + (at(pos) - '0');
      if (exponent > kMaxExponent) return kNotANumber;
    }
    if (exponent_negative) exponent = -exponent;
    used = pos;
  }

  // The scale: the power of ten that W carries.
  const int scale = exponent - fraction_digits;
  if (scale < -kMaxScale || scale > kMaxScale) return kNotANumber;

  // W times or divided by a power of ten, the sign last, so "-0"
  // is a negative zero.
  Number value = scale_by_power_of_ten(static_cast<Number>(whole), scale);
  if (negative) value = -value;

  // What was used ends with the last digit of the number or of its
  // exponent: "12." uses two characters, "12E" none.
  return {value, used};
}

struct Decimal {
  std::string digits;  // D digits, no leading zero
  int exponent;        // e: the value is digits times 10 to the e
};

// The digits of a finite a > 0 and the power of ten they stand for:
// every digit of a small whole number, otherwise kFormatDigits digits
// rounded half to even.
Decimal decimal_digits(Number a) {
  // The decimal exponent of a, near enough: E2 with a = m times 2^E2,
  // 1 <= m < 2, and E10 nearest to E2 times log10(2). E2 times log10(2) is
  // never a half, so no tie can arise.
  constexpr Number kLog10Of2 = 0.301029995663981195213738894724493027L;
  const int e2 = std::ilogb(a);
  const int e10 = static_cast<int>(std::lround(static_cast<Number>(e2) * kLog10Of2));

  // Small whole numbers print all their digits. E10 from 0 to 15 is E2 from
  // -1 to 51, so these are the whole numbers below 2^52: at most 16 digits,
  // no more than the printed form shows of any value.
  if (e10 >= 0 && e10 <= kFormatDigits - 1 && a == std::floor(a)) {
    return {std::to_string(static_cast<std::uint64_t>(a)), 0};
  }

  // Bring a to about kFormatDigits digits before the point: its first digit
  // to the place of 10^15.
  constexpr int kFirstPlace = kFormatDigits - 1;
  Number y = scale_by_power_of_ten(a, kFirstPlace - e10);
  int e = e10 - kFirstPlace;

  // E10 may be one off a's true decimal exponent, so one correction by a
  // factor of ten at most brings y between 10^15 and 10^16: 16 digits.
  constexpr Number kTen15 = 1e15L;
  constexpr Number kTen16 = 1e16L;
  if (y > kTen16) {
    y /= 10;
    ++e;
  } else if (y < kTen15) {
    y *= 10;
    --e;
  }

  // Rounded to a whole number of 16 digits, or 17 when y came to exactly
  // 10^16.
  return {std::to_string(round_half_even(y)), e};
}

// The exponent of the first digit in exactly three digits, or more for the
// few long double values beyond 10^999 or below 10^-999 (no settings file or
// typed answer can hold one: a parsed number stays within about 10^-306 to
// 10^324).
std::string exponent_digits(int exponent) {
  std::string text = std::to_string(exponent);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return text;
}

// The body, from D digits standing for digits times 10 to the e: the digits
// alone, the digits with a point among or before them, or the exponent form.
std::string lay_out_body(const Decimal& decimal) {
  const std::string& digits = decimal.digits;
  const int count = static_cast<int>(digits.size());  // D
  const int e = decimal.exponent;

  // 12 -> 12
  if (e == 0) return digits;

  if (e < 0 && -e <= kFormatDigits) {
    const int f = -e;
    // 2.5 -> 2.5 (digits 2500000000000000, e = -15)
    if (count > f) {
      return digits.substr(0, static_cast<std::size_t>(count - f)) + "." +
             digits.substr(static_cast<std::size_t>(count - f));
    }
    // 0.5 -> .5 (digits 5000000000000000, e = -16): no "0" before the point
    std::string body(".");
    body.append(static_cast<std::size_t>(f - count), '0');
    return body + digits;
  }

  // 1E+20 as single -> 1.000000020040877E+020 (digits 1000000020040877, e = 5)
  // 0.05 as single -> 5.000000074505806E-002 (digits 5000000074505806, e = -17)
  std::string body(1, digits[0]);
  if (count > 1) {
    body += '.';
    body.append(digits, 1);
  }
  body += 'E';
  if (e > 0) {
    body += '+';
    body += exponent_digits(count - 1 + e);
  } else {
    body += '-';
    body += exponent_digits(-e - count + 1);
  }
  return body;
}

// Zeros at the end of the digits after the point go, and then a point with
// nothing behind it; an exponent stays as it is.
void strip_trailing_zeros(std::string& body) {
  const std::size_t point = body.find('.');
  if (point == std::string::npos) return;
  const std::size_t mark = body.find('E');
  const std::size_t end = (mark == std::string::npos) ? body.size() : mark;
  std::size_t keep = end;
  while (keep > point + 1 && body[keep - 1] == '0') --keep;
  if (keep == point + 1) keep = point;
  body.erase(keep, end - keep);
}

}  // namespace

ParsedNumber parse_number(std::string_view text) {
  const NearestRounding rounding;
  if (!text.empty() && text[0] == '&') return parse_radix(text);
  return parse_decimal(text);
}

std::string format_number(Number value) {
  // An infinity or a NaN has no text.
  if (!std::isfinite(value)) return {};

  // The sign character; zero of either sign prints as " 0 ".
  if (value == 0) return " 0 ";
  const char sign = std::signbit(value) ? '-' : ' ';

  // The digits, laid out as the body, without trailing zeros.
  const NearestRounding rounding;
  std::string body = lay_out_body(decimal_digits(std::fabs(value)));
  strip_trailing_zeros(body);

  // Sign character, body, one blank.
  return sign + body + ' ';
}

std::string written_form(Number value) {
  std::string text = format_number(value);
  if (text.empty()) return text;
  text.pop_back();
  if (text.front() == ' ') text.erase(0, 1);
  return text;
}

}  // namespace termio
