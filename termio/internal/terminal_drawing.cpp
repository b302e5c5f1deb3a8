// The terminal sink: draws the screen model on the process's terminal with
// control sequences, and draws it again after a resume or a resize.
//
// Control sequences sent, and their effect:
//   CSI ? 25 $ p     DECRQM and DSR: ask whether the cursor shows and where it stands
//   CSI 6 n          (cursor_question.cpp): once, the first time the position matters,
//                    never after a clear
//   CSI ? 7 l / h    DECAWM: auto-wrap off from the first cell drawn in the terminal's last
//                    column / on again at the end, so the terminal never wraps or scrolls
//                    behind the model's back
//   CSI ? 25 l / h   DECTCEM: hide / show the cursor
//   CSI 1 ; n r      DECSTBM: lines 1..n scroll, the last line stays; moves the cursor home.
//                    Sent at the first scroll or clear, on a resume and after a resize
//   CSI r            DECSTBM: the whole screen scrolls again (at the end, where the region
//                    was set); moves the cursor home
//   CSI row ; col H  CUP: put the cursor on a line and column
//   CSI H            CUP: the cursor home
//   CSI 2 J          ED: blank the whole screen in the current background (a clear, and in
//                    the terminal's own colours before the screen is drawn again after a resize)
//   CSI 2 K          EL: blank the cursor's line in the current background (after a resume,
//                    a line the program moves onto but never drew)
//   CSI K            EL: blank the rest of the cursor's line (a line scrolled in, from column 1;
//                    at the end, after a resume; and after a resume on a terminal wider than
//                    80 columns, right of the 80th)
//   CSI ... m        SGR, only the parts that change: 0 reset (first use), 5 / 25 blink on /
//                    off, 4 / 24 underline on / off (the second mark of blink, below),
//                    30-37 / 90-97 foreground, 40-47 background, or 38;2;r;g;b and
//                    48;2;r;g;b where the terminal takes 24-bit colour
//   CSI 0 m, CSI m   SGR: the shell's next prompt gets the terminal's own colours
//   ESC 7 / ESC 8    DECSC / DECRC: keep the cursor where it is across CSI r on an emergency restore
//   CR LF, or LF     next line (LF alone where the terminal adds the CR, or the cursor is in
//                    column 1 already); at the bottom of the scrolling region the region scrolls
//
// The background is always sent, black as black: terminals differ in the
// colour they erase with, and a scrolled-in or cleared line must show the
// model's attribute. The palette is never changed. Blink is SGR 5, also
// underlined where the terminal draws SGR 5 as plain text, and underlined
// alone where it draws SGR 5 as a bright background (traits.cpp).
//
// Only the terminal's own columns are drawn: on a terminal narrower than 80
// columns a cell past its last column is never sent, so the last column shows
// the cell that belongs there, not the last character of the line.
//
// Nothing is sent before the first drawing operation, and the cursor question
// only when the model first needs the cursor's place (a program that clears
// the screen first never asks).

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "termio/internal/cp437.hpp"
#include "termio/internal/cursor_question.hpp"
#include "termio/internal/outgoing.hpp"
#include "termio/internal/sink.hpp"
#include "termio/internal/terminal.hpp"
#include "termio/internal/traits.hpp"
#include "termio/internal/writer.hpp"
#include "termio/screen.hpp"

namespace termio::internal {
namespace {

// Room kept for the gathered bytes on a terminal: more than a whole screen
// in 24-bit colour, so the first one drawn grows nothing.
constexpr std::size_t kReservedBytes = 4 * 1024;

// The pieces of the sequences sent as one literal, each as in the list above.
// clang-format off
constexpr char kOwnColours[] = "\x1b[m";    // SGR (0): the terminal's own colours for what follows
constexpr char kWholeScreenScrolls[] = "\x1b[r";  // DECSTBM: the whole screen scrolls (homes the cursor)
constexpr char kWrapOff[] = "\x1b[?7l";  // DECAWM
constexpr char kWrapOn[] = "\x1b[?7h";   // DECAWM
// Sent from a signal handler or at a crash, where the model's cursor is not
// at hand: the cursor stays where the terminal has it.
constexpr char kEmergencyRestore[] =
    "\x1b[0m"     // SGR 0: the terminal's own colours
    "\x1b" "7"    // DECSC: the cursor kept...
    "\x1b[r"      // DECSTBM: the whole screen scrolls again (homes the cursor)
    "\x1b" "8"    // DECRC: ...and put back where it was
    "\x1b[?7h"    // DECAWM: auto-wrap on
    "\x1b[?25h";  // DECTCEM: the cursor shown
constexpr char kCursorShown[] = "\x1b[?25h";   // DECTCEM
constexpr char kCursorHidden[] = "\x1b[?25l";  // DECTCEM
constexpr char kEraseLine[] = "\x1b[2K";       // EL 2: the whole line in the current background
constexpr char kEraseLineRight[] = "\x1b[K";   // EL 0: from the cursor to the end of its line
constexpr char kEraseScreen[] =
    "\x1b[H"      // CUP: the cursor home
    "\x1b[2J";    // ED 2: the whole screen in the current background
// clang-format on

struct Rgb {
  int red, green, blue;
};

struct CgaColor {
  int ansi;  // the matching ANSI colour 0-7; 8-15 add the bright codes
  Rgb rgb;   // the exact colour
};

// CGA order: 1 is blue and 4 is red, where ANSI has them the other way round.
constexpr CgaColor kCgaColors[16] = {
    {0, {0x00, 0x00, 0x00}},  //  0 black
    {4, {0x00, 0x00, 0xAA}},  //  1 blue
    {2, {0x00, 0xAA, 0x00}},  //  2 green
    {6, {0x00, 0xAA, 0xAA}},  //  3 cyan
    {1, {0xAA, 0x00, 0x00}},  //  4 red
    {5, {0xAA, 0x00, 0xAA}},  //  5 magenta
    {3, {0xAA, 0x55, 0x00}},  //  6 brown
    {7, {0xAA, 0xAA, 0xAA}},  //  7 light grey
    {0, {0x55, 0x55, 0x55}},  //  8 dark grey
    {4, {0x55, 0x55, 0xFF}},  //  9 light blue
    {2, {0x55, 0xFF, 0x55}},  // 10 light green
    {6, {0x55, 0xFF, 0xFF}},  // 11 light cyan
    {1, {0xFF, 0x55, 0x55}},  // 12 light red
    {5, {0xFF, 0x55, 0xFF}},  // 13 light magenta
    {3, {0xFF, 0xFF, 0x55}},  // 14 yellow
    {7, {0xFF, 0xFF, 0xFF}},  // 15 white
};

// The parts of an attribute (bits 0-3 foreground, 4-6 background, 7 blink).
constexpr Attribute kForegroundBits = 0x0F;
constexpr Attribute kBackgroundBits = 0x70;
constexpr Attribute kBlinkBit = 0x80;

// What the terminal shows, as far as the driver sent it.
struct TerminalDrawing {
  Outgoing* out = nullptr;         // where the bytes are gathered
  TerminalTraits traits;           // what the environment says the terminal does
  const char* next_line = "\r\n";  // "\n" where the terminal adds the CR itself
  int lines = kScreenLines;        // the model's lines: the terminal's rows
  int columns = kLineWidth;        // the terminal's columns
  bool size_fresh = false;         // the size was asked at the start; nothing was sent or waited for since
  int line = 0;                    // the terminal cursor's line; 0 when not known
  int column = 0;                  // the terminal cursor's column; 0 when not known
  int attribute = -1;              // the attribute the terminal draws with; -1 when not known
  bool cursor_visible = true;      // whether the terminal shows its cursor: as found, until the model hides it
  bool resumed = false;            // the shell had the terminal meanwhile (Ctrl-Z, fg): lines the
                                   // program never drew may hold the shell's text
  bool prepared = false;           // the model drew: the terminal is given back at the end
  // Auto-wrap and the scroll region are set only when they first matter, so
  // that a run that never reaches the last column or scrolls sends neither.
  bool wrap_off = false;    // auto-wrap off: a cell in the terminal's last column was drawn
  bool region_set = false;  // the scroll region holds the last line: the text area scrolled
};
TerminalDrawing state;

// The model's lines for a terminal of `rows` rows: as many, up to the model's
// most. Fewer than 3 rows leave no text area worth the name beside the held
// last line: such a size (0 included) is taken as unknown, `otherwise`.
int lines_for(int rows, int otherwise) { return rows >= 3 ? std::min(rows, kMaxLines) : otherwise; }

GatheredBytes& out() { return state.out->bytes; }
// Blink marked by an underline, with or without SGR 5.
bool underlined() { return state.traits.blink != Blink::drawn; }

void append_number(int number) {
  char digits[12];  // an int's ten digits and its sign
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out() += std::string_view(digits, static_cast<std::size_t>(end - digits));
}

void send_move(int line, int column) {
  out() += "\x1b[";  // CUP: CSI line ; column H
  append_number(line);
  out() += ';';
  append_number(column);
  out() += 'H';
  state.line = line;
  state.column = column;
}

// Inline, as are use_attribute's and put_character's first tests: most runs
// of cells follow the last one, in its attribute, and are plain ASCII.
void move_to(int line, int column) {
  if (state.line != line || state.column != column) send_move(line, column);
}

// The pane may have been made narrower or wider since the start (tmux, a
// window resized): a whole new screen is cut at the width it has now.
void follow_the_width() {
  // Asked a moment ago at the start, before anything went out: a clear that
  // comes first (colorset's menu) asks no second time.
  if (state.size_fresh) return;
  const int columns = terminal_size().columns;
  if (columns > 0) state.columns = columns;
}

// The terminal's cursor can stand no further right than its last column.
int visible_column(int column) { return column < state.columns ? column : state.columns; }

// The SGR parameters that set one CGA colour: 38;2;r;g;b (48;2;... for the
// background) with 24-bit colour, else 30-37 (40-47) and 90-97 for the
// bright foregrounds.
void append_colour(bool background, int cga) {
  const CgaColor& colour = kCgaColors[cga];
  const int base = background ? 40 : 30;
  if (state.traits.truecolor) {
    append_number(base + 8);
    out() += ";2;";
    append_number(colour.rgb.red);
    out() += ';';
    append_number(colour.rgb.green);
    out() += ';';
    append_number(colour.rgb.blue);
  } else {
    append_number(base + colour.ansi + (cga >= 8 ? 60 : 0));
  }
}

// Sends only the parts of the attribute that changed: the chart changes the
// foreground twenty-nine times on one black background.
void send_attribute(Attribute attribute) {
  const bool known = state.attribute >= 0;
  const int old = known ? state.attribute : 0;
  const bool blink = attribute & kBlinkBit;
  const bool blinked = known && (old & kBlinkBit);
  const char* separator = "";
  auto part = [&](const char* code) {
    out() += separator;
    out() += code;
    separator = ";";
  };
  out() += "\x1b[";  // SGR: CSI parts m
  if (!known) part("0");
  if (blink && !blinked) {
    if (state.traits.blink != Blink::underline_only) part("5");
    if (underlined()) part("4");
  } else if (!blink && blinked) {
    if (state.traits.blink != Blink::underline_only) part("25");
    if (underlined()) part("24");
  }
  if (!known || (old & kForegroundBits) != (attribute & kForegroundBits)) {
    part("");
    append_colour(false, attribute & kForegroundBits);
  }
  if (!known || (old & kBackgroundBits) != (attribute & kBackgroundBits)) {
    part("");
    append_colour(true, (attribute & kBackgroundBits) >> 4);
  }
  out() += 'm';
  state.attribute = attribute;
}

void use_attribute(Attribute attribute) {
  if (state.attribute != attribute) send_attribute(attribute);
}

void append_scroll_region() {
  out() += "\x1b[1;";  // DECSTBM: CSI 1 ; last text line r
  append_number(state.lines - 1);
  out() += 'r';
  state.line = state.column = 1;  // the region homes the cursor
  state.region_set = true;
}

// Before the first line feed at the bottom of the text area: the last line
// must stay where it is when the text area scrolls.
void hold_last_line() {
  if (!state.region_set) append_scroll_region();
}

// Before the first cell in the terminal's last column: the terminal must not
// wrap (or, at the bottom, scroll) behind the model's back.
void stop_wrapping() {
  if (state.wrap_off) return;
  out() += kWrapOff;
  state.wrap_off = true;
}

// A blank shows no blink; underlined, it would draw a line across the gaps
// between the chart's labels and along every line blanked in a blinking colour.
Attribute for_blanks(Attribute attribute) {
  return underlined() ? static_cast<Attribute>(attribute & ~kBlinkBit) : attribute;
}

void put(int line, int column, const ScreenCell* cells, int count);
void cursor(int line, int column, bool shown);
WriteResult flush();
void resume();

// Sets the terminal up for the model, at the first drawing. The cursor is
// left showing: every key wait shows it anyway, and between two waits the
// drawing goes out in one write. Auto-wrap and the scroll region follow when
// they first matter.
void prepare() {
  if (state.prepared) return;
  state.prepared = true;
  // The model's cursor is hidden from the start; the terminal's follows it,
  // so that a write held up by a terminal that stops reading shows no cursor
  // wandering through the text.
  if (state.cursor_visible) out() += kCursorHidden;
  state.cursor_visible = false;
  set_restore_sequence(kEmergencyRestore);
  set_resume_handler(resume);
}

// Whether the program wrote a cell of `line` from `column` on.
bool written_from(int line, int column) {
  const std::uint8_t* written = screen().text.written(line);
  return std::find(written + column - 1, written + kLineWidth, 1) != written + kLineWidth;
}

// After a resume, a line the program moves onto but never drew may still
// hold what the shell wrote while the program was stopped: in the model it
// is blank, so it is blanked on the display too before the program uses it.
void erase_shell_text(int line, int column, Attribute blank) {
  if (!state.resumed || written_from(line, column)) return;
  move_to(line, column);
  use_attribute(for_blanks(blank));
  out() += column == 1 ? kEraseLine : kEraseLineRight;
}

// Draws again what the program drew. Cells it never drew (the lines that
// stood on the screen before it started) are left as they are, or blank
// after `clear_first`: the model does not know them.
void draw_again(bool clear_first) {
  const TextScreen& model = screen();
  // The shell may have turned auto-wrap on and shown the cursor meanwhile.
  state.wrap_off = false;
  stop_wrapping();
  out() += kCursorHidden;
  state.cursor_visible = false;
  if (clear_first) {
    out() += kOwnColours;
    out() += kEraseScreen;
  }
  append_scroll_region();
  state.attribute = -1;
  for (int line = 1; line <= model.lines; ++line) {
    const ScreenCell* cells = model.text.cells(line);
    const std::uint8_t* written = model.text.written(line);
    // The runs of cells the program wrote, each drawn as one.
    for (int column = 1; column <= kLineWidth;) {
      if (!written[column - 1]) {
        ++column;
        continue;
      }
      int end = column;
      while (end < kLineWidth && written[end]) ++end;
      put(line, column, cells + column - 1, end - column + 1);
      column = end + 1;
    }
    // On a wider terminal a line the program had to its last column (it
    // cleared the screen, or the line scrolled in) is its own to the right
    // edge as well: what the shell left there goes.
    if (state.columns > kLineWidth && written[kLineWidth - 1]) {
      move_to(line, kLineWidth + 1);
      use_attribute(for_blanks(cells[kLineWidth - 1].attribute));
      out() += kEraseLineRight;
    }
  }
  cursor(model.cursor_line, model.cursor_column, model.cursor_shown);
  flush();
}

// After Ctrl-Z and fg the shell had the terminal meanwhile: what the program
// drew is drawn again over what the shell left, at the width the pane has now.
void resume() {
  state.resumed = true;
  follow_the_width();
  draw_again(false);
}

// The terminal was resized while the program waits for a key: its size is
// asked again, rows for the model's lines as at the start.
int take_size() {
  const TerminalSize size = terminal_size();
  if (size.columns > 0) state.columns = size.columns;
  state.lines = lines_for(size.rows, state.lines);
  return state.lines;
}

// Most terminals rewrap or cut what stood on the screen when it changes size:
// it is cleared and what the program drew drawn again, at the new width.
void redraw() { draw_again(true); }

void locate(int& line, int& column, bool& cursor_visible) {
  const CursorAnswer answer = ask_cursor_position(state.traits.mode_requests);
  state.size_fresh = false;  // the answer may have been a while coming
  int row = answer.row, col = answer.column;
  if (!answer.positioned) {
    // Nobody answered: output goes on at the bottom, as a terminal's own output would.
    row = state.lines;
    col = 1;
  }
  line = row < 1 ? 1 : (row > state.lines ? state.lines : row);
  column = col < 1 ? 1 : (col > kLineWidth ? kLineWidth : col);
  // A cursor hidden before the program started stays hidden after it.
  if (answer.cursor_hidden) state.cursor_visible = false;
  cursor_visible = !answer.cursor_hidden;
  prepare();
  move_to(line, column);
}

void put(int line, int column, const ScreenCell* cells, int count) {
  const int last = column + count - 1;
  // Cells past the terminal's edge are never sent.
  const int shown = last <= state.columns ? count : state.columns - column + 1;
  if (shown <= 0) return;
  const int end = column + shown - 1;  // the last cell sent
  if (end >= state.columns) stop_wrapping();
  move_to(line, column);
  // A blank shows in an attribute of its own only where blink is underlined;
  // elsewhere, and so nearly always, every cell shows in its own.
  const bool blanks_differ = underlined();
  auto shown_in = [blanks_differ](ScreenCell cell) {
    if (!blanks_differ) return cell.attribute;
    const bool blank = cell.code == ' ' || cell.code == 0 || cell.code == 255;
    return blank ? for_blanks(cell.attribute) : cell.attribute;
  };
  // The cells go out in stretches of one attribute: a run of text is one.
  for (int i = 0; i < shown;) {
    const Attribute attribute = shown_in(cells[i]);
    int end = i + 1;
    while (end < shown && shown_in(cells[end]) == attribute) ++end;
    use_attribute(attribute);
    char* at = out().room(kCharacterBytesMax * static_cast<std::size_t>(end - i));
    out().close_at(put_cells(at, cells + i, end - i));
    i = end;
  }
  // With auto-wrap off the terminal's cursor stays in its last column.
  state.column = end < kLineWidth && end < state.columns ? end + 1 : 0;
}

void new_line(int line, int text_lines, Attribute blank) {
  if (line < text_lines) {
    if (state.line == line) {
      // In column 1 already, a line feed alone is the next line.
      out() += state.column == 1 ? "\n" : state.next_line;
      state.line = line + 1;
      state.column = 1;
    }
    erase_shell_text(line + 1, 1, blank);
    return;
  }
  // The text area scrolls: a line feed at the bottom of the scrolling region,
  // then the new line is blanked in the model's attribute. From anywhere on
  // the last text line the next line is the cheapest move there; from the
  // last line the cursor first moves up into the region.
  hold_last_line();
  if (state.line != text_lines) {
    move_to(text_lines, 1);
    out() += "\n";  // in column 1: a line feed alone
  } else {
    out() += state.column == 1 ? "\n" : state.next_line;
  }
  use_attribute(for_blanks(blank));
  // The cursor is in column 1, so the rest of the line is all of it. Sent
  // whatever the terminal's own erase colour: terminals differ in it.
  out() += kEraseLineRight;
  state.line = text_lines;
  state.column = 1;
}

void clear(Attribute blank) {
  prepare();
  follow_the_width();
  // A program that clears the screen takes all of it, last line included.
  stop_wrapping();
  hold_last_line();
  use_attribute(for_blanks(blank));
  out() += kEraseScreen;
  state.line = state.column = 1;
}

void cursor(int line, int column, bool shown) {
  if (shown) {
    move_to(line, visible_column(column));
    if (!state.cursor_visible) out() += kCursorShown;
  } else if (state.cursor_visible) {
    out() += kCursorHidden;
  }
  state.cursor_visible = shown;
}

void finish_drawing(int line, int column, bool shown) {
  set_restore_sequence("");
  if (state.prepared) {
    // The shell's next prompt comes where the program ended: what the shell
    // wrote there while the program was stopped is not left to show through.
    erase_shell_text(line, visible_column(column), screen().attribute);
    for (int below = line + 1; below <= state.lines; ++below) erase_shell_text(below, 1, screen().attribute);
    out() += kOwnColours;
    if (state.region_set) {
      out() += kWholeScreenScrolls;
      state.line = state.column = 1;  // CSI r homes the cursor
    }
    if (state.wrap_off) out() += kWrapOn;
    move_to(line, visible_column(column));
  }
  // Where nothing was drawn the cursor is where it was, and only shown.
  if (shown && !state.cursor_visible) out() += kCursorShown;
  flush();
}

WriteResult flush() {
  state.size_fresh = false;
  return state.out->send();
}

void show_prompt() { flush(); }

void report_begins() {}

constexpr Sink kTerminal = {locate,         put,           new_line, clear,     cursor, show_prompt,
                            finish_drawing, report_begins, flush,    take_size, redraw};

}  // namespace

const Sink& open_terminal_drawing(Outgoing& out, const TerminalTraits& traits, int& lines) {
  state = TerminalDrawing{};
  state.out = &out;
  state.traits = traits;
  const TerminalSize size = terminal_size();
  state.lines = lines_for(size.rows, kScreenLines);
  state.columns = size.columns > 0 ? size.columns : kLineWidth;
  state.size_fresh = true;
  if (line_feed_returns()) state.next_line = "\n";
  // Room for a whole screen at once, rather than a growth of the gathered
  // bytes, each a copy, every few lines of the first one drawn.
  out.bytes.reserve(kReservedBytes);
  lines = state.lines;
  return kTerminal;
}

}  // namespace termio::internal
