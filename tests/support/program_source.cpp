#include "support/program_source.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace termio_test {
namespace {

int find_line(std::string_view source, std::string_view statement, bool last) {
  std::ifstream in(std::string(SOURCE_DIR) + "/" + std::string(source));
  std::string text;
  int found = -1;
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.find(statement) == std::string::npos) continue;
    found = line;
    if (!last) break;
  }
  if (found < 0) ADD_FAILURE() << "no \"" << statement << "\" in " << source;
  return found;
}

}  // namespace

int source_line_of(std::string_view source, std::string_view statement) { return find_line(source, statement, false); }

int last_source_line_of(std::string_view source, std::string_view statement) {
  return find_line(source, statement, true);
}

std::string error_report_text(int number, int line) {
  return "Error " + std::to_string(number) + "  at pgm-ctr: " + std::to_string(line) + " ";
}

}  // namespace termio_test
