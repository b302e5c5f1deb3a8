// Program start, program end, the error report, and the stores into the
// programs' single-precision variables.
#pragma once

#include <cstdint>
#include <string_view>

namespace termio {

// Numbers cross the library's boundary in extended precision: a 64-bit
// significand and a 15-bit exponent.
using Number = long double;

// Where a failing statement stands in its program; its line is the location
// number of the error report. An operation takes it as a defaulted last
// argument, Where where = Where::current(), which the compiler fills in with
// the caller's line.
//
// Made of __builtin_LINE rather than std::source_location: clang 14 with the
// C++ library of g++ 12 has no std::source_location (the library header wants
// __builtin_source_location, which came with clang 15), and one type for both
// compilers keeps the library's symbols the same, so a program built with one
// links against the library built with the other. current() is constexpr, not
// consteval: clang 14 rejects a consteval call in a default argument.
class Where {
 public:
  static constexpr Where current(std::uint_least32_t line = __builtin_LINE()) noexcept { return Where(line); }
  constexpr Where() noexcept = default;
  constexpr std::uint_least32_t line() const noexcept { return line_; }

 private:
  constexpr explicit Where(std::uint_least32_t line) noexcept : line_(line) {}
  std::uint_least32_t line_ = 0;  // the source line, 1 for the first; 0 when unknown
};

// A numbered program error. Library operations throw it; run_program catches
// it and ends the program with the error report.
struct ProgramError {
  int number;         // the error number, as in "Error 53"
  unsigned location;  // the location number: the line of the failing statement
};

// Thrown to end the program the normal way without a message, as on a break
// request acted on or on the end of keyboard input.
struct ProgramEnd {};

// Throws ProgramError{number, where's line}: `number` is one of the names in
// termio/errors.hpp.
[[noreturn]] void raise_error(int number, Where where);

// What a program says about itself on its command line.
struct ProgramAbout {
  std::string_view name;       // the command's name, as in "journal 1.21"
  std::string_view version;    // the program's version
  std::string_view usage;      // the usage line(s), each ended by a line end
  std::string_view summary;    // what the program does, for --help; line ends as in usage
  std::string_view copyright;  // one line for --version, without its line end; may be empty
  std::string_view license;    // one line for --version, without its line end; may be empty
};

// Answers the command line before the program starts: with no arguments it
// returns; "--help" writes the usage and the summary on standard output and
// "--version" the name and version, then the copyright and the licence
// lines, then the process ends with status 0 (1 when that output cannot be
// written); any other argument is named on standard error, quoted with every
// byte that is not printable ASCII escaped (so no control byte reaches the
// terminal), above a line that points to --help, and the status is 2. None of
// these touches the terminal's modes or opens a file.
void answer_options(int argc, const char* const argv[], const ProgramAbout& about);

// The library's start: arithmetic rounds to nearest, ties to even; closed
// descriptors 0-2 are opened onto /dev/null; the signal handlers are
// installed; a program started in the background is held by its terminal
// until it is brought to the foreground (with its output not a terminal, only
// at its first key wait); the terminal is put in raw mode and the screen set
// up (start_screen). Nothing is sent and no key is read yet.
// Raises no error.
void start_program();

// The library's end: closes every file (an output not closed is given up),
// gives the screen back (finish_screen) and the terminal's modes, and ends
// the process with `status`.
[[noreturn]] void end_program(int status = 0);

// Prints the error report on a new line in colour 7 on 0, with put_text:
// "Error", the number, " at pgm-ctr:", the location, each number in printed
// form; then end_program(1). Without a terminal the
// report goes to standard error.
[[noreturn]] void error_exit(const ProgramError& error);

// Runs a program's statements between start_program and end_program; a
// program error ends it through error_exit, a ProgramEnd quietly (status 0),
// and a failed allocation no operation caught as kErrorOutOfMemory at
// location 0.
[[noreturn]] void run_program(void (*statements)());

// Stores a value into a single-precision variable: rounded to nearest, ties to
// even; kErrorOverflow when its magnitude is above the largest single value,
// or for an infinity or a NaN.
float store_single(Number value, Where where = Where::current());

// Converts a value to a 16-bit whole number, rounding to nearest with ties to
// even; kErrorOverflow outside -32768..32767 and for a value not finite.
std::int16_t round_to_whole16(Number value, Where where = Where::current());

}  // namespace termio
