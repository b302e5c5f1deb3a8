// The text screen model, without a terminal.

#include "termio/screen.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>

#include "termio/internal/display.hpp"
#include "termio/internal/keyboard.hpp"

namespace {

using termio::screen;

void start_at(int line, int column) {
  termio::internal::detach_for_tests({line, column, termio::kScreenLines, true});
  // The model keeps what the display showed; each case starts from blanks.
  termio::start_screen();
  termio::clear_screen();
  termio::start_screen();
}

std::string line_text(int line) {
  std::string text;
  for (const termio::ScreenCell& cell : std::span(screen().text.cells(line), termio::kLineWidth))
    text += static_cast<char>(cell.code);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct FitCase {
  const char* name;
  int column;  // where the text starts
  int length;
  int first_line;   // where its first byte lands, from line 10
  int cursor_line;  // the cursor afterwards
  int cursor_column;
};

// Each row is a fault of the fit test or of the wrap at column 80.
constexpr FitCase kFitCases[] = {
    {"ShortTextStaysOnItsLine", 1, 75, 10, 10, 76},
    {"FullLineTakesCursorToNextLine", 1, 80, 10, 11, 1},
    {"LongTextAtColumnOneStartsOnNextLine", 1, 81, 11, 12, 2},
    {"ExactFitAtColumn71", 71, 10, 10, 11, 1},
    {"OneTooManyAtColumn71MovesFirst", 71, 11, 11, 11, 12},
};

TEST(PrintTextFit, Table) {
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(c.name);
    start_at(10, c.column);
    termio::print_text(std::string(static_cast<std::size_t>(c.length), 'x'));
    EXPECT_EQ(screen().text.cells(c.first_line)[c.first_line == 10 ? c.column - 1 : 0].code, 'x');
    EXPECT_EQ(screen().cursor_line, c.cursor_line);
    EXPECT_EQ(screen().cursor_column, c.cursor_column);
  }
}

TEST(PrintTextFit, LongTextLeavesItsStartingLineEmpty) {
  start_at(10, 1);
  termio::print_text(std::string(81, 'x'));
  EXPECT_EQ(line_text(10), "");
  EXPECT_EQ(line_text(11), std::string(80, 'x'));
  EXPECT_EQ(line_text(12), "x");
}

TEST(PrintTextFit, FullLineThenLineEndLeavesAnEmptyLine) {
  start_at(3, 1);
  termio::print_text(std::string(80, 'x'));
  termio::print_line_end();
  EXPECT_EQ(line_text(4), "");
  EXPECT_EQ(screen().cursor_line, 5);
}

TEST(PrintTextFit, ChartRowFitsOnOneLine) {
  start_at(13, 1);
  for (int length : {7, 18, 19, 19}) termio::print_text(std::string(static_cast<std::size_t>(length), 'c'));
  EXPECT_EQ(screen().cursor_line, 13);
  EXPECT_EQ(screen().cursor_column, 64);
}

TEST(CharacterWriter, CursorLeftWrapsToColumn80OfLineAbove) {
  start_at(5, 1);
  termio::put_char(termio::kCodeCursorLeft);
  EXPECT_EQ(screen().cursor_line, 4);
  EXPECT_EQ(screen().cursor_column, 80);
}

TEST(CharacterWriter, CursorLeftAtHomeDoesNothing) {
  start_at(1, 1);
  termio::put_char(termio::kCodeCursorLeft);
  EXPECT_EQ(screen().cursor_line, 1);
  EXPECT_EQ(screen().cursor_column, 1);
}

TEST(CharacterWriter, LineFeedAndReturnBothStartANewLine) {
  start_at(2, 5);
  termio::put_text("a\nb\rc");
  EXPECT_EQ(screen().text.cells(2)[4].code, 'a');
  EXPECT_EQ(screen().text.cells(3)[0].code, 'b');
  EXPECT_EQ(screen().text.cells(4)[0].code, 'c');
}

TEST(CharacterWriter, PutTextHasNoFitTest) {
  start_at(1, 75);
  termio::put_text("0123456789");
  EXPECT_EQ(screen().text.cells(1)[74].code, '0');
  EXPECT_EQ(screen().text.cells(2)[0].code, '6');
}

void fill_lines() {
  for (int line = 1; line <= 25; ++line) {
    termio::ScreenCell& first = const_cast<termio::ScreenCell&>(screen().text.cells(line)[0]);
    first.code = static_cast<std::uint8_t>('A' + line - 1);
  }
}

TEST(Scrolling, LineEndOnLine24ScrollsAndHoldsLine25) {
  start_at(24, 1);
  fill_lines();
  termio::set_color(12);
  termio::print_line_end();
  EXPECT_EQ(screen().text.cells(1)[0].code, 'B');   // line 1's content is gone
  EXPECT_EQ(screen().text.cells(23)[0].code, 'X');  // line 23 got line 24's
  EXPECT_EQ(screen().text.cells(24)[0].code, ' ');
  EXPECT_EQ(screen().text.cells(24)[79].attribute, 12);  // blanked in the current attribute
  EXPECT_EQ(screen().text.cells(25)[0].code, 'Y');       // line 25 never moves
  EXPECT_EQ(screen().cursor_line, 24);
  EXPECT_EQ(screen().cursor_column, 1);
}

TEST(Scrolling, StartOnLine25KeepsThatLineForTheWholeRun) {
  start_at(25, 1);
  termio::print_text("prompt");
  termio::print_line_end();
  EXPECT_EQ(screen().cursor_line, 24);
  termio::print_text("next");
  for (int i = 0; i < 30; ++i) termio::print_line_end();
  EXPECT_EQ(line_text(25), "prompt");
}

TEST(Scrolling, WrapOnLine24Scrolls) {
  start_at(24, 1);
  termio::print_text(std::string(80, 'z'));
  EXPECT_EQ(line_text(23), std::string(80, 'z'));
  EXPECT_EQ(screen().cursor_line, 24);
}

struct ColorStep {
  std::optional<std::int16_t> foreground, background;
};

struct ColorCase {
  const char* name;
  ColorStep steps[3];
  int attribute;  // after the steps
  int error;      // the error the last step raises, 0 for none
};

constexpr ColorCase kColorCases[] = {
    {"ForegroundKeepsBackground", {{{}, 1}, {14, {}}, {}}, 0x1E, 0},
    {"LaterForegroundOnSameBackground", {{{}, 1}, {14, {}}, {3, {}}}, 0x13, 0},
    {"SixteenIsBlinkingBlack", {{16, {}}, {}, {}}, 0x80, 0},
    {"ThirtyOneIsBlinkingWhite", {{31, 0}, {}, {}}, 143, 0},
    {"BlinkClearedByPlainForeground", {{31, {}}, {7, {}}, {}}, 0x07, 0},
    {"BrightBackgroundFoldsToDark", {{{}, 9}, {}, {}}, 0x17, 0},
    {"ForegroundAbove31IsError5", {{12, {}}, {32, {}}, {}}, 12, 5},
    {"NegativeForegroundIsError5", {{12, {}}, {-1, {}}, {}}, 12, 5},
    {"BackgroundAbove15IsError5", {{12, {}}, {{}, 16}, {}}, 12, 5},
    {"GoodForegroundStaysWhenBackgroundFails", {{14, 16}, {}, {}}, 14, 5},
};

TEST(SetColor, Table) {
  for (const ColorCase& c : kColorCases) {
    SCOPED_TRACE(c.name);
    start_at(1, 1);
    int error = 0;
    for (const ColorStep& step : c.steps) {
      if (!step.foreground && !step.background) continue;
      try {
        termio::set_color(step.foreground, step.background);
      } catch (const termio::ProgramError& e) {
        error = e.number;
      }
    }
    EXPECT_EQ(screen().attribute, c.attribute);
    EXPECT_EQ(error, c.error);
  }
}

TEST(SetColor, BorderOutOfRangeIsError5) {
  start_at(1, 1);
  EXPECT_THROW(termio::set_color({}, {}, 16), termio::ProgramError);
  termio::set_color({}, {}, 15);
  EXPECT_EQ(screen().border, 15);
  EXPECT_EQ(screen().attribute, 7);
}

TEST(ClearScreen, BlanksAllLinesInCurrentAttribute) {
  start_at(12, 40);
  fill_lines();
  termio::set_color(12);
  termio::clear_screen();
  for (int line = 1; line <= 25; ++line) {
    for (const termio::ScreenCell& cell : std::span(screen().text.cells(line), termio::kLineWidth)) {
      ASSERT_EQ(cell.code, ' ');
      ASSERT_EQ(cell.attribute, 12);
    }
  }
  EXPECT_EQ(screen().cursor_line, 1);
  EXPECT_EQ(screen().cursor_column, 1);
  EXPECT_EQ(screen().attribute, 12);
}

TEST(StartScreen, AttributeSevenCursorHiddenScreenKept) {
  start_at(7, 33);
  termio::set_color(12);
  termio::put_text("kept");
  termio::internal::detach_for_tests({9, 2, termio::kScreenLines, true});
  termio::start_screen();
  EXPECT_EQ(screen().attribute, 7);
  EXPECT_FALSE(screen().cursor_shown);
  EXPECT_EQ(screen().cursor_line, 9);
  EXPECT_EQ(screen().cursor_column, 2);
  EXPECT_EQ(screen().text.cells(7)[32].code, 'k');
}

TEST(BreakRequest, PrintTextEndsQuietlyAndDropsTheText) {
  start_at(3, 1);
  termio::internal::typeahead_push("14\r");
  termio::request_break();
  EXPECT_THROW(termio::print_text("never"), termio::ProgramEnd);
  EXPECT_EQ(line_text(3), "");
  EXPECT_EQ(screen().break_request, 0);
  EXPECT_EQ(termio::internal::read_key_byte(0), termio::internal::kEndOfInput);  // typeahead discarded
}

TEST(BreakRequest, LineEndDoesNotLookAtIt) {
  start_at(3, 1);
  termio::request_break();
  termio::print_line_end();
  EXPECT_EQ(screen().cursor_line, 4);
  EXPECT_EQ(screen().break_request, 1);
}

}  // namespace
