// Program start, program end and the error report.

#include "termio/program.hpp"

#include <cfenv>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "termio/errors.hpp"
#include "termio/files.hpp"
#include "termio/internal/display.hpp"
#include "termio/internal/terminal.hpp"
#include "termio/numtext.hpp"
#include "termio/screen.hpp"

namespace termio {

// A run lasts a fraction of a second: memory it frees is kept for the rest of
// it instead of going back to the system. Each settings file's 64 KiB read
// buffer would otherwise be handed back when it is freed, and its pages
// faulted in afresh when the next file takes it again (bench/README.md has
// what that measured).
constexpr int kKeepFreedMemory = 16 * 1024 * 1024;

void start_program() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, kKeepFreedMemory);
#endif
  std::fesetround(FE_TONEAREST);
  internal::terminal_open();
  start_screen();
}

void end_program(int status) {
  close_all_files();
  finish_screen();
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
