// screen_demo: runs screen operations named on its command line, for the
// end-to-end tests and for a person who wants to see the library on a real
// terminal. Each argument is one operation:
//   t=TEXT   print_text        p=TEXT  put_text        n  print_line_end
//   n=K      K print_line_ends c=F     set_color(F)    b=B set_color(background B)
//   clear    clear_screen      show / hide  the cursor  e=N  program error N
//   wait=MS  sleep             loop    print_text(".") until a break request ends it
// The library sends its output at key waits and at the end; the demo sends it
// also before each sleep, so that a person (or a test) sees it as it comes.
//   ask      input_number with the "? " prompt, then print the value
// Example: screen_demo clear c=14 "t=Hello" n c=12 "t=world"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "termio/input.hpp"
#include "termio/numtext.hpp"
#include "termio/program.hpp"
#include "termio/screen.hpp"

namespace {

int argument_count;
char** arguments;

void run_operation(std::string_view op) {
  using namespace termio;
  auto value = [&] { return std::string(op.substr(op.find('=') + 1)); };
  auto number = [&] { return std::atoi(value().c_str()); };
  if (op.starts_with("t=")) {
    print_text(value());
  } else if (op.starts_with("p=")) {
    put_text(value());
  } else if (op == "n") {
    print_line_end();
  } else if (op.starts_with("n=")) {
    for (int i = number(); i > 0; --i) print_line_end();
  } else if (op.starts_with("c=")) {
    set_color(static_cast<std::int16_t>(number()));
  } else if (op.starts_with("b=")) {
    set_color({}, static_cast<std::int16_t>(number()));
  } else if (op == "clear") {
    clear_screen();
  } else if (op == "show") {
    show_cursor();
  } else if (op == "hide") {
    hide_cursor();
  } else if (op.starts_with("e=")) {
    raise_error(number(), Where::current());
  } else if (op.starts_with("wait=")) {
    flush_screen();
    usleep(static_cast<useconds_t>(number()) * 1000);
  } else if (op == "loop") {
    for (;;) {
      print_text(".");
      flush_screen();
      usleep(10000);
    }
  } else if (op == "ask") {
    Number answer = input_number("");
    print_text(format_number(answer));
    print_line_end();
  }
}

void demo_run() {
  for (int i = 1; i < argument_count; ++i) run_operation(arguments[i]);
}

}  // namespace

int main(int argc, char** argv) {
  argument_count = argc;
  arguments = argv;
  termio::run_program(demo_run);
}
