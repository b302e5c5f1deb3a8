// The plain-text sink: where standard output is not a terminal, TERM is
// "dumb", or the program was left in the background, no control sequence is
// sent at all. The text comes out as plain UTF-8 lines ended by line feeds,
// each line as its cells hold it when the line is done, so that an answer
// edited with Backspace shows as it was accepted. A prompt is the one part of
// a line sent before the line is done: the user must see it to answer.

#include <cstddef>

#include "termio/internal/cp437.hpp"
#include "termio/internal/sink.hpp"
#include "termio/screen.hpp"

namespace termio::internal {
namespace {

class PlainText final : public Sink {
 public:
  explicit PlainText(Outgoing* out = nullptr) : out_(out) {}

  void locate(int& line, int& column) override { line = column = 1; }

  void put(int line, int column, const ScreenCell*, int count) override {
    if (line != line_) {
      line_ = line;
      extent_ = 0;
      sent_ = 0;
    }
    const int last = column + count - 1;
    if (last > extent_) extent_ = last;
  }

  void new_line(int line, int, Attribute) override { end_line(line, screen().cursor_column); }

  void clear(Attribute) override {
    // A line not yet ended keeps its text: the blanked cells would lose it.
    if (extent_ > 0) end_line(line_, kLineWidth + 1);
  }

  void cursor(int, int, bool) override {}

  void show_prompt() override {
    // The prompt is what the line holds before the first key: the keys that
    // follow may still be edited, so they go out only with the line's end.
    if (line_ > 0 && extent_ > sent_) send_cells(extent_);
    flush();
  }

  void close(int line, int column, bool) override {
    if (line == line_ && extent_ > 0) end_line(line, column);  // plain text ends with a whole line
    flush();
  }

  void report_begins() override {
    // On a dumb terminal the report is on the screen like the rest.
    if (output_is_terminal()) return;
    // The output's last line is finished on standard output; the report's own
    // line end would only add an empty line there.
    if (extent_ > 0) end_line(line_, kLineWidth + 1);
    skip_line_end_ = true;
    flush();
    out_->stream = Stream::errors;
    out_->lost = WriteResult{};
  }

  WriteResult flush() override { return out_->send(); }

 private:
  // Cells sent_+1..last of the line being written go out.
  void send_cells(int last) {
    if (last <= sent_) return;
    const ScreenCell* cells = screen().cells[line_ - 1];
    char* at = out_->bytes.room(kCharacterBytesMax * static_cast<std::size_t>(last - sent_));
    for (int column = sent_ + 1; column <= last; ++column) at = put_character(at, cells[column - 1].code);
    out_->bytes.close_at(at);
    sent_ = last;
  }

  // The line the model just finished, as its cells hold it, and a line feed.
  // Blanks after the cursor are left out: they are an erased answer's tail,
  // not text; blanks before it were written.
  void end_line(int line, int cursor_column) {
    if (skip_line_end_) {
      skip_line_end_ = false;
    } else {
      if (line == line_ && extent_ > 0) {
        const ScreenCell* cells = screen().cells[line - 1];
        int last = extent_;
        while (last > sent_ && last >= cursor_column && cells[last - 1].code == ' ') --last;
        send_cells(last);
      }
      out_->bytes += '\n';
    }
    line_ = 0;
    extent_ = 0;
    sent_ = 0;
  }

  Outgoing* out_;               // where the lines go
  int line_ = 0;                // the model line being written, 0 when none
  int extent_ = 0;              // the rightmost column written on it, 0 when none
  int sent_ = 0;                // its columns already sent (a prompt shown before a key wait)
  bool skip_line_end_ = false;  // the next line end is the report's own, already given
};

PlainText plain_text;

}  // namespace

Sink& open_plain_text(Outgoing& out) {
  plain_text = PlainText(&out);
  return plain_text;
}

}  // namespace termio::internal
