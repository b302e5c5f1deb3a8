// The terminal's traits, from the marks terminals and multiplexers leave in
// the environment.
//
// Blink is SGR 5 where the terminal blinks. Some terminals in wide use draw
// SGR 5 as plain text: there blinking text is also underlined; one draws it
// as a bright background, which hides dark text: there it is underlined
// alone. An underline keeps the character, its colour and the background as
// they are, so the text stays readable and the colour chart still shows each
// colour, and it is the mark a reader already takes for "this text is
// special". Bold would not do: many terminals draw bold in the bright colour,
// turning colour 4 into colour 12; reverse video would show the label in the
// wrong colours.
//
// 24-bit colour is sent only where COLORTERM says the terminal takes it, and
// never inside GNU screen, which inherits COLORTERM from the terminal around
// it but drops the 24-bit sequences: the text would show uncoloured.

#include "termio/internal/traits.hpp"

#include <cstdlib>
#include <string_view>

namespace termio::internal {
namespace {

constexpr const char* kVariableNames[kVariableCount] = {
    "TERM", "TERM_PROGRAM", "COLORTERM", "STY", "TMUX", "KITTY_WINDOW_ID", "ALACRITTY_WINDOW_ID", "ALACRITTY_SOCKET"};

// What a row's variable must be for its mark to hold.
enum class Match : std::uint8_t {
  set,     // set at all, whatever its value
  equals,  // exactly the row's text
  prefix,  // beginning with the row's text
};

// A fact about the terminal that one variable tells.
enum class Mark : std::uint8_t {
  dumb,          // control sequences show as text
  truecolor,     // the terminal says it takes 24-bit colour
  no_blink,      // the terminal draws SGR 5 as plain text
  bright_blink,  // the terminal draws SGR 5 as a bright background, hiding the text
  no_requests,   // a mode request gets no answer, and may show
  gnu_screen,    // inside GNU screen
  screen_term,   // TERM names screen: GNU screen, or tmux, which names itself so too
  tmux,          // inside tmux
  count
};

struct MarkRow {
  Variable variable;
  Match match;
  const char* text;  // for equals and prefix
  Mark mark;
};

// The marks, a row each. The no_blink rows are where SGR 5 shows as plain
// text, by the terminal's own documentation and its maintainers' word: the
// name it puts into TERM or TERM_PROGRAM.
constexpr MarkRow kMarks[] = {
    // clang-format off
    {Variable::term,         Match::equals, "dumb",          Mark::dumb},         // an editor's shell buffer
    {Variable::colorterm,    Match::equals, "truecolor",     Mark::truecolor},
    {Variable::colorterm,    Match::equals, "24bit",         Mark::truecolor},
    {Variable::sty,          Match::set,    "",              Mark::gnu_screen},
    {Variable::term,         Match::prefix, "screen",        Mark::screen_term},
    {Variable::tmux,         Match::set,    "",              Mark::tmux},
    {Variable::term,         Match::prefix, "xterm-kitty",   Mark::no_blink},     // kitty: blinking text is not supported and will not be
    {Variable::term,         Match::prefix, "alacritty",     Mark::no_blink},     // Alacritty: blinking text declined (wontfix)
    {Variable::term,         Match::prefix, "xterm-ghostty", Mark::no_blink},     // Ghostty: the blink attribute is stored, never drawn
    {Variable::term_program, Match::prefix, "ghostty",       Mark::no_blink},     //   (the same, where TERM was set to xterm-256color)
    {Variable::term_program, Match::prefix, "vscode",        Mark::no_blink},     // the editor's terminal (xterm.js): blink not drawn
    {Variable::term_program, Match::prefix, "iTerm.app",     Mark::no_blink},     // iTerm2: blinking text is a profile option, off unless chosen
    {Variable::term_program, Match::prefix, "zed",           Mark::no_blink},     // the editor's terminal, built on Alacritty's
    // The terminals' own marks, which tmux and GNU screen started in them
    // pass on where TERM names the multiplexer.
    {Variable::kitty_window,     Match::set, "", Mark::no_blink},             // kitty, also started with TERM=xterm-256color
    {Variable::alacritty_window, Match::set, "", Mark::no_blink},             // Alacritty
    {Variable::alacritty_socket, Match::set, "", Mark::no_blink},             // Alacritty, older versions
    // rxvt-unicode draws SGR 5 as the bright background of colour 8: blinking
    // dark grey vanishes, and a blank in a blinking colour is a grey bar.
    {Variable::term,             Match::prefix, "rxvt", Mark::bright_blink},
    {Variable::colorterm,        Match::prefix, "rxvt", Mark::bright_blink},  // the same, inside a multiplexer
    // The Linux console answers no mode request, and older kernels end a
    // sequence at its first intermediate byte and print what follows: the
    // "p" of CSI ? 25 $ p would show. It is not asked.
    {Variable::term,             Match::prefix, "linux", Mark::no_requests},
    // clang-format on
};

bool matches(const MarkRow& row, const char* value) {
  if (value == nullptr) return false;
  const std::string_view text = value;
  switch (row.match) {
    case Match::set: return true;
    case Match::equals: return text == row.text;
    case Match::prefix: return text.substr(0, std::string_view(row.text).size()) == row.text;
  }
  return false;
}

}  // namespace

Environment read_environment() {
  Environment environment;
  for (int i = 0; i < kVariableCount; ++i) environment.values[i] = std::getenv(kVariableNames[i]);
  return environment;
}

TerminalTraits terminal_traits(const Environment& environment) {
  bool marked[static_cast<int>(Mark::count)] = {};
  for (const MarkRow& row : kMarks) {
    if (matches(row, environment[row.variable])) marked[static_cast<int>(row.mark)] = true;
  }
  auto has = [&](Mark mark) { return marked[static_cast<int>(mark)]; };
  TerminalTraits traits;
  traits.plain_text = has(Mark::dumb);
  traits.gnu_screen = has(Mark::gnu_screen) || (has(Mark::screen_term) && !has(Mark::tmux));
  traits.multiplexer = traits.gnu_screen || has(Mark::tmux);
  traits.truecolor = has(Mark::truecolor) && !traits.gnu_screen;
  traits.mode_requests = !has(Mark::no_requests);
  traits.blink = has(Mark::bright_blink) ? Blink::underline_only
                 : has(Mark::no_blink)   ? Blink::underlined
                                         : Blink::drawn;
  return traits;
}

}  // namespace termio::internal
