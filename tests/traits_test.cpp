// The terminal's traits from the environment: each row is a terminal, or a
// terminal inside a multiplexer, as its user starts it.
#include "termio/internal/traits.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/rows.hpp"

namespace termio::internal {
namespace {

using V = Variable;

struct Case {
  const char* name;
  Environment environment;
  TerminalTraits traits;
};

constexpr TerminalTraits kPlain{};  // 16 colours, blink drawn, nothing in between
constexpr TerminalTraits kTruecolor{.truecolor = true};
constexpr TerminalTraits kUnderlined{.blink = Blink::underlined};
constexpr TerminalTraits kTruecolorUnderlined{.truecolor = true, .blink = Blink::underlined};
constexpr TerminalTraits kInsideTmux{.multiplexer = true};
constexpr TerminalTraits kTruecolorInsideTmux{.truecolor = true, .multiplexer = true};
constexpr TerminalTraits kInsideScreen{.gnu_screen = true, .multiplexer = true};
constexpr TerminalTraits kUnderlinedInsideTmux{.blink = Blink::underlined, .multiplexer = true};
constexpr TerminalTraits kUnderlinedInsideScreen{.blink = Blink::underlined, .gnu_screen = true, .multiplexer = true};
constexpr TerminalTraits kUnderlineOnly{.blink = Blink::underline_only};

const std::vector<Case> kCases = {
    {"nothing set", {}, kPlain},
    {"xterm with 16 colours", {{V::term, "xterm"}}, kPlain},
    {"the linux console is not asked whether its cursor shows", {{V::term, "linux"}}, {.mode_requests = false}},
    {"xterm saying truecolor", {{V::term, "xterm-256color"}, {V::colorterm, "truecolor"}}, kTruecolor},
    {"colorterm 24bit is truecolor too", {{V::term, "xterm"}, {V::colorterm, "24bit"}}, kTruecolor},
    {"colorterm of another kind is 16 colours", {{V::term, "xterm"}, {V::colorterm, "1"}}, kPlain},
    {"dumb terminal gets plain text", {{V::term, "dumb"}}, {.plain_text = true}},
    {"a term only beginning with dumb is no dumb terminal", {{V::term, "dumbo"}}, kPlain},
    {"kitty underlines blink", {{V::term, "xterm-kitty"}, {V::colorterm, "truecolor"}}, kTruecolorUnderlined},
    {"alacritty underlines blink", {{V::term, "alacritty"}, {V::colorterm, "truecolor"}}, kTruecolorUnderlined},
    {"ghostty by term", {{V::term, "xterm-ghostty"}}, kUnderlined},
    {"ghostty by term program", {{V::term, "xterm-256color"}, {V::term_program, "ghostty"}}, kUnderlined},
    {"vscode's terminal", {{V::term, "xterm-256color"}, {V::term_program, "vscode"}}, kUnderlined},
    {"iterm2", {{V::term, "xterm-256color"}, {V::term_program, "iTerm.app"}}, kUnderlined},
    {"zed's terminal", {{V::term, "xterm-256color"}, {V::term_program, "zed"}}, kUnderlined},
    {"a terminal that blinks by term program", {{V::term, "xterm-256color"}, {V::term_program, "WezTerm"}}, kPlain},
    {"tmux passes truecolor on",
     {{V::term, "tmux-256color"}, {V::tmux, "/tmp/tmux-0/default,1,0"}, {V::colorterm, "truecolor"}},
     kTruecolorInsideTmux},
    {"tmux naming itself screen is still tmux",
     {{V::term, "screen-256color"}, {V::tmux, "/tmp/tmux-0/default,1,0"}},
     kInsideTmux},
    {"gnu screen drops truecolor",
     {{V::term, "screen.xterm-256color"}, {V::sty, "1234.pts-0.host"}, {V::colorterm, "truecolor"}},
     kInsideScreen},
    {"gnu screen known by term alone", {{V::term, "screen"}, {V::colorterm, "truecolor"}}, kInsideScreen},
    {"gnu screen known by sty alone", {{V::term, "xterm"}, {V::sty, "1234.pts-0.host"}}, kInsideScreen},
    {"kitty started as xterm", {{V::term, "xterm-256color"}, {V::kitty_window, "1"}}, kUnderlined},
    {"kitty inside tmux",
     {{V::term, "tmux-256color"}, {V::tmux, "/tmp/tmux-0/default,1,0"}, {V::kitty_window, "3"}},
     kUnderlinedInsideTmux},
    {"alacritty inside gnu screen",
     {{V::term, "screen.xterm-256color"}, {V::sty, "1234.pts-0.host"}, {V::alacritty_window, "94"}},
     kUnderlinedInsideScreen},
    {"older alacritty inside tmux by its socket",
     {{V::term, "tmux-256color"}, {V::tmux, "/tmp/tmux-0/default,1,0"}, {V::alacritty_socket, "/run/a.sock"}},
     kUnderlinedInsideTmux},
    {"rxvt-unicode underlines alone", {{V::term, "rxvt-unicode-256color"}, {V::colorterm, "rxvt-xpm"}}, kUnderlineOnly},
    {"rxvt-unicode inside tmux by its colorterm",
     {{V::term, "tmux-256color"}, {V::tmux, "/tmp/tmux-0/default,1,0"}, {V::colorterm, "rxvt-xpm"}},
     {.blink = Blink::underline_only, .multiplexer = true}},
    {"rxvt started inside kitty still underlines alone",
     {{V::term, "rxvt-unicode"}, {V::kitty_window, "1"}},
     kUnderlineOnly},
};

TEST(TerminalTraits, FromTheEnvironment) {
  termio_test::for_each_row(kCases, [](const Case& c) {
    const TerminalTraits traits = terminal_traits(c.environment);
    EXPECT_EQ(traits.plain_text, c.traits.plain_text);
    EXPECT_EQ(traits.truecolor, c.traits.truecolor);
    EXPECT_EQ(traits.blink, c.traits.blink);
    EXPECT_EQ(traits.gnu_screen, c.traits.gnu_screen);
    EXPECT_EQ(traits.multiplexer, c.traits.multiplexer);
    EXPECT_EQ(traits.mode_requests, c.traits.mode_requests);
  });
}

}  // namespace
}  // namespace termio::internal
