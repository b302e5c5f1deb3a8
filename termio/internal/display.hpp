// The display driver: turns the screen model's changes into bytes for the
// terminal. The model calls it; nothing else does.
#pragma once

#include "termio/screen.hpp"

namespace termio::internal {

struct DisplayStart {
  int line;            // the cursor's line at start, 1..lines
  int column;          // the cursor's column at start, 1..80
  int lines;           // lines the model gets: the terminal's rows, 25 where unknown
  bool cursor_visible; // the cursor's look at start
  bool located = true; // line and column are known; else display_locate tells them
};

// Learns what the display is; sends nothing.
DisplayStart display_open();
// Where the display's cursor stands, asked of the terminal: called once, the
// first time the model needs the position. Sets the display up for drawing.
void display_locate(int& line, int& column);
// An answer to the cursor question that has not come yet is waited for (up
// to a second after the question) and dropped, the keys before it given back.
void display_settle_answer();
// Gives the display back: the cursor at (line, column), shown if `shown`.
void display_close(int line, int column, bool shown);

// One cell changed; calls come in the order the characters were written.
void display_put(int line, int column, ScreenCell cell);
// A new line was performed from `line` (moving down, or scrolling at the
// bottom of the text area, with the new last text line blanked in `blank`).
void display_new_line(int line, int text_lines, Attribute blank);
// The whole screen was blanked in `blank`.
void display_clear(Attribute blank);
// Where the visible cursor stands, and whether it shows.
void display_cursor(int line, int column, bool shown);
// Sends what the operation built, in one write.
void display_flush();

// For the tests of the model: no display; display_open answers `start`.
void display_detach(DisplayStart start);

}  // namespace termio::internal
