// The command line: --help, --version, and a refusal of anything else.
// Plain writes on descriptors 1 and 2 before start_program, so the terminal
// is neither set up nor given back, and no settings file is opened.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "termio/program.hpp"

namespace termio {

namespace {

constexpr int kExitUsage = 2;        // the usual status for a command line it does not take
constexpr int kExitWriteFailed = 1;  // the answer could not be written: not a success

// The control bytes that GNU's quoting of a diagnostic writes as C escapes;
// every other byte outside printable ASCII is written as \ooo, so nothing of
// an argument can act on the terminal the refusal is shown on.
struct CEscape {
  char byte;
  char letter;
};
constexpr CEscape kCEscapes[] = {
    // clang-format off
    {'\a', 'a'},
    {'\b', 'b'},
    {'\f', 'f'},
    {'\n', 'n'},
    {'\r', 'r'},
    {'\t', 't'},
    {'\v', 'v'},
    // clang-format on
};

// `text` between apostrophes, as GNU programs name an argument in the C
// locale: the apostrophe and the backslash escaped by a backslash, control
// bytes and bytes above 0x7E escaped as above. No locale is loaded, so a
// byte of a multibyte character is escaped too.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
      continue;
    }
    if (byte >= 0x20 && byte <= 0x7E) {
      out += c;
      continue;
    }
    const auto named = std::find_if(std::begin(kCEscapes), std::end(kCEscapes),
                                    [c](const CEscape& escape) { return escape.byte == c; });
    if (named != std::end(kCEscapes)) {
      out += '\\';
      out += named->letter;
      continue;
    }
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
  }
  return out + "'";
}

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

bool is_option(std::string_view word) { return word == "--help" || word == "--version"; }

// The version in the form GNU programs give it: the name and version, then
// the copyright and licence lines where the program has them.
std::string version_text(const ProgramAbout& about) {
  std::string text = std::string(about.name) + " " + std::string(about.version) + "\n";
  for (std::string_view line : {about.copyright, about.license}) {
    if (!line.empty()) text += std::string(line) + "\n";
  }
  return text;
}

// The refusal, as GNU programs word it: the first argument not taken, what it
// is taken for, and where to read more.
std::string refusal(const ProgramAbout& about, std::string_view word, bool after_option) {
  const bool looks_like_option = !after_option && word.size() > 1 && word[0] == '-';
  return std::string(about.name) + (looks_like_option ? ": unrecognized option " : ": extra operand ") + quoted(word) +
         "\nTry '" + std::string(about.name) + " --help' for more information.\n";
}

// A run without arguments never comes here: cold, so that this code lies
// apart from what every run executes and adds nothing to the pages a run
// reads in.
[[noreturn, gnu::cold, gnu::noinline]] void answer_arguments(int argc, const char* const argv[],
                                                             const ProgramAbout& about) {
  const std::string_view option = argv[1];
  if (argc == 2 && option == "--help") {
    answer(STDOUT_FILENO, std::string(about.usage) + std::string(about.summary), EXIT_SUCCESS);
  }
  if (argc == 2 && option == "--version") answer(STDOUT_FILENO, version_text(about), EXIT_SUCCESS);
  const bool after_option = is_option(option);
  // A refusal that cannot be written changes nothing: the status is already a failure.
  write_all(STDERR_FILENO, refusal(about, after_option ? argv[2] : argv[1], after_option));
  std::exit(kExitUsage);
}

}  // namespace

void answer_options(int argc, const char* const argv[], const ProgramAbout& about) {
  if (argc > 1) answer_arguments(argc, argv, about);
}

}  // namespace termio
