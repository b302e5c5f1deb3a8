// The plain-text sink: where standard output is not a terminal, TERM is
// "dumb", or the program was left in the background, no control sequence is
// sent at all. The text comes out as plain UTF-8 lines ended by line feeds,
// each line as its cells hold it when the line is done, so that an answer
// edited with Backspace shows as it was accepted. A prompt is the one part of
// a line sent before the line is done: the user must see it to answer.

#include <cstddef>

#include "termio/internal/cp437.hpp"
#include "termio/internal/sink.hpp"
#include "termio/internal/terminal.hpp"
#include "termio/screen.hpp"

namespace termio::internal {
namespace {

struct PlainText {
  Outgoing* out = nullptr;     // where the lines go
  int line = 0;                // the model line being written, 0 when none
  int extent = 0;              // the rightmost column written on it, 0 when none
  int sent = 0;                // its columns already sent (a prompt shown before a key wait)
  bool skip_line_end = false;  // the next line end is the report's own, already given
};

PlainText state;

// Cells sent+1..last of the line being written go out.
void send_cells(int last) {
  if (last <= state.sent) return;
  const ScreenCell* cells = screen().text.cells(state.line);
  char* at = state.out->bytes.room(kCharacterBytesMax * static_cast<std::size_t>(last - state.sent));
  for (int column = state.sent + 1; column <= last; ++column) at = put_character(at, cells[column - 1].code);
  state.out->bytes.close_at(at);
  state.sent = last;
}

// The line the model just finished, as its cells hold it, and a line feed.
// Blanks after the cursor are left out: they are an erased answer's tail,
// not text; blanks before it were written.
void end_line(int line, int cursor_column) {
  if (state.skip_line_end) {
    state.skip_line_end = false;
  } else {
    if (line == state.line && state.extent > 0) {
      const ScreenCell* cells = screen().text.cells(line);
      int last = state.extent;
      while (last > state.sent && last >= cursor_column && cells[last - 1].code == ' ') --last;
      send_cells(last);
    }
    state.out->bytes += '\n';
  }
  state.line = 0;
  state.extent = 0;
  state.sent = 0;
}

void locate(int& line, int& column, bool&) { line = column = 1; }

void put(int line, int column, const ScreenCell*, int count) {
  if (line != state.line) {
    state.line = line;
    state.extent = 0;
    state.sent = 0;
  }
  const int last = column + count - 1;
  if (last > state.extent) state.extent = last;
}

void new_line(int line, int, Attribute) { end_line(line, screen().cursor_column); }

void clear(Attribute) {
  // A line not yet ended keeps its text: the blanked cells would lose it.
  if (state.extent > 0) end_line(state.line, kLineWidth + 1);
}

void cursor(int, int, bool) {}

WriteResult flush() { return state.out->send(); }

void show_prompt() {
  // The prompt is what the line holds before the first key: the keys that
  // follow may still be edited, so they go out only with the line's end.
  if (state.line > 0 && state.extent > state.sent) send_cells(state.extent);
  flush();
}

void close(int line, int column, bool) {
  if (line == state.line && state.extent > 0) end_line(line, column);  // plain text ends with a whole line
  flush();
}

void report_begins() {
  // On a dumb terminal the report is on the screen like the rest.
  if (output_is_terminal()) return;
  // The output's last line is finished on standard output; the report's own
  // line end would only add an empty line there.
  if (state.extent > 0) end_line(state.line, kLineWidth + 1);
  state.skip_line_end = true;
  flush();
  state.out->stream = Stream::errors;
  state.out->lost = WriteResult{};
}

constexpr Sink kPlainText = {locate, put, new_line, clear, cursor, show_prompt, close, report_begins, flush};

}  // namespace

const Sink& open_plain_text(Outgoing& out) {
  state = PlainText{};
  state.out = &out;
  return kPlainText;
}

}  // namespace termio::internal
