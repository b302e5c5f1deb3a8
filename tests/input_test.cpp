// Keyboard line input on the screen model: keys go in through the typeahead
// queue of a detached terminal; the typed line, the value, the cells and the
// cursor are checked. When the queue runs out the keyboard is at its end.
#include "termio/input.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "termio/internal/display.hpp"
#include "termio/internal/keyboard.hpp"
#include "termio/screen.hpp"

namespace termio {
namespace {

std::string repeat(int count, char c) { return std::string(static_cast<std::size_t>(count), c); }

// The screen blank, then the cursor at (line, column) in attribute 7.
void start_at(int line, int column, bool keyboard_terminal = true) {
  internal::detach_for_tests({1, 1, kScreenLines, true}, keyboard_terminal);
  start_screen();
  clear_screen();
  internal::detach_for_tests({line, column, kScreenLines, true}, keyboard_terminal);
  start_screen();
}

// The characters of a screen line, trailing blanks left out.
std::string line_text(int line) {
  std::string text;
  for (const ScreenCell& cell : std::span(screen().text.cells(line), kLineWidth)) text += static_cast<char>(cell.code);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

std::string typed() { return std::string(input_line_state().text, input_line_state().length); }

// Only the lines given are expected to hold anything.
void expect_screen(const std::vector<std::string>& lines) {
  for (int line = 1; line <= kScreenLines; ++line) {
    const std::size_t index = static_cast<std::size_t>(line - 1);
    EXPECT_EQ(line_text(line), index < lines.size() ? lines[index] : "") << "line " << line;
  }
}

void expect_cursor(int line, int column) {
  EXPECT_EQ(screen().cursor_line, line);
  EXPECT_EQ(screen().cursor_column, column);
}

struct EditCase {
  const char* name;
  std::string keys;                 // ends in Enter
  Number value;                     // of the first numeric field
  std::string typed;                // the line as stored
  std::vector<std::string> screen;  // from line 1 on; the prompt "? " starts at column 1
  int cursor_line, cursor_column;   // after Enter, with no line end
};

// "\033" is ESC; octal escapes stop after three digits, so a digit may follow.
const std::vector<EditCase> kEditCases = {
    // clang-format off
    {"enter on an empty line", "\r", 0, "", {"?"}, 1, 3},
    {"number followed by letters", "14abc\r", 14, "14abc", {"? 14abc"}, 1, 8},
    {"letters only give 0", "abc\r", 0, "abc", {"? abc"}, 1, 6},
    {"leading blanks are skipped", "   7\r", 7, "   7", {"?    7"}, 1, 7},
    {"negative number", "-2\r", -2, "-2", {"? -2"}, 1, 5},
    {"blank ends the field", "1 2\r", 1, "1 2", {"? 1 2"}, 1, 6},
    {"radix form", "&H1F\r", 31, "&H1F", {"? &H1F"}, 1, 7},
    {"backspace right after the prompt leaves it", "\x7f\b\r", 0, "", {"?"}, 1, 3},
    {"esc right after the prompt leaves it", "\033\r", 0, "", {"?"}, 1, 3},
    {"more deletions than characters stop at the prompt", "1\b\b\x7f" "2\r", 2, "2", {"? 2"}, 1, 4},
    {"esc erases the whole line", "12\0335\r", 5, "5", {"? 5"}, 1, 4},
    {"esc esc then a digit", "12\033\0335\r", 5, "5", {"? 5"}, 1, 4},
    {"left arrow erases, normal cursor mode", "12\033[D3\r", 13, "13", {"? 13"}, 1, 5},
    {"left arrow erases, application cursor mode", "12\033OD3\r", 13, "13", {"? 13"}, 1, 5},
    {"backspace sent as DEL", "12\x7f" "3\r", 13, "13", {"? 13"}, 1, 5},
    {"backspace sent as ctrl-h", "12\b3\r", 13, "13", {"? 13"}, 1, 5},
    {"ignored keys change neither line nor screen",
     "1\t\x03\033[3~\033[H\033[C\033[A\033OP\033[15~\xc3\xa9\n\x01\x1a\x1c\xe9" "2\r", 12, "12", {"? 12"}, 1, 5},
    {"ignored keys on an empty line", "\t\033[C\n\r", 0, "", {"?"}, 1, 3},
    {"late position report leaks nothing", "1\033[5;1R2\r", 12, "12", {"? 12"}, 1, 5},
    {"pasted text between paste markers", "\033[200~14\033[201~\r", 14, "14", {"? 14"}, 1, 5},
    {"character into column 80 takes the cursor to the next line", repeat(78, 'x') + "\r", 0, repeat(78, 'x'),
     {"? " + repeat(78, 'x')}, 2, 1},
    {"line continues on the next screen line", repeat(80, 'x') + "\r", 0, repeat(80, 'x'),
     {"? " + repeat(78, 'x'), "xx"}, 2, 3},
    {"backspace at column 1 erases column 80 of the line above", repeat(78, 'x') + "\b\r", 0, repeat(77, 'x'),
     {"? " + repeat(77, 'x')}, 1, 80},
    {"left arrow back over the wrap", repeat(79, 'x') + "\033[D\033[D\r", 0, repeat(77, 'x'),
     {"? " + repeat(77, 'x')}, 1, 80},
    {"esc erases a wrapped line", repeat(100, 'x') + "\0335\r", 5, "5", {"? 5"}, 1, 4},
    {"full line keeps the first 255 characters", repeat(255, 'a') + repeat(45, '9') + "\r", 0, repeat(255, 'a'),
     {"? " + repeat(78, 'a'), repeat(80, 'a'), repeat(80, 'a'), repeat(17, 'a')}, 4, 18},
    {"a deletion makes room on a full line", repeat(256, 'a') + "\b7\r", 0, repeat(254, 'a') + "7",
     {"? " + repeat(78, 'a'), repeat(80, 'a'), repeat(80, 'a'), repeat(16, 'a') + "7"}, 4, 18},
    // clang-format on
};

TEST(InputLine, EditsTheLine) {
  for (const EditCase& c : kEditCases) {
    SCOPED_TRACE(c.name);
    start_at(1, 1);
    internal::typeahead_push(c.keys);
    input_line("", true, false);
    EXPECT_EQ(typed(), c.typed);
    expect_screen(c.screen);
    expect_cursor(c.cursor_line, c.cursor_column);
    EXPECT_EQ(next_input_number(), c.value);
  }
}

// The erase step writes its blank into column 80 of line 23 after the wrap
// from line 24 scrolled: that blank moves the cursor down without scrolling
// again, and the move left brings it back.
TEST(InputLine, BackspaceOverAWrapThatScrolled) {
  start_at(24, 1);
  internal::typeahead_push(repeat(79, 'x') + "\b\b\r");
  input_line("", true, false);
  EXPECT_EQ(line_text(23), "? " + repeat(77, 'x'));
  EXPECT_EQ(line_text(24), "");
  expect_cursor(23, 80);
}

// The echo, the prompt and the erased cells take the attribute in force.
TEST(InputLine, EchoesInTheCurrentAttribute) {
  start_at(1, 1);
  set_color(12);
  internal::typeahead_push("12\b\r");
  input_line("A", true, false);
  const ScreenCell* cells = screen().text.cells(1);
  for (int column = 1; column <= 5; ++column) EXPECT_EQ(cells[column - 1].attribute, 12) << "column " << column;
  EXPECT_EQ(cells[5].attribute, kStartAttribute);
  EXPECT_EQ(line_text(1), "A? 1");
}

struct StatementCase {
  const char* name;
  std::string prompt;
  bool question_mark, line_end;
  int start_column;
  std::vector<std::string> screen;
  int cursor_line, cursor_column;
};

const std::vector<StatementCase> kStatementCases = {
    {"prompt then question mark then the typed text", "Color", true, false, 1, {"Color? 5"}, 1, 9},
    {"no question mark", "", false, false, 1, {"5"}, 1, 2},
    {"line end moves to the next line", "", true, true, 1, {"? 5"}, 2, 1},
    // The prompt goes through the character writer: no fit test moves it to a new line.
    {"prompt is not moved to a new line", "abcdefghij", true, false, 75, {repeat(74, ' ') + "abcdef"}, 2, 8},
};

TEST(InputLine, WritesPromptAndEndsLine) {
  for (const StatementCase& c : kStatementCases) {
    SCOPED_TRACE(c.name);
    start_at(1, c.start_column);
    internal::typeahead_push("5\r");
    EXPECT_EQ(input_number(c.prompt, c.question_mark, c.line_end), 5);
    for (std::size_t i = 0; i < c.screen.size(); ++i) EXPECT_EQ(line_text(static_cast<int>(i) + 1), c.screen[i]);
    expect_cursor(c.cursor_line, c.cursor_column);
  }
  EXPECT_EQ(line_text(2), "ghij? 5");
}

TEST(InputLine, ShowsTheCursorOnlyWhileTyping) {
  start_at(1, 1);
  internal::typeahead_push("5\r");
  input_line("");
  EXPECT_FALSE(screen().cursor_shown);

  // Already shown: left shown.
  start_at(1, 1);
  show_cursor();
  internal::typeahead_push("5\r");
  input_line("");
  EXPECT_TRUE(screen().cursor_shown);

  start_at(1, 1);
  internal::typeahead_push("5");
  EXPECT_THROW(input_line(""), ProgramEnd);
  EXPECT_TRUE(screen().cursor_shown) << "shown while the line is typed";
}

struct FieldCase {
  const char* name;
  std::string line;
  std::vector<Number> values;  // of successive next_input_number calls
  std::size_t field;           // where the field cursor stands after them
};

const std::vector<FieldCase> kFieldCases = {
    {"comma separates fields, then 0 once used up", "3,9", {3, 9, 0, 0}, 3},
    {"blanks around the comma", " 3 , 9 ", {3, 9, 0}, 7},
    {"blank separates fields", "1 2", {1, 2, 0}, 3},
    {"text after a number stays unread", "14abc", {14, 0, 0}, 2},
    {"empty field before a comma is 0", ",5", {0, 5, 0}, 2},
    {"empty line", "", {0, 0}, 0},
};

TEST(InputLine, TakesNumericFieldsInOrder) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    start_at(1, 1);
    internal::typeahead_push(c.line + "\r");
    input_line("");
    EXPECT_EQ(input_line_state().field, 0u);
    EXPECT_EQ(input_line_state().remaining, c.line.size());
    for (Number value : c.values) EXPECT_EQ(next_input_number(), value);
    EXPECT_EQ(input_line_state().field, c.field);
    EXPECT_EQ(input_line_state().field + input_line_state().remaining, c.line.size());
  }
}

TEST(InputLine, NewStatementEmptiesTheLine) {
  start_at(1, 1);
  internal::typeahead_push("3,9\r\r");
  input_line("");
  input_line("");
  EXPECT_EQ(typed(), "");
  EXPECT_EQ(next_input_number(), 0);
}

// Keys from a pipe or a file: a line ends at LF as well ("echo 14 | colorset"),
// one byte at a time, so the next line's keys stay for the next statement.
TEST(InputLine, LineFeedEndsALineFromAPipe) {
  start_at(1, 1, false);
  internal::typeahead_push("14\n3\r7\n");
  EXPECT_EQ(input_number(""), 14);
  EXPECT_EQ(input_number(""), 3);
  EXPECT_EQ(input_number(""), 7);
  EXPECT_THROW(input_number(""), ProgramEnd);
}

// A file written with CR LF line ends gives one line per line, not an empty
// line after each; an LF that ends an empty line still ends it.
TEST(InputLine, CrLfFromAPipeIsOneLineEnd) {
  start_at(1, 1, false);
  internal::typeahead_push("0\r\n14\r\n\n5\n");
  EXPECT_EQ(input_number(""), 0);
  EXPECT_EQ(input_number(""), 14);
  EXPECT_EQ(typed(), "14");
  input_line("");
  EXPECT_EQ(typed(), "");
  EXPECT_EQ(input_number(""), 5);
}

TEST(InputLine, BreakRequestEndsBeforeTheNextKey) {
  start_at(1, 1);
  internal::typeahead_push("12\r");
  request_break();
  EXPECT_THROW(input_line(""), ProgramEnd);
  EXPECT_EQ(typed(), "") << "no key taken";
  EXPECT_EQ(line_text(1), "?");
  EXPECT_EQ(screen().break_request, 0) << "request cleared";
  EXPECT_EQ(internal::read_key_byte(0), internal::kEndOfInput) << "keys typed ahead discarded";
}

// A keyboard at its end must end the program, never leave it waiting or
// looping, also inside an escape sequence or a character.
TEST(InputLine, EndOfKeyboardInputEndsTheProgram) {
  for (const char* keys : {"", "12", "12\033", "12\033[1;", "\xe2\x82"}) {
    SCOPED_TRACE(testing::PrintToString(keys));
    start_at(1, 1);
    internal::typeahead_push(keys);
    EXPECT_THROW(input_line(""), ProgramEnd);
  }
}

}  // namespace
}  // namespace termio
