// The display driver: shows the screen model on the process's terminal.
//
// Control sequences sent, and their effect:
//   CSI 6 n          DSR: ask for the cursor position; the answer is CSI row ; col R. Asked
//                    once, the first time the position matters (never after a clear), only
//                    where the answer comes back on this terminal's own input, and not
//                    where keys typed ahead are waiting that could not be given back
//   CSI ? 7 l / h    DECAWM: auto-wrap off from the first cell drawn in the terminal's last
//                    column / on again at the end, so the terminal never wraps or scrolls
//                    behind the model's back
//   CSI ? 25 l / h   DECTCEM: hide / show the cursor
//   CSI 1 ; n r      DECSTBM: lines 1..n scroll, the last line stays; moves the cursor home.
//                    Sent at the first scroll or clear, and on a resume
//   CSI r            DECSTBM: the whole screen scrolls again (at the end, where the region
//                    was set); moves the cursor home
//   CSI row ; col H  CUP: put the cursor on a line and column
//   CSI H            CUP: the cursor home
//   CSI 2 J          ED: blank the whole screen in the current background
//   CSI 2 K          EL: blank the cursor's line in the current background (a line scrolled
//                    in; after a resume, a line the program moves onto but never drew)
//   CSI K            EL: blank the rest of the cursor's line (at the end, after a resume; and
//                    after a resume on a terminal wider than 80 columns, right of the 80th)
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
// model's attribute. The palette is never changed.
//
// Blink is SGR 5 everywhere. Some terminals in wide use draw SGR 5 as plain
// text (kTerminalsWithoutBlink): there blinking text is also underlined. An
// underline keeps the character, its colour and the background as they are,
// so the text stays readable and the colour chart still shows each colour,
// and it is the mark a reader already takes for "this text is special". Bold
// would not do: many terminals draw bold in the bright colour, turning colour
// 4 into colour 12; reverse video would show the label in the wrong colours.
//
// 24-bit colour is sent only where COLORTERM says the terminal takes it, and
// never inside GNU screen, which inherits COLORTERM from the terminal around
// it but drops the 24-bit sequences: the text would show uncoloured.
//
// Only the terminal's own columns are drawn: on a terminal narrower than 80
// columns a cell past its last column is never sent, so the last column shows
// the cell that belongs there, not the last character of the line.
//
// Bytes are gathered and written at once: before a key wait (the keyboard
// calls display_flush), before a settings file is written (flush_screen), at
// the end, before an error report that goes to standard error, after the
// screen is drawn again on a resume, and when the buffer grows past
// kFlushAtBytes. A person never waits
// for a line that is still in the buffer, and a run costs a few writes.
//
// Nothing is sent before the first drawing operation, and the cursor question
// only when the model first needs the cursor's place (a program that clears
// the screen first never asks).
//
// When standard output is not a terminal, TERM is "dumb", or the program was
// left in the background, no control sequence is sent at all: the text comes
// out as plain UTF-8 lines ended by line feeds, each line as its cells hold it
// when the line is done, so an answer edited with Backspace shows as it was
// accepted.

#include "termio/internal/display.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "termio/internal/terminal.hpp"

namespace termio::internal {
namespace {

// The wait for the answer before the first output: a local terminal answers
// within milliseconds, a slow remote link within a few hundred.
constexpr int kAnswerTimeoutMs = 500;
// An answer later than that is still waited for, up to this long after the
// question, before the first key wait and before the terminal is given back,
// so that it never becomes keys or reaches the shell.
constexpr int kLateAnswerMs = 1000;
// An answer is ESC [, two numbers and R; one longer than this (30-digit rows
// included) is none.
constexpr std::size_t kAnswerMax = 72;
// The shortest answer: ESC [ 1 ; 1 R.
constexpr int kShortestAnswer = 6;

// A whole screen of 200 lines in colour stays well below this; the limit only
// bounds the memory of a long run of output between two key waits.
constexpr std::size_t kFlushAtBytes = 64 * 1024;
// Room kept for the gathered bytes on a terminal: colorset's screen with
// 24-bit colour is under 2 KiB.
constexpr std::size_t kReservedBytes = 4 * 1024;

// Where SGR 5 shows as plain text, by the terminal's own documentation and
// its maintainers' word: the name it puts into TERM or TERM_PROGRAM.
struct NamedTerminal {
  const char* variable;  // TERM or TERM_PROGRAM
  const char* prefix;    // its value begins with this
};
constexpr NamedTerminal kTerminalsWithoutBlink[] = {
    {"TERM", "xterm-kitty"},         // kitty: blinking text is not supported and will not be
    {"TERM", "alacritty"},           // Alacritty: blinking text declined (wontfix)
    {"TERM", "xterm-ghostty"},       // Ghostty: the blink attribute is stored, never drawn
    {"TERM_PROGRAM", "ghostty"},     //   (the same, where TERM was set to xterm-256color)
    {"TERM_PROGRAM", "vscode"},      // the editor's terminal (xterm.js): blink not drawn
    {"TERM_PROGRAM", "iTerm.app"},   // iTerm2: blinking text is a profile option, off unless chosen
    {"TERM_PROGRAM", "zed"},         // the editor's terminal, built on Alacritty's
};

// The pieces of the sequences sent as one literal, each as in the list above.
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
constexpr char kAskCursor[] = "\x1b[6n";       // DSR 6: the answer is CSI row ; col R
constexpr char kEraseScreen[] =
    "\x1b[H"      // CUP: the cursor home
    "\x1b[2J";    // ED 2: the whole screen in the current background

// Code page 437 as Unicode, 16 codes a row.
constexpr char16_t kCp437ToUnicode[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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

// The bytes gathered since the last write, kilo's append buffer. Its appends
// are inline: std::string's are compiled once into the C++ runtime and called
// out of line for every byte, two thousand calls for one colorset screen.
class GatheredBytes {
 public:
  GatheredBytes& operator+=(char byte) {
    if (size_ == capacity_) grow(1);
    bytes_[size_++] = byte;
    return *this;
  }
  GatheredBytes& operator+=(std::string_view text) {
    if (capacity_ - size_ < text.size()) grow(text.size());
    std::memcpy(bytes_.get() + size_, text.data(), text.size());
    size_ += text.size();
    return *this;
  }
  // Room for `capacity` bytes in all, so that a whole screen grows nothing.
  void reserve(std::size_t capacity) {
    if (capacity > capacity_) grow(capacity - size_);
  }
  // Room for `most` more bytes, written from the pointer returned; close_at
  // then takes them in up to where the writing stopped. A run of cells goes
  // in that way without a look at the room for every byte.
  char* room(std::size_t most) {
    if (capacity_ - size_ < most) grow(most);
    return bytes_.get() + size_;
  }
  void close_at(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }
  std::string_view view() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

 private:
  void grow(std::size_t more) {
    std::size_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
    if (capacity < size_ + more) capacity = size_ + more;
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> bytes_;  // the bytes, size_ of them in use
  std::size_t size_ = 0;           // bytes gathered
  std::size_t capacity_ = 0;       // room in bytes_
};

struct DisplayState {
  std::optional<DisplayStart> injected_start;  // the model's tests: what display_open answers
  bool terminal = false;      // standard output is a terminal; otherwise plain text
  bool truecolor = false;     // the terminal takes 24-bit colour
  bool blink_underlined = false;  // the terminal draws SGR 5 as plain text: blink is underlined too
  const char* next_line = "\r\n";  // "\n" where the terminal adds the CR itself
  int lines = kScreenLines;   // the model's lines: the terminal's rows
  int columns = kLineWidth;   // the terminal's columns
  bool size_fresh = false;    // the size was asked at the start; nothing was sent or waited for since
  int line = 0;               // the terminal cursor's line; 0 when not known
  int column = 0;             // the terminal cursor's column; 0 when not known
  int attribute = -1;         // the attribute the terminal draws with; -1 when not known
  bool cursor_visible = false;  // whether the terminal shows its cursor
  int plain_line = 0;         // plain text: the model line being written, 0 when none
  int plain_extent = 0;       // plain text: the rightmost column written on it, 0 when none
  int plain_sent = 0;         // plain text: its columns already sent (a prompt shown before a key wait)
  bool skip_line_end = false; // plain text: the next line end is the report's own, already given
  Stream stream = Stream::output;  // where the bytes go: the report without a terminal goes to errors
  WriteResult lost;           // the first write that did not go through; written while all did
  bool breaking = false;      // a break is being acted on: nothing more is waited for
  bool resumed = false;       // the shell had the terminal meanwhile (Ctrl-Z, fg): lines the
                              // program never drew may hold the shell's text
  bool prepared = false;      // the model drew: the terminal is given back at the end
  // Auto-wrap and the scroll region are set only when they first matter, so
  // that a run that never reaches the last column or scrolls sends neither.
  bool wrap_off = false;      // auto-wrap off: a cell in the terminal's last column was drawn
  bool region_set = false;    // the scroll region holds the last line: the text area scrolled
  bool answer_outstanding = false;  // the cursor question was sent and its answer has not come
  std::chrono::steady_clock::time_point asked_at{};  // when the question was sent
  std::string answer_prefix;  // the first bytes of an answer cut off by the wait's end
  GatheredBytes out;          // the bytes gathered since the last write
};
DisplayState state;

// The cells the program drew; only these are drawn again after fg. A record
// of its own with nothing but zeros: it is set up before the program starts,
// not by DisplayState's constructor, so its 16 KiB are paged in only as far
// as the terminal's lines reach.
struct DrawnMarks {
  bool at[kMaxLines][kLineWidth];  // [line - 1][column - 1]
};
DrawnMarks drawn{};

bool environment_starts_with(const char* variable, const char* prefix) {
  const char* value = std::getenv(variable);
  return value != nullptr && std::strncmp(value, prefix, std::strlen(prefix)) == 0;
}

bool inside_gnu_screen() {
  // tmux also names itself screen* in TERM, and it passes 24-bit colour on.
  return std::getenv("STY") != nullptr || (environment_starts_with("TERM", "screen") && std::getenv("TMUX") == nullptr);
}

bool takes_24_bit_colour() {
  const char* colour_term = std::getenv("COLORTERM");
  if (colour_term == nullptr || inside_gnu_screen()) return false;
  return std::strcmp(colour_term, "truecolor") == 0 || std::strcmp(colour_term, "24bit") == 0;
}

bool draws_blink() {
  for (const NamedTerminal& named : kTerminalsWithoutBlink) {
    if (environment_starts_with(named.variable, named.prefix)) return false;
  }
  return true;
}

void append_number(int number) {
  char digits[12];  // an int's ten digits and its sign
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  state.out += std::string_view(digits, static_cast<std::size_t>(end - digits));
}

void send_move(int line, int column) {
  state.out += "\x1b[";  // CUP: CSI line ; column H
  append_number(line);
  state.out += ';';
  append_number(column);
  state.out += 'H';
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

// The SGR parameters that set one CGA colour, as text: "38;2;170;0;0" with
// 24-bit colour, "31" or "91" with 16. Made once, at compile time: a screen
// sets colours some sixty times, and each number turned into text at run
// time cost more than the rest of its SGR.
struct ColourParameters {
  char text[16];  // "38;2;255;255;255" is the longest
  std::size_t length;
};

constexpr void add_text(ColourParameters& parameters, std::string_view text) {
  for (char c : text) parameters.text[parameters.length++] = c;
}

constexpr void add_decimal(ColourParameters& parameters, int number) {
  if (number >= 10) add_decimal(parameters, number / 10);
  parameters.text[parameters.length++] = static_cast<char>('0' + number % 10);
}

constexpr ColourParameters colour_parameters(bool truecolor, int base, int cga) {
  const CgaColor& colour = kCgaColors[cga];
  ColourParameters parameters{};
  if (truecolor) {
    add_decimal(parameters, base + 8);  // 38 or 48, then 2 ; red ; green ; blue
    add_text(parameters, ";2;");
    add_decimal(parameters, colour.rgb.red);
    add_text(parameters, ";");
    add_decimal(parameters, colour.rgb.green);
    add_text(parameters, ";");
    add_decimal(parameters, colour.rgb.blue);
  } else {
    add_decimal(parameters, base + colour.ansi + (cga >= 8 ? 60 : 0));  // 90-97 for the bright ones
  }
  return parameters;
}

// [24-bit][background][cga]
constexpr auto kColourParameters = [] {
  std::array<std::array<std::array<ColourParameters, 16>, 2>, 2> table{};
  for (int truecolor = 0; truecolor < 2; ++truecolor) {
    for (int background = 0; background < 2; ++background) {
      for (int cga = 0; cga < 16; ++cga) {
        table[truecolor][background][cga] = colour_parameters(truecolor == 1, background == 1 ? 40 : 30, cga);
      }
    }
  }
  return table;
}();

constexpr std::string_view parameters_text(const ColourParameters& parameters) {
  return {parameters.text, parameters.length};
}
static_assert(parameters_text(kColourParameters[1][0][4]) == "38;2;170;0;0", "red, 24-bit foreground");
static_assert(parameters_text(kColourParameters[1][1][15]) == "48;2;255;255;255", "white, 24-bit background");
static_assert(parameters_text(kColourParameters[0][0][14]) == "93", "yellow, bright foreground");
static_assert(parameters_text(kColourParameters[0][1][1]) == "44", "blue, background");

void append_colour(bool background, int cga) {
  const ColourParameters& parameters = kColourParameters[state.truecolor][background][cga];
  state.out += parameters_text(parameters);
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
    state.out += separator;
    state.out += code;
    separator = ";";
  };
  state.out += "\x1b[";  // SGR: CSI parts m
  if (!known) part("0");
  if (blink && !blinked) {
    part("5");
    if (state.blink_underlined) part("4");
  } else if (!blink && blinked) {
    part("25");
    if (state.blink_underlined) part("24");
  }
  if (!known || (old & kForegroundBits) != (attribute & kForegroundBits)) {
    part("");
    append_colour(false, attribute & kForegroundBits);
  }
  if (!known || (old & kBackgroundBits) != (attribute & kBackgroundBits)) {
    part("");
    append_colour(true, (attribute & kBackgroundBits) >> 4);
  }
  state.out += 'm';
  state.attribute = attribute;
}

void use_attribute(Attribute attribute) {
  if (state.attribute != attribute) send_attribute(attribute);
}

// The most bytes a character takes: code page 437 lies in the Basic
// Multilingual Plane, three bytes of UTF-8 at the most.
constexpr std::size_t kCharacterBytesMax = 3;

// The code page 437 character as UTF-8 (one, two or three bytes) at `at`;
// where the writing stopped.
char* put_unicode(char* at, std::uint8_t code) {
  char32_t unicode = kCp437ToUnicode[code];
  if (unicode < 0x80) {
    *at++ = static_cast<char>(unicode);
  } else if (unicode < 0x800) {
    *at++ = static_cast<char>(0xC0 | (unicode >> 6));
    *at++ = static_cast<char>(0x80 | (unicode & 0x3F));
  } else {
    *at++ = static_cast<char>(0xE0 | (unicode >> 12));
    *at++ = static_cast<char>(0x80 | ((unicode >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (unicode & 0x3F));
  }
  return at;
}

constexpr bool ascii_is_itself() {
  for (int code = 0x20; code < 0x7F; ++code) {
    if (kCp437ToUnicode[code] != code) return false;
  }
  return true;
}
static_assert(ascii_is_itself(), "put_character sends codes 32-126 as they are");

// Codes 32 to 126 are ASCII in code page 437 too.
char* put_character(char* at, std::uint8_t code) {
  if (code >= 0x20 && code < 0x7F) {
    *at = static_cast<char>(code);
    return at + 1;
  }
  return put_unicode(at, code);
}

void append_scroll_region() {
  state.out += "\x1b[1;";  // DECSTBM: CSI 1 ; last text line r
  append_number(state.lines - 1);
  state.out += 'r';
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
  state.out += kWrapOff;
  state.wrap_off = true;
}

// A blank shows no blink; underlined, it would draw a line across the gaps
// between the chart's labels and along every line blanked in a blinking colour.
Attribute for_blanks(Attribute attribute) {
  return state.blink_underlined ? static_cast<Attribute>(attribute & ~kBlinkBit) : attribute;
}

// Plain text: cells plain_sent+1..last of the line being written go out.
void send_plain_cells(int last) {
  if (last <= state.plain_sent) return;
  const ScreenCell* cells = screen().cells[state.plain_line - 1];
  char* at = state.out.room(kCharacterBytesMax * static_cast<std::size_t>(last - state.plain_sent));
  for (int column = state.plain_sent + 1; column <= last; ++column) at = put_character(at, cells[column - 1].code);
  state.out.close_at(at);
  state.plain_sent = last;
}

// Plain text: the line the model just finished, as its cells hold it, and a
// line feed. Blanks after the cursor are left out: they are an erased answer's
// tail, not text; blanks before it were written.
void end_plain_line(int line, int cursor_column) {
  if (state.skip_line_end) {
    state.skip_line_end = false;
  } else {
    if (line == state.plain_line && state.plain_extent > 0) {
      const ScreenCell* cells = screen().cells[line - 1];
      int last = state.plain_extent;
      while (last > state.plain_sent && last >= cursor_column && cells[last - 1].code == ' ') --last;
      send_plain_cells(last);
    }
    state.out += '\n';
  }
  state.plain_line = 0;
  state.plain_extent = 0;
  state.plain_sent = 0;
}

// Parses "ESC [ row ; column R" at the start of `text`; the length it takes,
// or 0 when it is not such an answer.
std::size_t parse_position_answer(std::string_view text, int& row, int& column) {
  if (text.size() < 6 || text[0] != '\x1b' || text[1] != '[') return 0;
  std::size_t at = 2;
  auto read_number = [&](int& value) {
    std::size_t first = at;
    long number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past this are still taken, as part of the answer, but no longer
      // counted: no terminal has that many rows, so the value is clamped
      // anyway, and it cannot overflow.
      if (number < 100000) number = number * 10 + (text[at] - '0');
      ++at;
    }
    value = static_cast<int>(number);
    return at > first;
  };
  if (!read_number(row) || at >= text.size() || text[at] != ';') return 0;
  ++at;
  if (!read_number(column) || at >= text.size() || text[at] != 'R') return 0;
  return at + 1;
}

long ms_since_question() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - state.asked_at)
      .count();
}

// How many bytes can be read at once with no risk of reading past the
// answer's end, whatever comes: the shortest answer is ESC [ 1 ; 1 R, so
// nothing of it read yet leaves at least six bytes to come, and a candidate
// on its way to that form at least the rest of the form. A candidate off it
// is no answer the question asks for, and is read on a byte at a time.
int readable_up_to_answer_end(std::string_view candidate) {
  auto digits_from = [&](std::size_t& at) {
    const std::size_t first = at;
    while (at < candidate.size() && candidate[at] >= '0' && candidate[at] <= '9') ++at;
    return at > first;
  };
  if (candidate.empty()) return kShortestAnswer;
  std::size_t at = 1;  // past the ESC
  if (at == candidate.size()) return kShortestAnswer - 1;
  if (candidate[at++] != '[') return 1;
  if (at == candidate.size()) return kShortestAnswer - 2;
  if (!digits_from(at)) return 1;
  if (at == candidate.size()) return 3;  // ; digit R
  if (candidate[at++] != ';') return 1;
  if (at == candidate.size()) return 2;  // digit R
  return 1;                              // R, or another digit
}

// Reads the answer to the cursor question, no further than its last byte,
// until `until_ms` after the question: as many bytes at once as cannot reach
// past it. Keys typed before it (and among its pieces) are given back to the
// terminal's input.
bool await_answer(int& row, int& column, long until_ms) {
  std::string keys;
  std::string& candidate = state.answer_prefix;  // from the last ESC on: maybe the answer
  bool answered = false;
  bool found = false;
  // One byte of what came: false once it ended the answer.
  auto take = [&](char byte) {
    if (byte == '\x1b') {
      keys += candidate;
      candidate.clear();
    }
    if (candidate.empty() && byte != '\x1b') {
      keys += byte;
      return true;
    }
    candidate += byte;
    // ESC [, parameter bytes, R: the answer. Anything else from ESC on (an
    // arrow key typed meanwhile) is keys.
    const auto last = static_cast<unsigned char>(candidate.back());
    const bool parameter = last >= 0x30 && last <= 0x3F;
    const bool goes_on = candidate.size() == 1 || (candidate.size() == 2 && last == '[') ||
                         (candidate.size() > 2 && parameter && candidate.size() < kAnswerMax);
    if (goes_on) return true;
    const bool answer = candidate.size() > 2 && last == 'R';
    if (answer) {
      // One that no terminal would give (ESC [ ; R) counts as no answer.
      found = parse_position_answer(candidate, row, column) == candidate.size();
    } else {
      keys += candidate;
    }
    candidate.clear();
    return !answer;
  };
  while (!answered) {
    const long left = until_ms - ms_since_question();
    char bytes[kShortestAnswer];
    const int count = left > 0 ? read_answer_bytes(bytes, readable_up_to_answer_end(candidate), static_cast<int>(left))
                               : kTimedOut;
    // A break does not wait for the answer: it ends the program at once.
    if (count == kWoken && !screen().break_request && !state.breaking) continue;
    if (count < 0) break;
    for (int i = 0; i < count; ++i) {
      if (answered) {
        keys += bytes[i];  // never so: no read reaches past the answer
      } else {
        answered = !take(bytes[i]);
      }
    }
  }
  if (answered || ms_since_question() >= kLateAnswerMs) {
    state.answer_outstanding = false;
    keys += candidate;  // the start of an answer that never came whole: typed keys after all
    candidate.clear();
  }
  give_back_keys(keys);
  return found;
}

// Asks the terminal where its cursor stands. Not where the answer would land
// on another terminal's input, nor where it would be read only after keys
// typed ahead that could not be given back: the keys are worth more than the
// place. Keys typed before the answer are given back to the terminal's input.
bool ask_cursor_position(int& row, int& column) {
  if (!terminal_can_answer() || typed_keys_would_be_lost()) return false;
  terminal_write(kAskCursor);
  state.size_fresh = false;  // the answer may be a while coming
  state.asked_at = std::chrono::steady_clock::now();
  state.answer_outstanding = true;
  return await_answer(row, column, kAnswerTimeoutMs);
}

void display_resume();

// Sets the terminal up for the model, at the first drawing. The cursor is
// left showing: every key wait shows it anyway, and between two waits the
// drawing goes out in one write. Auto-wrap and the scroll region follow when
// they first matter.
void prepare() {
  if (state.prepared || !state.terminal) return;
  state.prepared = true;
  // The model's cursor is hidden from the start; the terminal's follows it,
  // so that a write held up by a terminal that stops reading shows no cursor
  // wandering through the text.
  if (state.cursor_visible) state.out += kCursorHidden;
  state.cursor_visible = false;
  set_restore_sequence(kEmergencyRestore);
  set_resume_handler(display_resume);
}

void mark_drawn(int line, int column) { drawn.at[line - 1][column - 1] = true; }

bool drawn_from(int line, int column) {
  for (; column <= kLineWidth; ++column) {
    if (drawn.at[line - 1][column - 1]) return true;
  }
  return false;
}

// After a resume, a line the program moves onto but never drew may still
// hold what the shell wrote while the program was stopped: in the model it
// is blank, so it is blanked on the display too before the program uses it.
void erase_shell_text(int line, int column, Attribute blank) {
  if (!state.resumed || drawn_from(line, column)) return;
  move_to(line, column);
  use_attribute(for_blanks(blank));
  state.out += column == 1 ? kEraseLine : kEraseLineRight;
  for (int at = column; at <= kLineWidth; ++at) mark_drawn(line, at);
}

// The text area scrolled: the marks move up with the cells, and the new last
// text line is the program's own (blanked in its attribute).
void scroll_marks(int text_lines) {
  for (int line = 1; line < text_lines; ++line) {
    for (int column = 1; column <= kLineWidth; ++column) drawn.at[line - 1][column - 1] = drawn.at[line][column - 1];
  }
  for (int column = 1; column <= kLineWidth; ++column) mark_drawn(text_lines, column);
}

// Draws again what the program drew, as after the shell had the terminal
// while the program was suspended. Cells it never drew (the lines that stood
// on the screen before it started) are left as they are: the model does not
// know them.
void display_resume() {
  const TextScreen& model = screen();
  state.resumed = true;
  follow_the_width();
  // The shell may have turned auto-wrap on and shown the cursor meanwhile.
  state.wrap_off = false;
  stop_wrapping();
  state.out += kCursorHidden;
  state.cursor_visible = false;
  append_scroll_region();
  state.attribute = -1;
  for (int line = 1; line <= model.lines; ++line) {
    for (int column = 1; column <= kLineWidth; ++column) {
      if (drawn.at[line - 1][column - 1]) display_put(line, column, &model.cells[line - 1][column - 1], 1);
    }
    // On a wider terminal a line the program had to its last column (it
    // cleared the screen, or the line scrolled in) is its own to the right
    // edge as well: what the shell left there goes.
    if (state.columns > kLineWidth && drawn.at[line - 1][kLineWidth - 1]) {
      move_to(line, kLineWidth + 1);
      use_attribute(for_blanks(model.cells[line - 1][kLineWidth - 1].attribute));
      state.out += kEraseLineRight;
    }
  }
  display_cursor(model.cursor_line, model.cursor_column, model.cursor_shown);
  display_flush();
}

}  // namespace

DisplayStart display_open() {
  if (state.injected_start) return *state.injected_start;
  // The first opening finds the state and the marks as the program started
  // with them: fresh ones would be built and copied at every start for
  // nothing, and all 16 KiB of marks paged in.
  static bool opened_before = false;
  if (opened_before) {
    state = DisplayState{};
    drawn = DrawnMarks{};
  }
  opened_before = true;
  const char* term = std::getenv("TERM");
  // A dumb terminal (an editor's shell buffer) shows control sequences as text.
  state.terminal = output_is_terminal() && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  if (!state.terminal) return DisplayStart{1, 1, kScreenLines, true};
  const TerminalSize size = terminal_size();
  // Fewer than 3 rows leave no text area worth the name beside the held last
  // line: such a size (0 included) is taken as unknown.
  state.lines = size.rows >= 3 ? (size.rows < kMaxLines ? size.rows : kMaxLines) : kScreenLines;
  state.columns = size.columns > 0 ? size.columns : kLineWidth;
  state.size_fresh = true;
  if (line_feed_returns()) state.next_line = "\n";
  state.truecolor = takes_24_bit_colour();
  state.blink_underlined = !draws_blink();
  state.cursor_visible = true;  // as the terminal shows it, until the model hides it
  // Room for a whole screen at once, rather than eight growths of the
  // gathered bytes, each a copy, while the first one is drawn.
  state.out.reserve(kReservedBytes);
  // Where the cursor stands is learned by display_locate, when it first matters.
  return DisplayStart{state.lines, 1, state.lines, true, false};
}

void display_locate(int& line, int& column) {
  line = column = 1;
  if (!state.terminal || screen().break_request) return;
  int row = 0, col = 0;
  const bool answered = ask_cursor_position(row, col);
  // A break ends the program before anything is shown: the terminal's
  // cursor is left where it stands, not moved to a place nobody will use.
  if (screen().break_request) return;
  if (!answered) {
    // Nobody answered: output goes on at the bottom, as a terminal's own output would.
    row = state.lines;
    col = 1;
  }
  line = row < 1 ? 1 : (row > state.lines ? state.lines : row);
  column = col < 1 ? 1 : (col > kLineWidth ? kLineWidth : col);
  prepare();
  move_to(line, column);
}

void display_settle_answer() {
  if (!state.answer_outstanding) return;
  int row = 0, column = 0;
  // At a break the program ends at once: an answer is waited for only as
  // long as a terminal takes to give one, not as long as a late one may take.
  await_answer(row, column, state.breaking ? kAnswerTimeoutMs : kLateAnswerMs);
}

void display_show_prompt() {
  if (!state.terminal && state.plain_line > 0 && state.plain_extent > state.plain_sent) {
    // The prompt is what the line holds before the first key: the keys that
    // follow may still be edited, so they go out only with the line's end.
    send_plain_cells(state.plain_extent);
  }
  display_flush();
}

void display_break() { state.breaking = true; }

void display_close(int line, int column, bool shown) {
  display_settle_answer();
  set_restore_sequence("");
  if (state.terminal && state.prepared) {
    // The shell's next prompt comes where the program ended: what the shell
    // wrote there while the program was stopped is not left to show through.
    erase_shell_text(line, visible_column(column), screen().attribute);
    for (int below = line + 1; below <= state.lines; ++below) erase_shell_text(below, 1, screen().attribute);
    state.out += kOwnColours;
    if (state.region_set) {
      state.out += kWholeScreenScrolls;
      state.line = state.column = 1;  // CSI r homes the cursor
    }
    if (state.wrap_off) state.out += kWrapOn;
    move_to(line, visible_column(column));
  }
  if (state.terminal) {
    // Where nothing was drawn the cursor is where it was, and only shown.
    if (shown && !state.cursor_visible) state.out += kCursorShown;
  } else if (line == state.plain_line && state.plain_extent > 0) {
    end_plain_line(line, column);  // plain text ends with a whole line
  }
  display_flush();
}

void display_put(int line, int column, const ScreenCell* cells, int count) {
  const int last = column + count - 1;
  if (!state.terminal) {
    if (line != state.plain_line) {
      state.plain_line = line;
      state.plain_extent = 0;
      state.plain_sent = 0;
    }
    if (last > state.plain_extent) state.plain_extent = last;
    return;
  }
  // Cells past the terminal's edge are never sent.
  const int shown = last <= state.columns ? count : state.columns - column + 1;
  if (shown <= 0) return;
  const int end = column + shown - 1;  // the last cell sent
  if (end >= state.columns) stop_wrapping();
  move_to(line, column);
  // A blank shows in an attribute of its own only where blink is underlined;
  // elsewhere, and so nearly always, every cell shows in its own.
  const bool blanks_differ = state.blink_underlined;
  auto shown_in = [blanks_differ](ScreenCell cell) {
    if (!blanks_differ) return cell.attribute;
    const bool blank = cell.code == ' ' || cell.code == 0 || cell.code == 255;
    return blank ? for_blanks(cell.attribute) : cell.attribute;
  };
  // The cells go out in stretches of one attribute: a run of text is one.
  for (int i = 0; i < shown;) {
    const Attribute attribute = shown_in(cells[i]);
    use_attribute(attribute);
    char* at = state.out.room(kCharacterBytesMax * static_cast<std::size_t>(shown - i));
    do {
      at = put_character(at, cells[i].code);
      ++i;
    } while (i < shown && shown_in(cells[i]) == attribute);
    state.out.close_at(at);
  }
  std::fill_n(&drawn.at[line - 1][column - 1], shown, true);
  // With auto-wrap off the terminal's cursor stays in its last column.
  state.column = end < kLineWidth && end < state.columns ? end + 1 : 0;
}

void display_new_line(int line, int text_lines, Attribute blank) {
  if (!state.terminal) {
    end_plain_line(line, screen().cursor_column);
    return;
  }
  if (line < text_lines) {
    if (state.line == line) {
      // In column 1 already, a line feed alone is the next line.
      state.out += state.column == 1 ? "\n" : state.next_line;
      state.line = line + 1;
      state.column = 1;
    }
    erase_shell_text(line + 1, 1, blank);
    return;
  }
  // The text area scrolls: a line feed at the bottom of the scrolling region,
  // then the new line is blanked in the model's attribute.
  hold_last_line();
  if (state.line != text_lines || state.column != 1) move_to(text_lines, 1);
  scroll_marks(text_lines);
  state.out += "\n";  // in column 1: a line feed alone
  use_attribute(for_blanks(blank));
  state.out += kEraseLine;
  state.line = text_lines;
  state.column = 1;
}

void display_clear(Attribute blank) {
  if (!state.terminal) {
    // A line not yet ended keeps its text: the blanked cells would lose it.
    if (state.plain_extent > 0) end_plain_line(state.plain_line, kLineWidth + 1);
    return;
  }
  prepare();
  follow_the_width();
  // A program that clears the screen takes all of it, last line included.
  stop_wrapping();
  hold_last_line();
  // Only the terminal's lines can be drawn again; the marks below them stay
  // untouched, 14 KiB of them never paged in.
  for (int line = 1; line <= state.lines; ++line) std::fill(std::begin(drawn.at[line - 1]), std::end(drawn.at[line - 1]), true);
  use_attribute(for_blanks(blank));
  state.out += kEraseScreen;
  state.line = state.column = 1;
}

void display_cursor(int line, int column, bool shown) {
  if (!state.terminal) return;
  if (shown) {
    move_to(line, visible_column(column));
    if (!state.cursor_visible) state.out += kCursorShown;
  } else if (state.cursor_visible) {
    state.out += kCursorHidden;
  }
  state.cursor_visible = shown;
}

void display_operation_done() {
  if (state.out.size() >= kFlushAtBytes) display_flush();
}

WriteResult display_flush() {
  state.size_fresh = false;
  if (state.out.empty()) return state.lost;
  // After a failure nothing more gets through; a write broken off by a break
  // still tries, without waiting (terminal_write no longer waits then).
  const bool hopeless = state.lost.end == WriteEnd::failed || state.lost.end == WriteEnd::reader_gone;
  if (!hopeless) {
    WriteResult result = terminal_write(state.out.view(), state.stream);
    if (result.end != WriteEnd::written && state.lost.end == WriteEnd::written) state.lost = result;
  }
  state.out.clear();
  return state.lost;
}

void display_report_begins() {
  if (state.terminal || output_is_terminal()) return;
  // The output's last line is finished on standard output; the report's own
  // line end would only add an empty line there.
  if (state.plain_extent > 0) end_plain_line(state.plain_line, kLineWidth + 1);
  state.skip_line_end = true;
  display_flush();
  state.stream = Stream::errors;
  state.lost = WriteResult{};
}

void detach_for_tests(DisplayStart start, bool keyboard_terminal) {
  terminal_detach(keyboard_terminal);
  state = DisplayState{};
  state.injected_start = start;
}

}  // namespace termio::internal
