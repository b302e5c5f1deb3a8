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

constexpr ProgramAbout kAbout{
    .name = "colorset",
    .version = PROGRAM_VERSION,
    .usage = "Usage: colorset [--help | --version]\n",
    .summary =
        "Asks for the colour, 1 to 31, in which journal shows its entries and stores it\n"
        "in VORNEK2.DAT in the current directory. Ctrl-\\ leaves without storing.\n",
    .copyright = PROGRAM_COPYRIGHT,
    .license = PROGRAM_LICENSE,
};

}  // namespace

int main(int argc, char* argv[]) {
  answer_options(argc, argv, kAbout);
  run_program(setup_run);
}
