// The plain-text sink: where standard output is not a terminal, TERM is
// "dumb", or the program was left in the background, no control sequence is
// sent at all. The text comes out as plain UTF-8 lines ended by line feeds,
// each line as its cells hold it when the line is done, so that an answer
// edited with Backspace shows as it was accepted. A prompt is the one part of
// a line sent before the line is done: the user must see it to answer.
//
// On a dumb terminal a person watches the answer as it is typed: each cell
// goes out as it is written, and a cell written again (Backspace, the Left
// arrow, Esc) has the line written again from its start, with CR, the only
// move such a terminal makes: the question and the edited answer, blanks over
// what is left of the old one, and once more the question and the answer, to
// leave the terminal's cursor behind it. An answer that went on past its line
// is written again on a new line instead.

#include <cstddef>
#include <cstdint>

#include "termio/internal/cp437.hpp"
#include "termio/internal/sink.hpp"
#include "termio/internal/terminal.hpp"
#include "termio/screen.hpp"

namespace termio::internal {
namespace {

struct PlainText {
  Outgoing* out = nullptr;     // where the lines go
  bool echo = false;           // a dumb terminal: each cell goes out as it is written
  int line = 0;                // the model line being written, 0 when none
  int extent = 0;              // the rightmost column written on it, 0 when none
  int sent = 0;                // its columns already sent (a prompt shown before a key wait)
  bool skip_line_end = false;  // the next line end is the report's own, already given
  int prompt_line = 0;         // echo: the line the last prompt began on, 0 when none
  bool rewrite = false;        // echo: a cell already sent was written again
};

PlainText state;

// Cells sent+1..last of the line being written go out.
void send_cells(int last) {
  if (last <= state.sent) return;
  const ScreenCell* cells = screen().text.cells(state.line);
  char* at = state.out->bytes.room(kCharacterBytesMax * static_cast<std::size_t>(last - state.sent));
  state.out->bytes.close_at(put_cells(at, cells + state.sent, last - state.sent));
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

// Cells 1..last of `line` go out.
void send_line(int line, int last) {
  char* at = state.out->bytes.room(kCharacterBytesMax * static_cast<std::size_t>(last));
  state.out->bytes.close_at(put_cells(at, screen().text.cells(line), last));
}

// Echo: the line written again up to the model's cursor, as the comment at
// the top says.
void write_again() {
  state.rewrite = false;
  const TextScreen& model = screen();
  const int cursor_line = model.cursor_line;
  const int before_cursor = model.cursor_column - 1;
  const int first = state.prompt_line > 0 && state.prompt_line <= cursor_line ? state.prompt_line : cursor_line;
  if (first == cursor_line && state.line == cursor_line) {
    state.out->bytes += '\r';
    send_line(cursor_line, state.sent > before_cursor ? state.sent : before_cursor);
    state.out->bytes += '\r';
    send_line(cursor_line, before_cursor);
  } else {
    for (int line = first; line <= cursor_line; ++line) {
      state.out->bytes += '\n';
      send_line(line, line == cursor_line ? before_cursor : kLineWidth);
    }
  }
  if (state.line != cursor_line) state.extent = before_cursor;
  state.line = cursor_line;
  state.sent = before_cursor;
  if (state.extent < before_cursor) state.extent = before_cursor;
}

void locate(int& line, int& column, bool&) { line = column = 1; }

void put(int line, int column, const ScreenCell*, int count) {
  const int last = column + count - 1;
  if (state.echo) {
    // Cells that go on from what was sent go out at once; any other change
    // has the line written again before the next key wait.
    if (state.rewrite || (state.line != 0 && line != state.line) || (line == state.line && column <= state.sent)) {
      state.rewrite = true;
      return;
    }
  }
  if (line != state.line) {
    state.line = line;
    state.extent = 0;
    state.sent = 0;
  }
  if (last > state.extent) state.extent = last;
  if (state.echo) send_cells(last);
}

void new_line(int line, int text_lines, Attribute) {
  if (state.rewrite) write_again();
  end_line(line, screen().cursor_column);
  // The prompt's line moves up with the text when the area scrolls.
  if (line >= text_lines && state.prompt_line > 0) --state.prompt_line;
}

void clear(Attribute) {
  // A line not yet ended keeps its text: the blanked cells would lose it.
  if (state.extent > 0) end_line(state.line, kLineWidth + 1);
  state.rewrite = false;
  state.prompt_line = 0;
}

void cursor(int, int, bool) {}

WriteResult flush() {
  if (state.rewrite) write_again();
  return state.out->send();
}

void show_prompt() {
  // The prompt is what the line holds before the first key: the keys that
  // follow may still be edited, so they go out only with the line's end.
  if (state.line > 0 && state.extent > state.sent) send_cells(state.extent);
  state.prompt_line = state.line;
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

// Plain text has no size and nothing to draw again.
int take_size() { return 0; }
void redraw() {}

constexpr Sink kPlainText = {locate, put,           new_line, clear,     cursor, show_prompt,
                             close,  report_begins, flush,    take_size, redraw};

}  // namespace

const Sink& open_plain_text(Outgoing& out) {
  state = PlainText{};
  state.out = &out;
  state.echo = output_is_terminal();
  return kPlainText;
}

}  // namespace termio::internal
