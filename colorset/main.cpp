// colorset: asks for the colour in which journal shows its entries and
// stores it in the colour file.

#include "colorset/chart.hpp"
#include "termio/files.hpp"
#include "termio/input.hpp"
#include "termio/program.hpp"
#include "termio/screen.hpp"

using namespace termio;

namespace {

float C;  // the answer

void setup_run() {
  do {
    clear_screen();
    set_color(10);
    print_line_end();
    colorset::show_banner();
    print_line_end();
    print_line_end();
    set_color(12);
    colorset::show_instructions();
    print_line_end();
    colorset::show_chart();
    print_line_end();
    set_color(12);
    print_text(colorset::kQuestion);
    C = store_single(input_number(""));
  } while (C < colorset::kLowestColor || C > colorset::kHighestColor);
  open_for_output(1, "vornek2.dat");
  write_number(1, C);
  write_line_end(1);
  close_file(1);
}

}  // namespace

int main() { run_program(setup_run); }
