// Where a program's statements stand in its source: the error report names
// the line of the failing statement, so the tests look it up rather than
// hard-code it, and an edit of the program moves both together.
#pragma once

#include <string>
#include <string_view>

namespace termio_test {

// The first line of `source` (a path below the source tree, such as
// "journal/main.cpp") that holds `statement`; -1, and a test failure, when none does.
int source_line_of(std::string_view source, std::string_view statement);

// The same, the last such line.
int last_source_line_of(std::string_view source, std::string_view statement);

// The error report as a person reads it: "Error 53  at pgm-ctr: 18 ".
std::string error_report_text(int number, int line);

}  // namespace termio_test
