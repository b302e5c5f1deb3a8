// The number text in both directions, and the stores into the programs'
// single-precision variables and 16-bit whole numbers.

#include "termio/numtext.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "termio/program.hpp"

namespace termio {
namespace {

// The 80 bits of an extended value; the padding after them is not compared.
struct Bits80 {
  std::uint64_t significand = 0;
  std::uint16_t sign_exponent = 0;
  bool operator==(const Bits80&) const = default;
};

Bits80 bits_of(Number value) {
  static_assert(sizeof(Number) >= 10);
  Bits80 bits;
  std::memcpy(&bits.significand, &value, sizeof bits.significand);
  std::memcpy(&bits.sign_exponent, reinterpret_cast<const unsigned char*>(&value) + 8, sizeof bits.sign_exponent);
  return bits;
}

void PrintTo(const Bits80& bits, std::ostream* out) {
  char text[48];
  std::snprintf(text, sizeof text, "%04x:%016llx", static_cast<unsigned>(bits.sign_exponent),
                static_cast<unsigned long long>(bits.significand));
  *out << text;
}

float float_from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

// ---------------------------------------------------------------------------
// Text to number

struct ParseRow {
  const char* name;
  std::string_view text;
  Number value;
  std::size_t used;
};

// A text that is not a number gives +0 and uses nothing.
constexpr std::size_t kNone = 0;

// Every expected value here is exact or a single rounding of exact operands
// (W and a power of ten up to 10^18), so the bits are fixed by the rules.
const ParseRow kParseRows[] = {
    {"plain whole number", "7", 7, 1},
    {"a leading blank is no number (callers skip blanks, not parse_number)", "   7", 0, kNone},
    {"a leading tab is no number", "\t12", 0, kNone},
    {"leading zeros are read", "007", 7, 3},
    {"plus sign is taken", "+12", 12, 3},
    {"minus sign is taken", "-3", -3, 2},
    {"exponent applies to both parts", "1.5E1", 15, 5},
    {"negative exponent is taken", "150E-1", 15, 6},
    {"exponent with plus sign is taken", "1E+2", 100, 4},
    {"D is an exponent letter", "1D2", 100, 3},
    {"lower-case d is an exponent letter", "1d2", 100, 3},
    {"lower-case e is an exponent letter", "2e3", 2000, 3},
    {"letters after the number are left", "12abc", 12, 2},
    {"a comma is left", "12,13", 12, 2},
    {"a blank and what follows are left", "12 13", 12, 2},
    {"a trailing tab is left", "12\t", 12, 2},
    {"a type mark is left", "12!", 12, 2},
    {"a second point ends the number", "1.2.3", 1.2L, 3},
    {"a point after the last digit is left", "1.", 1, 1},
    {"a point with no fraction digits still takes an exponent", "1.E2", 100, 4},
    {"a fraction without an integer part is read", ".5", 0.5L, 2},
    {"a sign and a fraction only are read", "-.75", -0.75L, 4},
    {"minus zero keeps its sign (the sign applies last)", "-0", -0.0L, 2},
    {"minus zero with a fraction keeps its sign", "-0.0E5", -0.0L, 6},
    {"exactly 18 digits are read", "123456789012345678", 123456789012345678.0L, 18},
    {"the point does not count as a digit", "12345678901234567.8", 12345678901234567.8L, 19},
    {"fraction of 18 digits read exactly", ".000000000000000001", 1e-18L, 19},
    {"a lone point is no number", ".", 0, kNone},
    {"a lone minus sign is no number", "-", 0, kNone},
    {"plus and point are no number", "+.", 0, kNone},
    {"an empty text is no number", "", 0, kNone},
    {"letters are no number", "abc", 0, kNone},
    {"an exponent with no number before it is no number", "E5", 0, kNone},
    {"exponent letter without digits makes no number", "12E", 0, kNone},
    {"exponent sign without digits makes no number", "12E+", 0, kNone},
    {"lower-case exponent letter and sign without digits make no number", "12e-", 0, kNone},
    {"d in a word after the digits is an exponent letter without digits", "12dogs", 0, kNone},
    {"19 digits are no number", "1234567890123456789", 0, kNone},
    {"1 and 18 zeros are 19 digits and no number", "1000000000000000000", 0, kNone},
    {"leading zeros count: 18 zeros and 1 are no number", "0000000000000000001", 0, kNone},
    {"fraction digits count toward the 18", "1234567890.123456789", 0, kNone},
    {"the zero before the point counts toward the 18", "0.000000000000000001", 0, kNone},
    {"exponent above 324 is no number", "1E325", 0, kNone},
    {"long negative exponent is no number", "1E-400", 0, kNone},
    {"scale above 306 is no number", "1E307", 0, kNone},
    {"scale below -306 is no number", "1E-307", 0, kNone},
    {"fraction digits count in the scale", "0.1E-306", 0, kNone},
    {"exponent 324 with a scale beyond the limit is no number", "123456789012345678E-324", 0, kNone},
    // strtold reads these; the system's number text does not.
    {"hexadecimal floating text reads as its 0 alone (strtold would give 16)", "0x10", 0, 1},
    {"infinity text is no number", "inf", 0, kNone},
    {"NaN text is no number", "nan", 0, kNone},
    {"huge exponent is no number (strtold would give 1E400)", "1e400", 0, kNone},
    // Radix forms.
    {"&H is hexadecimal", "&H0C", 12, 4},
    {"lower-case radix letter is taken", "&hff", 255, 4},
    {"16-bit pattern is signed: &HFFFF", "&HFFFF", -1, 6},
    {"16-bit pattern is signed: &H8000", "&H8000", -32768, 6},
    {"largest positive pattern &H7FFF", "&H7FFF", 32767, 6},
    {"leading zeros do not count against 16 bits", "&H0000FFFF", -1, 10},
    {"a digit after & is octal", "&17", 15, 3},
    {"&O is octal", "&o17", 15, 4},
    {"&Q is octal", "&Q17", 15, 4},
    {"&B is binary", "&B101", 5, 5},
    {"B after &H is a digit", "&HB", 11, 3},
    {"digit 2 ends a binary number", "&B12", 1, 3},
    {"octal up to 177777 is signed 16 bits", "&177777", -1, 7},
    {"a letter not below the radix ends the number", "&H1G", 1, 3},
    {"past 65535 is no number", "&H10000", 0, kNone},
    {"past 65535 in octal is no number", "&200000", 0, kNone},
    {"digit 8 after & is no number", "&8", 0, kNone},
    {"no digit after the radix letter is no number", "&H", 0, kNone},
    {"a lone & is no number", "&", 0, kNone},
    {"letter after & that is no radix letter and no octal digit is no number", "&Z", 0, kNone},
    {"a sign before & is no number", "-&H1", 0, kNone},
};

TEST(ParseNumber, Table) {
  for (const ParseRow& row : kParseRows) {
    SCOPED_TRACE(row.name);
    const ParsedNumber parsed = parse_number(row.text);
    EXPECT_EQ(bits_of(parsed.value), bits_of(row.value)) << "value " << static_cast<double>(parsed.value);
    EXPECT_EQ(parsed.used, row.used);
  }
}

// Scales at the limits: the value depends on how powers beyond 10^27 are made,
// so only that the text is a number, and roughly its size, is checked here.
TEST(ParseNumber, ScaleLimits) {
  const struct {
    const char* name;
    std::string_view text;
    long double about;
  } rows[] = {
      {"scale of 306 is read", "1E306", 1e306L},
      {"scale of -306 is read", "1E-306", 1e-306L},
      {"exponent above 306 is read when the fraction brings the scale down", "1.5E307", 1.5e307L},
      {"exponent 324 is read when the scale is 306", ".123456789012345678E324", 1.23456789012345678e323L},
      {"fraction digits count in the scale at -306", "0.1E-305", 1e-306L},
      {"a value above the single range is read (it is the store that fails)", "1E+39", 1e39L},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ParsedNumber parsed = parse_number(row.text);
    EXPECT_EQ(parsed.used, row.text.size());
    EXPECT_NEAR(static_cast<double>(parsed.value / row.about), 1.0, 1e-15);
  }
}

// ---------------------------------------------------------------------------
// Number to text

struct FormatRow {
  const char* name;
  Number value;
  const char* written;
};

const FormatRow kFormatRows[] = {
    // clang-format off
    {"whole number without point or exponent", 12, "12"},
    {"negative whole number", -4, "-4"},
    {"zero", 0, "0"},
    {"negative zero without a minus sign", -0.0L, "0"},
    {"trailing zeros of the 16 digits dropped", 2.5, "2.5"},
    {"no 0 before the point", 0.5, ".5"},
    {"no 0 after the minus sign", -0.75, "-.75"},
    {"digits before the point with a fraction", 100.5, "100.5"},
    {"single value in 16 digits", 1.1f, "1.100000023841858"},
    {"sixteen fraction digits in fixed form", 0.1f, ".1000000014901161"},
    {"seventeen fraction digits in exponent form", 0.05f, "5.000000074505806E-002"},
    {"exponent as E and a sign and three digits", 1e20f, "1.000000020040877E+020"},
    {"whole single printed whole", 123456789.0f, "123456792"},
    {"largest whole below 2^52 printed whole", 4503599627370495.0L, "4503599627370495"},
    {"2^52 (E10 = 16) keeps its last digit", 4503599627370496.0L, "4503599627370496"},
    {"whole number of 17 digits in exponent form", 12345678901234567.0L, "1.234567890123457E+016"},
    {"10^16 in exponent form", 1e16L, "1E+016"},
    {"no point left behind after the zeros go", 1e20L, "1E+020"},
    {"a half goes to the even digit below (...56.5 to 56)", 1234567890123456.5L, "1234567890123456"},
    {"a half goes to the even digit above (...57.5 to 58)", 1234567890123457.5L, "1234567890123458"},
    {"rounding up to 10^16 keeps 17 digits", 9999999999999999.5L, "10000000000000000"},
    {"rounding up to 1 leaves no zeros and no point", 0.99999999999999999L, "1"},
    {"three-digit exponent", 1e-300L, "1E-300"},
    {"smallest single", std::numeric_limits<float>::denorm_min(), "1.401298464324817E-045"},
    {"smallest normal single", FLT_MIN, "1.175494350822288E-038"},
    {"largest single", FLT_MAX, "3.402823466385289E+038"},
    // An exactly rounded conversion (printf "%.15e") gives 1.737403566949069E-003:
    // the value times 10^18 is rounded to 64 bits first, which lands on a half,
    // and the half goes to even.
    {"product rounded to a 64-bit significand before the half-even step",
     float_from_bits(0x3ae3b997), "1.73740356694907E-003"},
    // No settings file holds these; the exponent is not cut to three digits.
    {"largest extended value's exponent in full", std::numeric_limits<long double>::max(),
     "1.189731495357232E+4932"},
    {"smallest extended value's exponent in full", std::numeric_limits<long double>::denorm_min(),
     "3.645199531882475E-4951"},
    // clang-format on
};

TEST(FormatNumber, WrittenForm) {
  for (const FormatRow& row : kFormatRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(written_form(row.value), row.written);
  }
}

TEST(FormatNumber, PrintedFormHasSignCharacterAndOneBlank) {
  const struct {
    Number value;
    const char* printed;
  } rows[] = {
      {53, " 53 "}, {684, " 684 "}, {-4, "-4 "}, {0, " 0 "}, {-0.0L, " 0 "}, {0.5, " .5 "}, {-0.75, "-.75 "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.printed);
    EXPECT_EQ(format_number(row.value), row.printed);
  }
}

TEST(FormatNumber, NonFiniteHasNoText) {
  const Number rows[] = {std::numeric_limits<Number>::infinity(), -std::numeric_limits<Number>::infinity(),
                         std::numeric_limits<Number>::quiet_NaN()};
  for (Number value : rows) {
    EXPECT_EQ(format_number(value), "");
    EXPECT_EQ(written_form(value), "");
  }
}

// ---------------------------------------------------------------------------
// Round trip: what journal writes for a single value, it reads back as the
// same single value. Built from bit patterns so that every binade, subnormals
// included, is visited.

// Zero of either sign is written "0", so a negative zero comes back positive.
void expect_round_trip(float value) {
  const std::string written = written_form(value);
  const ParsedNumber parsed = parse_number(written);
  ASSERT_EQ(parsed.used, written.size()) << written;
  const float back = store_single(parsed.value);
  const float expected = (value == 0) ? 0.0f : value;
  ASSERT_EQ(bits_of(back), bits_of(expected)) << written;
}

TEST(RoundTrip, SingleValuesAtAPrimeStride) {
  constexpr std::uint64_t kStride = 9973;  // about 430,000 patterns of both signs
  int checked = 0;
  for (std::uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; pattern += kStride) {
    const float value = float_from_bits(static_cast<std::uint32_t>(pattern));
    if (!std::isfinite(value)) continue;
    expect_round_trip(value);
    if (HasFatalFailure()) return;
    ++checked;
  }
  EXPECT_GT(checked, 400000);
}

TEST(RoundTrip, SmallWholeNumbers) {
  for (int whole = -70000; whole <= 70000; ++whole) {
    expect_round_trip(static_cast<float>(whole));
    if (HasFatalFailure()) return;
  }
}

TEST(RoundTrip, Boundaries) {
  std::vector<float> values = {
      // clang-format off
      0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), FLT_MIN, FLT_MAX, -FLT_MAX,
      std::nextafter(FLT_MIN, 0.0f),  // largest subnormal
      16777216.0f, 16777218.0f, 16777214.0f, 0.1f, 0.3f, 1.1f, 2.5f,
      // clang-format on
  };
  for (int exponent = -149; exponent <= 127; ++exponent) {
    const float power = std::ldexp(1.0f, exponent);
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0f));
    values.push_back(std::nextafter(power, FLT_MAX));
  }
  for (int exponent = -45; exponent <= 38; ++exponent) {
    values.push_back(std::nextafter(static_cast<float>(std::pow(10.0, exponent)), 0.0f));
    values.push_back(static_cast<float>(std::pow(10.0, exponent)));
  }
  for (float value : values) {
    expect_round_trip(value);
    expect_round_trip(-value);
    if (HasFatalFailure()) return;
  }
}

// The rounding direction of the floating-point unit is part of the caller's
// state; the number text and the stores give the same answers in any.
TEST(Rounding, ResultsDoNotDependOnTheRoundingDirection) {
  const int directions[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  for (int direction : directions) {
    SCOPED_TRACE(direction);
    ASSERT_EQ(std::fesetround(direction), 0);
    const std::string written = written_form(1.1f);
    const ParsedNumber parsed = parse_number("1.100000023841858");
    const float stored = store_single(1.0L + std::ldexp(1.0L, -24));  // a half: goes to even 1
    const float stored_up = store_single(1.0L + 3 * std::ldexp(1.0L, -24));
    const std::int16_t whole = round_to_whole16(2.5L);
    const std::int16_t whole_negative = round_to_whole16(-3.5L);
    const int after = std::fegetround();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(after, direction) << "the caller's rounding direction was not put back";
    EXPECT_EQ(written, "1.100000023841858");
    EXPECT_EQ(bits_of(parsed.value), bits_of(parse_number("1.100000023841858").value));
    EXPECT_EQ(stored, 1.0f);
    EXPECT_EQ(stored_up, 1.0f + std::ldexp(1.0f, -22));
    EXPECT_EQ(whole, 2);
    EXPECT_EQ(whole_negative, -4);
  }
}

// ---------------------------------------------------------------------------
// Stores

constexpr int kOverflow = 6;

Number two_to(int exponent) { return std::ldexp(1.0L, exponent); }

TEST(StoreSingle, RoundsToNearestEven) {
  const struct {
    const char* name;
    Number value;
    float stored;
  } rows[] = {
      // clang-format off
      {"exact value kept", 12, 12.0f},
      {"rounded to nearest", 1.1L, 1.1f},
      {"a half goes to the even neighbour below", 1 + two_to(-24), 1.0f},
      {"a half goes to the even neighbour above", 1 + 3 * two_to(-24), 1.0f + std::ldexp(1.0f, -22)},
      {"just above a half rounds up", 1 + two_to(-24) + two_to(-60), 1.0f + std::ldexp(1.0f, -23)},
      {"negative value", -2.5L, -2.5f},
      {"largest single kept", FLT_MAX, FLT_MAX},
      {"a value above the largest single that rounds down to it is stored",
       static_cast<Number>(FLT_MAX) + two_to(103) - two_to(70), FLT_MAX},
      {"smallest subnormal kept", two_to(-149), std::numeric_limits<float>::denorm_min()},
      {"a half of the smallest subnormal goes to even zero", two_to(-150), 0.0f},
      {"just above that half rounds up", two_to(-150) + two_to(-200),
       std::numeric_limits<float>::denorm_min()},
      {"subnormal half goes to even", 3 * two_to(-150), 2 * std::numeric_limits<float>::denorm_min()},
      {"a half below the smallest normal goes to it", static_cast<Number>(FLT_MIN) - two_to(-150), FLT_MIN},
      {"far below the single range is zero", 1e-4000L, 0.0f},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bits_of(store_single(row.value)), bits_of(row.stored));
  }
}

TEST(StoreSingle, KeepsTheSignOfZero) {
  EXPECT_EQ(bits_of(store_single(-0.0L)), bits_of(-0.0f));
  EXPECT_EQ(bits_of(store_single(-1e-4000L)), bits_of(-0.0f));
  EXPECT_EQ(bits_of(store_single(0.0L)), bits_of(0.0f));
}

TEST(StoreSingle, OverflowIsError6AtTheCallersLine) {
  const struct {
    const char* name;
    Number value;
  } rows[] = {
      // clang-format off
      {"1E+39", 1e39L},
      {"-1E+39", -1e39L},
      {"a half above the largest single rounds to infinity",
       static_cast<Number>(FLT_MAX) + two_to(103)},
      {"2^128", two_to(128)},
      {"infinity", std::numeric_limits<Number>::infinity()},
      {"minus infinity", -std::numeric_limits<Number>::infinity()},
      {"NaN", std::numeric_limits<Number>::quiet_NaN()},
      {"largest extended value", std::numeric_limits<Number>::max()},
      // clang-format on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      store_single(row.value);
      ADD_FAILURE() << "no error";
    } catch (const ProgramError& error) {
      EXPECT_EQ(error.number, kOverflow);
    }
  }
  const unsigned line = __LINE__ + 2;
  try {
    store_single(1e39L);
  } catch (const ProgramError& error) {
    EXPECT_EQ(error.location, line) << "the location is not the caller's statement";
  }
}

TEST(RoundToWhole16, RoundsHalvesToEven) {
  const struct {
    const char* name;
    Number value;
    std::int16_t whole;
  } rows[] = {
      {"2.5 goes to even 2", 2.5L, 2},
      {"3.5 goes to even 4", 3.5L, 4},
      {"-2.5 goes to even -2", -2.5L, -2},
      {"-3.5 goes to even -4", -3.5L, -4},
      {"0.5 goes to even 0", 0.5L, 0},
      {"1.5 goes to even 2", 1.5L, 2},
      {"just below a half rounds down", 2.5L - two_to(-60), 2},
      {"just above a half rounds up", 2.5L + two_to(-60), 3},
      {"small negative gives 0", -0.4L, 0},
      {"largest whole kept", 32767, 32767},
      {"below the largest half kept", 32767.4L, 32767},
      {"smallest whole kept", -32768, -32768},
      {"a half below the smallest whole goes to it", -32768.5L, -32768},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(round_to_whole16(row.value), row.whole);
  }
}

TEST(RoundToWhole16, OutsideSixteenBitsIsError6) {
  const struct {
    const char* name;
    Number value;
  } rows[] = {
      {"32767.5 rounds to 32768", 32767.5L},
      {"32768", 32768},
      {"65535", 65535},
      {"-32768.6", -32768.6L},
      {"-32769", -32769},
      {"1E10", 1e10L},
      {"infinity", std::numeric_limits<Number>::infinity()},
      {"NaN", std::numeric_limits<Number>::quiet_NaN()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      round_to_whole16(row.value);
      ADD_FAILURE() << "no error";
    } catch (const ProgramError& error) {
      EXPECT_EQ(error.number, kOverflow);
    }
  }
}

}  // namespace
}  // namespace termio
