// Where the display driver sends the model's changes: a terminal, drawn with
// control sequences (display.cpp), or plain text lines for an output that is
// not one (plain_text.cpp). Chosen once, when the display opens; each call is
// the display.hpp entry point of the same name.
#pragma once

#include "termio/internal/display.hpp"
#include "termio/internal/outgoing.hpp"

namespace termio::internal {

class Sink {
 public:
  virtual void locate(int& line, int& column) = 0;
  virtual void put(int line, int column, const ScreenCell* cells, int count) = 0;
  virtual void new_line(int line, int text_lines, Attribute blank) = 0;
  virtual void clear(Attribute blank) = 0;
  virtual void cursor(int line, int column, bool shown) = 0;
  virtual void show_prompt() = 0;
  virtual void close(int line, int column, bool shown) = 0;
  virtual void report_begins() = 0;
  virtual WriteResult flush() = 0;

 protected:
  ~Sink() = default;
};

// The plain-text sink, fresh, sending through `out`.
Sink& open_plain_text(Outgoing& out);

}  // namespace termio::internal
