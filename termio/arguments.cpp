// The command line: --help, --version, and the usage for anything else.
// Plain writes on descriptors 1 and 2 before start_program, so the terminal
// is neither set up nor given back, and no settings file is opened.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "termio/program.hpp"

namespace termio {

namespace {

constexpr int kExitUsage = 2;       // the usual status for a command line it does not take
constexpr int kExitWriteFailed = 1; // the answer could not be written: not a success

// Writes all of `text` to `fd`; false when the system refuses part of it.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t count = write(fd, text.data(), text.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

[[noreturn]] void answer(int fd, const std::string& text, int status) {
  std::exit(write_all(fd, text) ? status : kExitWriteFailed);
}

}  // namespace

void answer_options(int argc, const char* const argv[], const ProgramAbout& about) {
  if (argc <= 1) return;
  const std::string_view option = argv[1];
  if (argc == 2 && option == "--help") {
    answer(STDOUT_FILENO, std::string(about.usage) + std::string(about.summary), EXIT_SUCCESS);
  }
  if (argc == 2 && option == "--version") {
    answer(STDOUT_FILENO, std::string(about.name) + " " + std::string(about.version) + "\n", EXIT_SUCCESS);
  }
  // A usage that cannot be written changes nothing: the status is already a failure.
  write_all(STDERR_FILENO, about.usage);
  std::exit(kExitUsage);
}

}  // namespace termio
