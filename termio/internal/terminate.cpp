// The C++ runtime's own terminate handler, replaced. Its version names the
// uncaught exception, and so links the runtime's whole name demangler into
// every program, only to be replaced at start (install_signal_handlers) by
// one that gives the terminal back. This one, in force until then, does what
// that one does: the terminal is given back, and the program aborts.

#include <cstdlib>
#include <exception>

#include "termio/internal/terminal.hpp"

#if defined(__GLIBCXX__)
void __gnu_cxx::__verbose_terminate_handler() {
  termio::internal::terminal_restore();
  std::abort();
}
#endif
