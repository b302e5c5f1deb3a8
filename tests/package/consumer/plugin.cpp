// A shared object of someone else's that uses termio inside: it stores twice
// a number in a settings file of its own and reads it back. Only a library
// of position-independent code can be linked into it.

#include <string>
#include <termio/files.hpp>
#include <termio/numtext.hpp>

using namespace termio;

extern "C" const char* consumer_plugin_twice(const char* number) {
  static std::string answer;
  open_for_output(1, "PLUGIN.DAT");
  write_number(1, parse_number(number).value * 2);
  write_line_end(1);
  close_file(1);
  open_for_input(1, "plugin.dat");
  answer = format_number(read_number_field(1));
  close_file(1);
  return answer.c_str();
}
