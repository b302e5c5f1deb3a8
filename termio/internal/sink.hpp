// Where the display driver sends the model's changes: a terminal, drawn with
// control sequences (terminal_drawing.cpp), or plain text lines for an output that is
// not one (plain_text.cpp). Chosen once, when the display opens; each call is
// the display.hpp entry point of the same name.
#pragma once

#include "termio/internal/outgoing.hpp"
#include "termio/internal/traits.hpp"
#include "termio/internal/writer.hpp"
#include "termio/screen.hpp"

namespace termio::internal {

// A table of the sink's operations; each sink keeps its own state.
struct Sink {
  void (*locate)(int& line, int& column, bool& cursor_visible);
  void (*put)(int line, int column, const ScreenCell* cells, int count);
  void (*new_line)(int line, int text_lines, Attribute blank);
  void (*clear)(Attribute blank);
  void (*cursor)(int line, int column, bool shown);
  void (*show_prompt)();
  void (*close)(int line, int column, bool shown);
  void (*report_begins)();
  WriteResult (*flush)();
  int (*take_size)();
  void (*redraw)();
};

// The terminal sink, fresh, sending through `out` to a terminal that does
// what `traits` say: learns the terminal's size, and the lines the model is
// to have (its rows, 25 where unknown) in `lines`; sends nothing.
const Sink& open_terminal_drawing(Outgoing& out, const TerminalTraits& traits, int& lines);

// The plain-text sink, fresh, sending through `out`.
const Sink& open_plain_text(Outgoing& out);

}  // namespace termio::internal
