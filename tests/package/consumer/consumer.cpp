// A program of someone else's on termio, built from an installed copy alone
// (or from the source tree with add_subdirectory): it reads a number, stores
// twice that in a settings file of its own, reads it back and prints it, then
// ends with the error report of a store that overflows. C++17, the least the
// public headers ask for.

#include <termio/errors.hpp>
#include <termio/files.hpp>
#include <termio/input.hpp>
#include <termio/numtext.hpp>
#include <termio/program.hpp>
#include <termio/screen.hpp>

using namespace termio;

namespace {

float value;

void consumer_run() {
  value = store_single(input_number("number"));
  open_for_output(1, "CONSUMER.DAT");
  write_number(1, value * 2);
  write_line_end(1);
  close_file(1);
  open_for_input(1, "consumer.dat");
  value = store_single(read_number_field(1));
  close_file(1);
  print_text("twice:");
  print_text(format_number(value));
  static_assert(kErrorOverflow == 6, "the overflow report below is error 6");
  value = store_single(1e39L);  // the overflowing store
}

constexpr ProgramAbout kAbout{"consumer", "0.1", "Usage: consumer [--help | --version]\n",
                              "Doubles a number through a settings file.\n"};

}  // namespace

int main(int argc, char* argv[]) {
  answer_options(argc, argv, kAbout);
  run_program(consumer_run);
}
