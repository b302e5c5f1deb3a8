// The display driver: the model's changes go to one of two sinks, chosen
// once when the display opens: the terminal (terminal_drawing.cpp), or plain
// text (plain_text.cpp) where control sequences have no place.
//
// Bytes are gathered and written at once: before a key wait (the keyboard
// calls display_flush), before a settings file is written (flush_screen), at
// the end, before an error report that goes to standard error, after the
// screen is drawn again on a resume, and when the buffer grows past
// kFlushAtBytes. A person never waits for a line that is still in the
// buffer, and a run costs a few writes.

#include "termio/internal/display.hpp"

#include <cstddef>
#include <optional>

#include "termio/internal/cursor_question.hpp"
#include "termio/internal/keyboard.hpp"
#include "termio/internal/outgoing.hpp"
#include "termio/internal/sink.hpp"
#include "termio/internal/terminal.hpp"
#include "termio/internal/traits.hpp"

namespace termio::internal {
namespace {

// A whole screen of 25 lines in colour stays far below this; the limit bounds
// the memory of a long run of output between two key waits (a program that
// prints a hundred thousand lines), and each write is large.
constexpr std::size_t kFlushAtBytes = 64 * 1024;

// The display's choice, made when it opens.
struct Display {
  std::optional<DisplayStart> injected_start;  // the model's tests: what display_open answers
  Outgoing out;                                // the bytes on their way out
  const Sink* sink = nullptr;                  // where the model's changes go
};
Display display;

// Before the display opens (a program's settings files in a test of the
// files alone), what little is sent goes out as plain text.
const Sink& sink() {
  if (display.sink == nullptr) display.sink = &open_plain_text(display.out);
  return *display.sink;
}

}  // namespace

DisplayStart display_open() {
  if (display.injected_start) return *display.injected_start;
  display.out = Outgoing{};
  const TerminalTraits traits = terminal_traits(read_environment());
  if (!output_is_terminal() || traits.plain_text) {
    display.sink = &open_plain_text(display.out);
    return DisplayStart{1, 1, kScreenLines, true};
  }
  int lines = kScreenLines;
  display.sink = &open_terminal_drawing(display.out, traits, lines);
  // Where the cursor stands is learned by display_locate, when it first matters.
  return DisplayStart{lines, 1, lines, true, false};
}

void display_locate(int& line, int& column, bool& cursor_visible) {
  line = column = 1;
  sink().locate(line, column, cursor_visible);
}

void display_show_prompt() { sink().show_prompt(); }

void display_close(int line, int column, bool shown) {
  settle_cursor_answer();
  sink().close(line, column, shown);
}

void display_put(int line, int column, const ScreenCell* cells, int count) { sink().put(line, column, cells, count); }

void display_new_line(int line, int text_lines, Attribute blank) { sink().new_line(line, text_lines, blank); }

void display_clear(Attribute blank) { sink().clear(blank); }

void display_cursor(int line, int column, bool shown) { sink().cursor(line, column, shown); }

void display_operation_done() {
  if (display.out.bytes.size() >= kFlushAtBytes) display_flush();
}

WriteResult display_flush() { return sink().flush(); }

void display_report_begins() { sink().report_begins(); }

int display_take_size() { return sink().take_size(); }

void display_redraw() { sink().redraw(); }

void detach_for_tests(DisplayStart start, bool keyboard_terminal) {
  terminal_detach(keyboard_terminal);
  keyboard_reset();
  display.out = Outgoing{};
  display.sink = &open_plain_text(display.out);
  display.injected_start = start;
}

}  // namespace termio::internal
