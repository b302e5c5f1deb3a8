// What the environment says about the terminal the program draws on: a pure
// function from a few environment variables to the traits the display driver
// needs, over a table of marks (traits.cpp). A terminal's quirk is one row.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace termio::internal {

// The environment variables the traits are read from.
enum class Variable : std::uint8_t {
  term,              // TERM
  term_program,      // TERM_PROGRAM
  colorterm,         // COLORTERM
  sty,               // STY: set inside GNU screen
  tmux,              // TMUX: set inside tmux
  kitty_window,      // KITTY_WINDOW_ID: set by kitty, and passed on by a multiplexer started in it
  alacritty_window,  // ALACRITTY_WINDOW_ID: the same for Alacritty
  alacritty_socket,  // ALACRITTY_SOCKET: the same, from older versions
  count
};
inline constexpr int kVariableCount = static_cast<int>(Variable::count);

// One variable's value, for a test's environment.
struct Setting {
  Variable variable;
  const char* value;
};

// The variables as the program found them: null where unset.
struct Environment {
  const char* values[kVariableCount] = {};

  constexpr Environment() = default;
  constexpr Environment(std::initializer_list<Setting> settings) {
    for (const Setting& setting : settings) values[static_cast<int>(setting.variable)] = setting.value;
  }
  constexpr const char* operator[](Variable variable) const { return values[static_cast<int>(variable)]; }
};

// How blinking text (colours 16-31) is shown.
enum class Blink : std::uint8_t {
  drawn,           // SGR 5: the terminal blinks it
  underlined,      // SGR 5 and an underline: the terminal draws SGR 5 as plain text
  underline_only,  // an underline, no SGR 5: the terminal draws SGR 5 as something worse
};

struct TerminalTraits {
  bool plain_text = false;  // control sequences would show as text (TERM=dumb): plain lines only
  bool truecolor = false;   // 24-bit colour sequences are taken and shown
  Blink blink = Blink::drawn;
  bool gnu_screen = false;    // GNU screen is in between: it drops 24-bit colour sequences
  bool multiplexer = false;   // tmux or GNU screen is in between
  bool mode_requests = true;  // the terminal may be asked whether its cursor shows (DECRQM)
};

// The variables of this process's environment.
Environment read_environment();

// The traits of the terminal `environment` describes.
TerminalTraits terminal_traits(const Environment& environment);

}  // namespace termio::internal
