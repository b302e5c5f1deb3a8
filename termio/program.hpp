// Program start, program end, the error report, and the stores into the
// programs' single-precision variables.
#pragma once

#include <cstdint>
#include <source_location>

namespace termio {

// Numbers cross the library's boundary in extended precision: a 64-bit
// significand and a 15-bit exponent.
using Number = long double;

// Where a failing statement stands in its program; its line is the location
// number of the error report.
using Where = std::source_location;

// A numbered program error. Library operations throw it; run_program catches
// it and ends the program with the error report.
struct ProgramError {
  int number;        // the error number, as in "Error 53"
  unsigned location; // the location number: the line of the failing statement
};

// Thrown to end the program the normal way without a message, as on a break
// request acted on or on the end of keyboard input.
struct ProgramEnd {};

[[noreturn]] void raise_error(int number, Where where);

// The library's start: sets up the screen (start_screen); no error pending.
void start_program();

// The library's end: closes every file, gives the screen back and ends the
// process with `status`.
[[noreturn]] void end_program(int status = 0);

// Prints the error report and ends the program with status 1.
[[noreturn]] void error_exit(const ProgramError& error);

// Runs a program's statements between start_program and end_program; a
// program error ends it through error_exit, a ProgramEnd quietly.
[[noreturn]] void run_program(void (*statements)());

// Stores a value into a single-precision variable: rounded to nearest, ties to
// even; error 6 when its magnitude is above the largest single value.
float store_single(Number value, Where where = Where::current());

// Converts a value to a 16-bit whole number, rounding to nearest with ties to
// even; error 6 outside -32768..32767.
std::int16_t round_to_whole16(Number value, Where where = Where::current());

}  // namespace termio
