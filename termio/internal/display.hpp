// The display driver: turns the screen model's changes into bytes for the
// terminal. The model calls it; the keyboard sends what it gathered
// (display_flush) before it waits for a key.
#pragma once

#include "termio/internal/writer.hpp"
#include "termio/screen.hpp"

namespace termio::internal {

struct DisplayStart {
  int line;             // the cursor's line at start, 1..lines
  int column;           // the cursor's column at start, 1..80
  int lines;            // lines the model gets: the terminal's rows, 25 where unknown
  bool cursor_visible;  // the cursor's look at start
  bool located = true;  // line and column are known; else display_locate tells them
};

// Learns what the display is; sends nothing.
DisplayStart display_open();
// Where the display's cursor stands and whether it shows, asked of the
// terminal: called once, the first time the model needs the position. Sets
// the display up for drawing.
void display_locate(int& line, int& column, bool& cursor_visible);
// The line so far is a prompt for keys: it shows now, also as plain text,
// where the rest of a line shows only once the line is done.
void display_show_prompt();
// Gives the display back: a cursor answer still on its way is waited for,
// the cursor put at (line, column), shown if `shown`; sends every byte still
// gathered.
void display_close(int line, int column, bool shown);

// Cells column .. column + count - 1 of `line` changed, all on that line;
// calls come in the order the characters were written.
void display_put(int line, int column, const ScreenCell* cells, int count);
// A new line is performed from `line`, before the model moves its cursor
// (moving down, or scrolling at the bottom of the text area, with the new
// last text line blanked in `blank`).
void display_new_line(int line, int text_lines, Attribute blank);
// The whole screen is blanked in `blank`; called before the model blanks it.
void display_clear(Attribute blank);
// Where the visible cursor stands, and whether it shows.
void display_cursor(int line, int column, bool shown);
// One operation of the model is complete. The bytes stay gathered; only a
// very large amount is sent at once.
void display_operation_done();
// Sends every byte gathered, in one write, and tells the first write of the
// run that did not go through (written while every one did). Called before
// each key wait, before a settings file is written and at the end.
WriteResult display_flush();
// The terminal changed its size: the lines the model is to have now (its
// rows, as at the start), 0 where the display has no size (plain text).
int display_take_size();
// What the program drew is drawn again on a cleared screen, as the model
// holds it now.
void display_redraw();
// The error report begins. Without a terminal the output so far is sent and
// the report goes to standard error, so that it reaches a person instead of
// the file the output goes to.
void display_report_begins();

// For the tests of the model: no terminal and no display (terminal_detach);
// display_open answers `start`, and the keys come from typeahead_push.
void detach_for_tests(DisplayStart start, bool keyboard_terminal = true);

}  // namespace termio::internal
