// The text screen: 25 lines of 80 colour character cells, the cursor, the
// current attribute and the character writer. The model changes cells and the
// cursor only; the display driver shows every change on the terminal.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "termio/program.hpp"

namespace termio {

// Bits 0-3 foreground, bits 4-6 background, bit 7 blink.
using Attribute = std::uint8_t;

inline constexpr int kLineWidth = 80;
inline constexpr int kScreenLines = 25;
// A taller terminal gives the model as many lines, the last always outside
// the scrolling text area. More rows than any screen shows: the bound keeps
// the model's memory within a few megabytes whatever size a terminal claims.
inline constexpr int kMaxLines = 8192;
inline constexpr Attribute kStartAttribute = 7;

inline constexpr std::uint8_t kCodeLineFeed = 10;
inline constexpr std::uint8_t kCodeReturn = 13;
inline constexpr std::uint8_t kCodeCursorLeft = 29;

struct ScreenCell {
  std::uint8_t code = 32;  // code page 437 character
  Attribute attribute = kStartAttribute;
};

// The cells of the screen's lines, and which of them the program wrote. The
// text area's lines form a ring, so that a scroll moves no cell: it moves
// only where line 1 begins, and a scrolled line costs the same on a screen of
// any height.
class ScreenLines {
 public:
  // `lines` lines (3 or more), every cell a blank in attribute 7 that the
  // program did not write.
  void reset(int lines);
  // The screen gets `lines` lines (3 or more). Fewer drop the top lines, and
  // the others move up with the last; more add lines the program did not
  // write below the last text line, the old last line joining the text area.
  void change_count(int lines);
  int count() const { return lines_; }
  // The 80 cells of `line` (1..count), left to right.
  const ScreenCell* cells(int line) const { return &cells_[offset(line)]; }
  ScreenCell* cells(int line) { return &cells_[offset(line)]; }
  // For each cell of `line`: 1 where the program wrote or blanked it, 0 where
  // it holds what the display showed at start, which the model does not know.
  const std::uint8_t* written(int line) const { return &written_[offset(line)]; }
  std::uint8_t* written(int line) { return &written_[offset(line)]; }
  // Lines 2 to count - 1 move up one and line 1's cells go round to line
  // count - 1, which the caller blanks. The last line does not move.
  void rotate_text_area() { top_ = top_ + 1 == lines_ - 1 ? 0 : top_ + 1; }

 private:
  std::size_t offset(int line) const {
    int row = line - 1;
    if (line < lines_) {
      row += top_;
      if (row >= lines_ - 1) row -= lines_ - 1;
    }
    return static_cast<std::size_t>(row) * kLineWidth;
  }

  std::vector<ScreenCell> cells_;      // lines_ rows of 80: the text area's ring, then the last line
  std::vector<std::uint8_t> written_;  // the same rows: 1 where the program wrote the cell
  int lines_ = 0;                      // lines in use
  int top_ = 0;                        // the row that holds text line 1
};

struct TextScreen {
  ScreenLines text;                              // the cells: text.cells(line)[column - 1]
  int lines = kScreenLines;                      // lines on the display; the last is outside the text area
  int cursor_line = 1;                           // line of the next output, 1..lines
  int cursor_column = 1;                         // column of the next output, 1..80
  Attribute attribute = kStartAttribute;         // given to every cell written or blanked
  int border = 0;                                // colour around the cells; no terminal shows it
  int line_width = kLineWidth;                   // columns per line
  bool cursor_shown = false;                     // whether the visible cursor is displayed
  bool cursor_shown_at_start = true;             // the display's cursor look at start, given back at the end
  volatile std::sig_atomic_t break_request = 0;  // set from a signal handler; acted on by print_text and key waits
};

// The screen, read-only: what the display shows. A cell is
// screen().text.cells(line)[column - 1].
const TextScreen& screen();

// The operations below change the model, and the display shows each change.
// The display's bytes are gathered and sent before a key wait, before a
// settings file is written, and at the end.
//
// print_text and put_text differ in two tests only. print_text first acts on
// a pending break request (the break check: the program ends quietly, the
// text unprinted) and then makes the fit test: a text that does not fit into
// the rest of the line, (column - 1) + length > 80, starts on a new line,
// from column 1 too. put_text (and put_char) make neither: the prompt, the
// echo of keys and the error report are written where the cursor stands.
//
// The start-up check: the first drawing operation of a run (print_text,
// put_text, put_char, print_line_end, show_cursor, clear_screen) first learns
// where the display's cursor stands, asking the terminal and waiting for its
// answer unless it clears the screen, and then ends the program quietly
// (ProgramEnd) if a break came while the program started or during that
// wait. This is the only way the operations without the break check end the
// program, and never inside the error report.

// Attribute 7, border 0, the break request kept where a break signal came
// since the signal handlers were installed (acted on at the first drawing).
// The cursor is hidden, at line 1 column 1 without a terminal and on the last
// line with one until the first drawing learns its place. Sends nothing.
// Called by start_program only.
void start_screen();
// The visible cursor at the output position, shown again unless it was
// hidden at start; a cursor answer still on its way is waited for (up to a
// second after the question) so it never reaches the shell; all gathered
// bytes are sent, a write failure ignored. Cells and attribute stay. Called
// by end_program only.
void finish_screen();

// Applies the parts given in the order foreground (0..31, 16..31 blink),
// background (0..15, taken mod 8), border (0..15), each tested just before it
// is applied. kErrorColorRange on the first part out of range; the parts
// before it stay in force. No cell changes, no break check.
void set_color(std::optional<std::int16_t> foreground, std::optional<std::int16_t> background = {},
               std::optional<std::int16_t> border = {}, Where where = Where::current());
// Every cell of every line, the last included, blank in the current
// attribute; the cursor at line 1, column 1; the terminal is never asked
// where its cursor stands. No break check but the start-up check; no errors.
void clear_screen();
// Break check, start-up check, fit test, then the character writer (see
// above). Control codes 10, 13 (new line) and 29 (cursor left) act and count
// in the length. Ends the program quietly (ProgramEnd) on a break request;
// raises no error number.
void print_text(std::string_view text);
// A new line (code 13 through the character writer). No break check but the
// start-up check, no fit test; no errors.
void print_line_end();
// The character writer: each byte stored at the cursor, control codes acted
// on; a character in column 80 takes the cursor to the next line at once. No
// break check but the start-up check, no fit test; an empty text does
// nothing at all. No errors.
void put_text(std::string_view text);
// put_text of one byte.
void put_char(std::uint8_t code);
// The visible cursor shows at the output position and follows every write.
// The start-up check applies; no errors.
void show_cursor();
// The visible cursor is hidden; the output position does not change. No
// check, no errors.
void hide_cursor();

// Sends every gathered byte to the display now, waiting as long as the
// terminal takes. Called before a settings file is written, so that a counter
// moves on only for an entry that was shown: a write that failed raises its
// error number as the settings files map errno (kErrorDiskFull for a full
// disk, kErrorMediumFault for an I/O error, ...), a wait cut short by a break
// request ends the program quietly (ProgramEnd), and a reader that went away
// (a closed pipe) is no error.
void flush_screen(Where where = Where::current());

// Raises the break request. Async-signal-safe.
void request_break();

// Acts on a pending break request: clears it, discards the keys typed ahead
// and ends the program quietly (throws ProgramEnd). Without a pending
// request it does nothing.
void act_on_break();

}  // namespace termio
