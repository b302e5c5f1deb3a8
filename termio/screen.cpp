// The text screen model. Every operation changes cells and the cursor and
// tells the display driver what changed; the driver gathers the bytes and
// sends them at the points listed in screen.hpp.
//
// Two things are left over from the start to the first drawing operation:
// where the display's cursor stands (asked of the terminal only then, and
// never by a program that clears the screen first), and a break that came
// while the program started, which ends it before anything is shown.

#include "termio/screen.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>

#include "termio/errors.hpp"
#include "termio/internal/cursor_question.hpp"
#include "termio/internal/display.hpp"
#include "termio/internal/keyboard.hpp"
#include "termio/internal/os_errors.hpp"
#include "termio/internal/signals.hpp"
#include "termio/internal/terminal.hpp"

namespace termio {
namespace {

TextScreen state;

// What the model still has to learn or act on from the program's start.
struct StartState {
  // The model's cursor is the display's: learned the first time the position
  // matters, so that a program that clears first never asks.
  bool located = true;
  bool break_at_start = false;  // a break came while the program started; acted on at the first drawing
};

StartState start;

// A ProgramEnd thrown within the error report (a handler) would escape it:
// the report is written whole, and the program ends after it anyway.
void act_on_start_break() {
  if (std::current_exception() == nullptr) act_on_break();
}

// Before each drawing operation. A break that came while the program
// started, or before the terminal is asked where its cursor stands, ends the
// program before anything is shown. One that comes during the wait for the
// answer ends the wait at once and then waits, as every break does, for the
// next print_text or key wait.
void begin_drawing(bool needs_position) {
  if (start.break_at_start) {
    start.break_at_start = false;
    act_on_start_break();
  }
  if (needs_position && !start.located) {
    start.located = true;
    act_on_start_break();
    internal::display_locate(state.cursor_line, state.cursor_column, state.cursor_shown_at_start);
  }
}

int text_lines() { return state.lines - 1; }

ScreenCell& cell_at(int line, int column) {
  assert(line >= 1 && line <= state.lines && column >= 1 && column <= kLineWidth);
  return state.text.cells(line)[column - 1];
}

void blank_line(int line) {
  std::fill_n(state.text.cells(line), kLineWidth, ScreenCell{' ', state.attribute});
  std::fill_n(state.text.written(line), kLineWidth, std::uint8_t{1});
}

// Lines 2 to the last text line move up one; the new last text line is blank
// in the current attribute. The last line of the screen never moves.
void scroll_text_area() {
  state.text.rotate_text_area();
  blank_line(text_lines());
}

// The step behind codes 10 and 13, the wrap at column 80 and print_line_end.
void new_line() {
  int from = state.cursor_line;
  // Told first: without a terminal the driver writes out the line it ends.
  internal::display_new_line(from, text_lines(), state.attribute);
  state.cursor_column = 1;
  if (from < text_lines()) {
    state.cursor_line = from + 1;
  } else {
    // From the last text line the area scrolls in place; from the line below
    // it the cursor first moves up into the area.
    state.cursor_line = text_lines();
    scroll_text_area();
  }
}

void cursor_left() {
  if (state.cursor_column > 1) {
    --state.cursor_column;
  } else if (state.cursor_line > 1) {
    --state.cursor_line;
    state.cursor_column = kLineWidth;
  }
}

bool moves_cursor(char byte) {
  const auto code = static_cast<std::uint8_t>(byte);
  // All three are control codes: a printable character is passed by one test.
  return code < 0x20 && (code == kCodeLineFeed || code == kCodeReturn || code == kCodeCursorLeft);
}

// The characters go into the cells a run at a time: all of them up to the
// next code that moves the cursor or the end of the line are one change for
// the driver, which then draws them in one pass.
void write_text(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (moves_cursor(text[at])) {
      if (static_cast<std::uint8_t>(text[at]) == kCodeCursorLeft) {
        cursor_left();
      } else {
        new_line();
      }
      ++at;
      continue;
    }
    const int column = state.cursor_column;
    const std::size_t most = std::min(static_cast<std::size_t>(kLineWidth - column + 1), text.size() - at);
    const char* run = text.data() + at;
    const Attribute attribute = state.attribute;
    ScreenCell* cells = &cell_at(state.cursor_line, column);
    // The run's end found first, then its cells written in one plain loop.
    // Eight bytes at a time while none is below 32, as nearly all text is
    // ((x - 0x20..) & ~x & 0x80.. has a byte's top bit set where that byte
    // of x is below 32), then byte by byte.
    std::size_t count = 1;
    for (std::uint64_t eight; count + 8 <= most; count += 8) {
      std::memcpy(&eight, run + count, 8);
      if (((eight - 0x2020202020202020u) & ~eight & 0x8080808080808080u) != 0) break;
    }
    while (count < most && !moves_cursor(run[count])) ++count;
    for (std::size_t i = 0; i < count; ++i) cells[i] = ScreenCell{static_cast<std::uint8_t>(run[i]), attribute};
    std::fill_n(state.text.written(state.cursor_line) + (column - 1), count, std::uint8_t{1});
    internal::display_put(state.cursor_line, column, cells, static_cast<int>(count));
    at += count;
    state.cursor_column = column + static_cast<int>(count);
    // A character that went into column 80 takes the cursor to the next line at once.
    if (state.cursor_column > kLineWidth) new_line();
  }
}

// The visible cursor follows the output once per text, and only while shown.
void finish_operation() {
  if (state.cursor_shown) internal::display_cursor(state.cursor_line, state.cursor_column, true);
  internal::display_operation_done();
}

// The window changed its size at a key wait: the model takes the lines the
// display now has (fewer drop the top lines, the cursor moving up with its
// text; more add blank lines below), and the display shows it again.
void follow_the_display() {
  const int lines = internal::display_take_size();
  if (lines > 0 && lines != state.lines) {
    const int dropped = lines < state.lines ? state.lines - lines : 0;
    state.text.change_count(lines);
    state.lines = lines;
    state.cursor_line = state.cursor_line > dropped ? state.cursor_line - dropped : 1;
  }
  internal::display_redraw();
}

}  // namespace

void ScreenLines::reset(int lines) {
  lines_ = lines;
  top_ = 0;
  cells_.assign(static_cast<std::size_t>(lines) * kLineWidth, ScreenCell{});
  written_.assign(static_cast<std::size_t>(lines) * kLineWidth, 0);
}

void ScreenLines::change_count(int lines) {
  if (lines == lines_) return;
  ScreenLines changed;
  changed.reset(lines);
  // Fewer lines: the top ones go. More: the old ones stay where they are.
  const int dropped = lines < lines_ ? lines_ - lines : 0;
  for (int line = 1 + dropped; line <= lines_; ++line) {
    std::copy_n(cells(line), kLineWidth, changed.cells(line - dropped));
    std::copy_n(written(line), kLineWidth, changed.written(line - dropped));
  }
  *this = std::move(changed);
}

const TextScreen& screen() { return state; }

void request_break() { state.break_request = 1; }

void act_on_break() {
  if (!state.break_request) return;
  state.break_request = 0;
  internal::cursor_question_break();
  internal::discard_typeahead();
  throw ProgramEnd{};
}

void start_screen() {
  // A break that came since the signal handlers were installed is kept: it
  // ends the program at the first drawing.
  // The handler marks the signal seen before it raises the request, so a
  // signal that comes between the last two lines is not lost.
  internal::set_break_flag(&state.break_request);
  internal::set_resize_handler(follow_the_display);
  state.break_request = 0;
  if (internal::break_signal_seen()) state.break_request = 1;
  const internal::DisplayStart display = internal::display_open();
  start.located = display.located;
  state.lines = display.lines;
  // The cells are what the display shows: kept where the model has them
  // already (a second start in one process), blanks nobody wrote otherwise.
  if (state.text.count() == 0) {
    state.text.reset(display.lines);
  } else {
    state.text.change_count(display.lines);
  }
  state.line_width = kLineWidth;
  state.attribute = kStartAttribute;
  state.border = 0;
  state.cursor_line = display.line;
  state.cursor_column = display.column;
  state.cursor_shown_at_start = display.cursor_visible;
  state.cursor_shown = false;
  start.break_at_start = state.break_request != 0;
}

void finish_screen() {
  state.cursor_shown = state.cursor_shown_at_start;
  internal::display_close(state.cursor_line, state.cursor_column, state.cursor_shown);
}

void set_color(std::optional<std::int16_t> foreground, std::optional<std::int16_t> background,
               std::optional<std::int16_t> border, Where where) {
  // Each part is tested just before it is applied: a bad background leaves a
  // good foreground in force. Foregrounds 16..31 are 0..15 blinking (bit 7,
  // 0x80); the background takes bits 4-6 (0x70), so 8..15 show as 0..7.
  if (foreground) {
    if (*foreground < 0 || *foreground > 31) raise_error(kErrorColorRange, where);
    int blink = *foreground >= 16 ? 0x80 : 0;
    state.attribute = static_cast<Attribute>((state.attribute & 0x70) | blink | (*foreground % 16));
  }
  if (background) {
    if (*background < 0 || *background > 15) raise_error(kErrorColorRange, where);
    state.attribute = static_cast<Attribute>((state.attribute & 0x8F) | ((*background % 8) << 4));
  }
  if (border) {
    if (*border < 0 || *border > 15) raise_error(kErrorColorRange, where);
    state.border = *border;
  }
}

void clear_screen() {
  begin_drawing(false);
  start.located = true;
  // Told first: without a terminal the driver writes out the line it ends.
  internal::display_clear(state.attribute);
  for (int line = 1; line <= state.lines; ++line) blank_line(line);
  state.cursor_line = 1;
  state.cursor_column = 1;
  finish_operation();
}

void put_text(std::string_view text) {
  if (text.empty()) return;
  begin_drawing(true);
  write_text(text);
  finish_operation();
}

void put_char(std::uint8_t code) { put_text(std::string_view(reinterpret_cast<const char*>(&code), 1)); }

void print_text(std::string_view text) {
  act_on_break();
  begin_drawing(true);
  // The fit test has no exception for column 1: a text longer than a line
  // leaves the current line empty and starts on the next one.
  if (static_cast<std::size_t>(state.cursor_column - 1) + text.size() > static_cast<std::size_t>(kLineWidth)) {
    new_line();
  }
  put_text(text);
}

void print_line_end() { put_char(kCodeReturn); }

void show_cursor() {
  begin_drawing(true);
  state.cursor_shown = true;
  finish_operation();
}

void hide_cursor() {
  state.cursor_shown = false;
  internal::display_cursor(state.cursor_line, state.cursor_column, false);
  internal::display_operation_done();
}

void flush_screen(Where where) {
  const internal::WriteResult result = internal::display_flush();
  switch (result.end) {
    case internal::WriteEnd::written:
    case internal::WriteEnd::reader_gone: return;
    case internal::WriteEnd::broken_off:
      // The entry was not shown whole: the break ends the program before
      // anything is stored.
      state.break_request = 1;
      act_on_break();
      return;
    case internal::WriteEnd::failed: raise_error(internal::write_error_number(result.os_error), where);
  }
}

}  // namespace termio
