// Program start, program end and the error report.

#include "termio/program.hpp"

#include <cfenv>
#include <cstdlib>
#include <new>

#include "termio/errors.hpp"
#include "termio/files.hpp"
#include "termio/internal/display.hpp"
#include "termio/internal/keyboard.hpp"
#include "termio/internal/terminal.hpp"
#include "termio/numtext.hpp"
#include "termio/screen.hpp"

namespace termio {

void start_program() {
  std::fesetround(FE_TONEAREST);
  internal::terminal_open();
  start_screen();
}

void end_program(int status) {
  close_all_files();
  finish_screen();
  internal::keyboard_close();
  internal::terminal_restore();
  std::exit(status);
}

// The report is written with put_text (see screen.hpp), so it always appears
// whole. Without a terminal it goes to standard error: `journal > today.txt`
// must not hide it in the file.
void error_exit(const ProgramError& error) {
  // Light grey on black, whatever colour the program was drawing in: the
  // report must be readable even after a colour like 0, black on black.
  set_color(7, 0);
  internal::display_report_begins();
  print_line_end();
  put_text("Error");
  put_text(format_number(error.number));
  put_text(" at pgm-ctr:");
  put_text(format_number(error.location));
  // A failure must not look like success to a script: status 1.
  end_program(1);
}

void run_program(void (*statements)()) {
  start_program();
  try {
    statements();
  } catch (const ProgramError& error) {
    error_exit(error);
  } catch (const ProgramEnd&) {
  } catch (const std::bad_alloc&) {
    // Out of memory where no operation could name the statement:
    // kErrorOutOfMemory at location 0. The settings-file operations raise it at their own line.
    error_exit(ProgramError{kErrorOutOfMemory, 0});
  }
  end_program(0);
}

}  // namespace termio
