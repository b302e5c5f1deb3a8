// What happens when an exception escapes: the terminal is given back, and
// the program aborts.
//
// The C++ runtime's own terminate handler is replaced too. Its version names
// the uncaught exception, and so links the runtime's whole name demangler
// into every program, only to be replaced at start by the one below. This
// one, in force until then, does what that one does. It is linked because
// terminal_open installs terminate_program from this same file.

#include <cstdlib>
#include <exception>

#include "termio/internal/terminal.hpp"

namespace termio::internal {

void terminate_program() {
  terminal_restore();
  std::abort();
}

}  // namespace termio::internal

#if defined(__GLIBCXX__)
void __gnu_cxx::__verbose_terminate_handler() { termio::internal::terminate_program(); }
#endif
