// The text screen: 25 lines of 80 colour character cells, the cursor, the
// current attribute and the character writer. The model changes cells and the
// cursor only; the display driver shows every change on the terminal.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string_view>

#include "termio/program.hpp"

namespace termio {

// Bits 0-3 foreground, bits 4-6 background, bit 7 blink.
using Attribute = std::uint8_t;

inline constexpr int kLineWidth = 80;
inline constexpr int kScreenLines = 25;
// A taller terminal gives the model more lines; the last line always stays
// outside the scrolling text area.
inline constexpr int kMaxLines = 200;
inline constexpr Attribute kStartAttribute = 7;

inline constexpr std::uint8_t kCodeLineFeed = 10;
inline constexpr std::uint8_t kCodeReturn = 13;
inline constexpr std::uint8_t kCodeCursorLeft = 29;

struct ScreenCell {
  std::uint8_t code = 32;            // code page 437 character
  Attribute attribute = kStartAttribute;
};

struct TextScreen {
  ScreenCell cells[kMaxLines][kLineWidth];  // [line - 1][column - 1]; only `lines` lines in use
  int lines = kScreenLines;                 // lines on the display; the last is outside the text area
  int cursor_line = 1;                      // line of the next output, 1..lines
  int cursor_column = 1;                    // column of the next output, 1..80
  Attribute attribute = kStartAttribute;    // given to every cell written or blanked
  int border = 0;                           // colour around the cells; no terminal shows it
  int line_width = kLineWidth;              // columns per line
  bool cursor_shown = false;                // whether the visible cursor is displayed
  bool cursor_shown_at_start = true;        // the display's cursor look at start, given back at the end
  volatile std::sig_atomic_t break_request = 0;  // set from a signal handler; acted on by print_text and key waits
};

// The screen, read-only: what the display shows.
const TextScreen& screen();

void start_screen();
void finish_screen();

void set_color(std::optional<std::int16_t> foreground, std::optional<std::int16_t> background = {},
               std::optional<std::int16_t> border = {}, Where where = Where::current());
void clear_screen();
void print_text(std::string_view text);
void print_line_end();
void put_text(std::string_view text);
void put_char(std::uint8_t code);
void show_cursor();
void hide_cursor();

// Raises the break request. Async-signal-safe.
void request_break();

// Acts on a pending break request: clears it, discards the keys typed ahead
// and ends the program quietly (throws ProgramEnd).
void act_on_break();

}  // namespace termio
