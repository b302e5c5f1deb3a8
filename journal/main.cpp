// journal: shows the day's entry of the journal in the colour chosen with
// colorset, then moves the counter on to the next entry.

#include "journal/entries.hpp"
#include "termio/files.hpp"
#include "termio/program.hpp"
#include "termio/screen.hpp"

using namespace termio;

namespace {

float N;  // the entry counter: which entry this run shows
float C;  // the text colour
int k;    // the entry selected by the counter

void viewer_run() {
  open_for_input(1, "VORNEK.DAT");
  N = store_single(read_number_field(1));
  close_file(1);
  open_for_input(2, "VORNEK2.DAT");
  C = store_single(read_number_field(2));
  close_file(2);
  set_color(round_to_whole16(C));
  print_line_end();
  print_line_end();
  k = journal::entry_for_counter(N);
  if (k == 0) {
    // A counter that matches no entry shows entry 1 after four extra empty lines.
    print_line_end();
    print_line_end();
    print_line_end();
    print_line_end();
    k = 1;
  }
  journal::show_entry(k);
  N = N + 1.0f;
  if (N == journal::kCounterWrap) N = 1;
  open_for_output(1, "VORNEK.DAT");
  write_number(1, N);
  write_line_end(1);
  close_file(1);
}

constexpr ProgramAbout kAbout{
    .name = "journal",
    .version = PROGRAM_VERSION,
    .usage = "Usage: journal [--help | --version]\n",
    .summary =
        "Shows the next entry of a 50-entry journal in the colour chosen with colorset,\n"
        "then moves the counter in VORNEK.DAT on; both files are in the current directory.\n",
    .copyright = PROGRAM_COPYRIGHT,
    .license = PROGRAM_LICENSE,
};

}  // namespace

int main(int argc, char* argv[]) {
  answer_options(argc, argv, kAbout);
  run_program(viewer_run);
}
