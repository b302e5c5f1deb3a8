// colorset end to end: the real program on an 80x25 pseudo-terminal, read
// back cell by cell through the terminal emulator, with its colour file in a
// scratch directory.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.hpp"

namespace termio_test {
namespace {

// A redraw after a rejected answer: the question written once more after
// `mark` in the output, and on the screen with nothing typed after it.
testing::AssertionResult wait_for_redraw(VtSession& s, std::size_t mark) {
  return s.wait_for(
      [&] { return s.raw_output().find("What color do you want", mark) != std::string::npos && shows_question(s); },
      kDefaultWait, "the whole screen drawn again");
}

// ---------------------------------------------------------------- the first screen

// One screen line as expected: its text, and the colour of every character
// that is not a blank (the colour of a blank cannot be seen).
struct Line {
  int row;
  std::string text;     // UTF-8
  std::vector<int> fg;  // per column, 0..31; 16..31 blink; empty: `color` throughout
  int color = -1;
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The characters of a UTF-8 string, one per cell.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

std::vector<Line> first_screen() {
  const std::string pad(19, ' ');
  std::vector<Line> lines = {
      {2, pad + "╔" + repeat("═", 39) + "╗ ", {}, 10},
      {3, pad + "║" + std::string(9, ' ') + "Vornek Talbin Journal" + std::string(9, ' ') + "║ ", {}, 10},
      {4, pad + "║" + std::string(13, ' ') + "Version 1.21" + std::string(14, ' ') + "║ ", {}, 10},
      {5, pad + "║" + std::string(7, ' ') + repeat("─", 23) + std::string(9, ' ') + "║ ", {}, 10},
      {6, pad + "║" + std::string(11, ' ') + "COLOR SET-UP MENU" + std::string(11, ' ') + "║ ", {}, 10},
      {7, pad + "╚" + repeat("═", 39) + "╝ ", {}, 10},
      {10, "    Choose what color you want the entries to be by typing in the number of", {}, 12},
      {11, "the color you want.  The colors are listed below.", {}, 12},
      {kQuestionRow, kQuestion, {}, 12},
  };
  // The chart: four pieces a row, starting in columns 1, 8, 26 and 45; the
  // piece in row r, column k is colour r + 8k.
  const char* chart[8] = {
      "Color 1          Color  9          Color  17          Color  25",
      "Color 2          Color 10          Color  18          Color  26",
      "Color 3          Color 11          Color  19          Color  27",
      "Color 4          Color 12          Color  20          Color  28",
      "Color 5          Color 13          Color  21          Color  29",
      "Color 6          Color 14          Color  22          Color  30",
      "Color 7          Color 15          Color  23          Color  31",
      "Color 8          Color 16          Color  24",
  };
  const int starts[] = {1, 8, 26, 45, 81};
  for (int r = 0; r < 8; ++r) {
    Line line{13 + r, chart[r], std::vector<int>(80, -1)};
    for (int k = 0; k < 4; ++k)
      for (int col = starts[k]; col < starts[k + 1]; ++col) line.fg[col - 1] = r + 1 + 8 * k;
    lines.push_back(line);
  }
  return lines;
}

std::string describe(const CellColor& color) {
  std::string how = color.index >= 0 ? " as ANSI index " + std::to_string(color.index)
                                     : " as RGB " + testing::PrintToString(color.rgb);
  return "CGA " + std::to_string(cga_color_of(color)) + how;
}

struct Encoding {
  const char* name;
  bool truecolor;
  friend void PrintTo(const Encoding& row, std::ostream* os) { *os << row.name; }
};

class ColorsetFirstScreen : public testing::TestWithParam<Encoding> {};

// Every cell of the first screen: its character, and for a character that is
// not a blank its colour in the encoding the terminal was given, and blink;
// every cell of the screen on black.
TEST_P(ColorsetFirstScreen, EveryCellAsDrawn) {
  TempDir dir;
  VtSession s(colorset_in(dir, GetParam().truecolor));
  ASSERT_TRUE(wait_for_question(s));

  std::vector<std::string> expected_rows(26);
  std::vector<std::vector<int>> expected_fg(26, std::vector<int>(80, -1));
  for (const Line& line : first_screen()) {
    expected_rows[line.row] = line.text;
    for (int col = 1; col <= 80; ++col)
      expected_fg[line.row][col - 1] = line.fg.empty() ? line.color : line.fg[col - 1];
  }

  for (int row = 1; row <= 25; ++row) {
    std::vector<std::string> chars = characters(expected_rows[row]);
    std::ostringstream faults;
    int count = 0;
    auto fault = [&](int col, const std::string& what) {
      if (++count <= 8) faults << "\n  column " << col << ": " << what;
    };
    for (int col = 1; col <= 80; ++col) {
      Cell cell = s.cell(row, col);
      std::string want = col <= static_cast<int>(chars.size()) ? chars[col - 1] : " ";
      if (cell.text != want) fault(col, "\"" + cell.text + "\" instead of \"" + want + "\"");
      if (cell.width != 1) fault(col, "width " + std::to_string(cell.width));
      if (cga_color_of(cell.bg) != 0) fault(col, "background is not black: " + testing::PrintToString(cell));
      if (want == " ") continue;
      int color = expected_fg[row][col - 1];
      int base = color % 16;
      bool blink = color >= 16;
      bool encoded = GetParam().truecolor ? cell.fg.index == -1 && cell.fg.rgb == cga_rgb(base)
                                          : cell.fg.index == cga_to_ansi(base);
      if (cga_color_of(cell.fg) != base || !encoded)
        fault(col, describe(cell.fg) + " instead of CGA " + std::to_string(base) +
                       (GetParam().truecolor ? " as its RGB" : " as ANSI index " + std::to_string(cga_to_ansi(base))));
      if (cell.blink != blink) fault(col, blink ? "does not blink" : "blinks");
      if (cell.bold || cell.reverse || cell.underline) fault(col, "bold, reverse or underlined");
    }
    EXPECT_EQ(count, 0) << "line " << row << ":" << faults.str() << "\n" << s.screen_dump();
  }
  EXPECT_EQ(s.cursor(), kAtAnswer);
  EXPECT_TRUE(s.scrollback().empty());

  s.send("\x1c");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

INSTANTIATE_TEST_SUITE_P(Encodings, ColorsetFirstScreen,
                         testing::Values(Encoding{"sixteen colours", false}, Encoding{"truecolor", true}),
                         [](const auto& info) { return row_name(info.param.name); });

// The blinking black and blinking white of the chart's ends, by name: the
// two a colour-minus-16 slip would get wrong first.
TEST(ColorsetChart, Color16IsBlinkingBlackAndColor31BlinkingWhite) {
  TempDir dir;
  VtSession s(colorset_in(dir));
  ASSERT_TRUE(wait_for_question(s));
  Cell c16 = s.cell(20, 18), c31 = s.cell(19, 55);  // the C of each label
  ASSERT_EQ(s.row_text(20).substr(17, 8), "Color 16");
  ASSERT_EQ(s.row_text(19).substr(54, 9), "Color  31");
  EXPECT_EQ(cga_attribute_of(c16), 0x80) << testing::PrintToString(c16);
  EXPECT_EQ(cga_attribute_of(c31), 0x8F) << testing::PrintToString(c31);
  s.send("\x1c");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
}

// ---------------------------------------------------------------- accepted answers

struct Accepted {
  const char* name;
  std::string answer;
  std::string stored;
  friend void PrintTo(const Accepted& row, std::ostream* os) { *os << row.name; }
};

class ColorsetAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(ColorsetAccepts, StoresTheWrittenFormAndEnds) {
  const Accepted& c = GetParam();
  TempDir dir;
  VtSession s(colorset_in(dir));
  ASSERT_TRUE(wait_for_question(s));
  s.send(c.answer + "\r");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();

  EXPECT_EQ(dir.read_file(kColourFile), c.stored);
  EXPECT_EQ(dir.files(), std::vector<std::string>{kColourFile}) << "the name upper-cased, no file left beside it";
  EXPECT_EQ(s.row_text(kQuestionRow), kQuestion + c.answer);
  EXPECT_EQ(s.cursor(), (VtSession::Cursor{23, 1, true}));
  EXPECT_TRUE(s.scrollback().empty());
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ColorsetAccepts,
    testing::Values(Accepted{"lowest bound included", "1", "1\r\n"},
                    Accepted{"highest bound included", "31", "31\r\n"},
                    Accepted{"only the leading number counts", "14abc", "14\r\n"},
                    Accepted{"radix form read", "&H1F", "31\r\n"},
                    Accepted{"fraction kept not rounded", "2.5", "2.5\r\n"},
                    Accepted{"fraction below the highest bound", "30.75", "30.75\r\n"}),
    [](const auto& info) { return row_name(info.param.name); });
// clang-format on

// ---------------------------------------------------------------- rejected answers

struct Rejected {
  const char* name;
  std::string answer;
  std::optional<std::string> existing;  // the colour file before the run
  friend void PrintTo(const Rejected& row, std::ostream* os) { *os << row.name; }
};

class ColorsetRejects : public testing::TestWithParam<Rejected> {};

TEST_P(ColorsetRejects, DrawsTheWholeScreenAgainAndLeavesTheFile) {
  const Rejected& c = GetParam();
  TempDir dir;
  if (c.existing) dir.write_file(kColourFile, *c.existing);
  VtSession s(colorset_in(dir));
  ASSERT_TRUE(wait_for_question(s));
  std::string first = seen_screen(s);

  std::size_t mark = s.raw_output().size();
  s.send(c.answer + "\r");
  ASSERT_TRUE(wait_for_redraw(s, mark));
  EXPECT_EQ(seen_screen(s), first) << s.screen_dump();
  EXPECT_TRUE(s.scrollback().empty());
  EXPECT_EQ(dir.read_file(kColourFile), c.existing);
  EXPECT_EQ(dir.files().size(), c.existing ? 1u : 0u);

  s.send("7\r");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_EQ(dir.read_file(kColourFile), "7\r\n");
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ColorsetRejects,
    testing::Values(Rejected{"zero below the range", "0", "9\r\n"}, Rejected{"one above the range", "32", std::nullopt},
                    Rejected{"negative answer", "-5", "9\r\n"}, Rejected{"fraction below one", "0.5", std::nullopt},
                    Rejected{"fraction above 31", "31.5", "9\r\n"}, Rejected{"empty line is zero", "", "9\r\n"},
                    Rejected{"text that is no number", "abc", std::nullopt}),
    [](const auto& info) { return row_name(info.param.name); });

// ---------------------------------------------------------------- overflow

struct Overflow {
  const char* name;
  std::string answer;
  std::optional<std::string> existing;
  friend void PrintTo(const Overflow& row, std::ostream* os) { *os << row.name; }
};

class ColorsetOverflow : public testing::TestWithParam<Overflow> {};

TEST_P(ColorsetOverflow, ReportsError6AndLeavesTheFile) {
  const Overflow& c = GetParam();
  int location = colorset_line("store_single(");
  ASSERT_GT(location, 0);
  TempDir dir;
  if (c.existing) dir.write_file(kColourFile, *c.existing);
  VtSession s(colorset_in(dir));
  ASSERT_TRUE(wait_for_question(s));
  s.send(c.answer + "\r");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(1)) << s.screen_dump();

  const std::string report = error_report_text(6, location);
  EXPECT_EQ(s.row_text(kQuestionRow), kQuestion + c.answer);
  EXPECT_EQ(s.row_text(23), "") << "the report begins on a new line";
  EXPECT_TRUE(shows_report(s, 6, location, 24));
  EXPECT_EQ(s.cursor(), (VtSession::Cursor{24, static_cast<int>(report.size()) + 1, true}));
  EXPECT_EQ(dir.read_file(kColourFile), c.existing);
  EXPECT_EQ(dir.files().size(), c.existing ? 1u : 0u);
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

INSTANTIATE_TEST_SUITE_P(Rows, ColorsetOverflow,
                         testing::Values(Overflow{"too large for single precision", "1E39", "9\r\n"},
                                         Overflow{"too large negative", "-1E39", std::nullopt}),
                         [](const auto& info) { return row_name(info.param.name); });

// ---------------------------------------------------------------- break

struct Break {
  const char* name;
  std::string typed;         // keys typed at the question before the break
  std::string key;           // the break as a key, or
  int signal;                // sent to the program
  bool before_the_question;  // while a program that asks still waits for the terminal's answer
  friend void PrintTo(const Break& row, std::ostream* os) { *os << row.name; }
};

class ColorsetBreak : public testing::TestWithParam<Break> {};

// The program waits for a key (or for the terminal's answer) when the break
// comes: it ends at once, without another key to wake it, stores nothing and
// gives the terminal back.
TEST_P(ColorsetBreak, EndsAtOnceAndStoresNothing) {
  const Break& c = GetParam();
  TempDir dir;
  dir.write_file(kColourFile, "9\r\n");
  // colorset never asks where the cursor stands: for the wait for the
  // terminal's answer a program that asks stands in.
  SessionOptions options = c.before_the_question ? run_in(dir, kAskingProgram) : colorset_in(dir);
  if (c.before_the_question) options.reply = CursorReply::never();
  VtSession s(options);
  if (c.before_the_question) {
    ASSERT_TRUE(s.wait_for_query());
  } else {
    ASSERT_TRUE(wait_for_question(s));
  }
  if (!c.typed.empty()) {
    s.send(c.typed);
    ASSERT_TRUE(wait_for_question(s, c.typed));
  }
  s.pump(100ms);
  auto sent = std::chrono::steady_clock::now();
  if (c.signal) {
    s.kill(c.signal);
  } else {
    s.send(c.key);
  }
  ASSERT_EQ(s.wait_exit(1500ms), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, c.before_the_question ? 1500ms : 1000ms);
  EXPECT_EQ(dir.read_file(kColourFile), "9\r\n");
  EXPECT_EQ(dir.files(), std::vector<std::string>{kColourFile});
  EXPECT_TRUE(s.cursor().visible);
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ColorsetBreak,
    testing::Values(Break{"quit key ends the wait for a key", "", "\x1c", 0, false},
                    Break{"sigterm ends the wait for a key", "", "", SIGTERM, false},
                    Break{"sighup ends the wait for a key", "", "", SIGHUP, false},
                    Break{"sigint ends the wait for a key", "", "", SIGINT, false},
                    Break{"sigquit ends the wait for a key", "", "", SIGQUIT, false},
                    Break{"quit key drops the line typed so far", "12", "\x1c", 0, false},
                    Break{"sigterm ends the wait for the terminal", "", "", SIGTERM, true},
                    Break{"quit key ends the wait for the terminal", "", "\x1c", 0, true}),
    [](const auto& info) { return row_name(info.param.name); });
// clang-format on

// ---------------------------------------------------------------- line editing

struct Keys {
  std::string bytes;
  Millis pause_after{0};
};

struct Editing {
  const char* name;
  std::vector<Keys> keys;
  std::string shown;  // after "? " before Enter
  std::string stored;
  friend void PrintTo(const Editing& row, std::ostream* os) { *os << row.name; }
};

class ColorsetLineEditing : public testing::TestWithParam<Editing> {};

TEST_P(ColorsetLineEditing, KeysOfARealTerminal) {
  const Editing& c = GetParam();
  TempDir dir;
  VtSession s(colorset_in(dir));
  ASSERT_TRUE(wait_for_question(s));
  for (const Keys& keys : c.keys) {
    s.send(keys.bytes);
    if (keys.pause_after.count()) s.pump(keys.pause_after);
  }
  ASSERT_TRUE(wait_for_question(s, c.shown));
  s.send("\r");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_EQ(dir.read_file(kColourFile), c.stored);
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ColorsetLineEditing,
    testing::Values(
        Editing{"del erases the last character", {{"12"}, {"\x7f"}, {"3"}}, "13", "13\r\n"},
        Editing{"ctrl h erases the last character", {{"12\b3"}}, "13", "13\r\n"},
        Editing{"lone esc erases the line", {{"12"}, {"\x1b", 100ms}, {"5"}}, "5", "5\r\n"},
        Editing{"esc then a key erases the line and types the key", {{"12"}, {"\x1b" "5"}}, "5", "5\r\n"},
        Editing{"left arrow erases the last character", {{"12\x1b[D3"}}, "13", "13\r\n"},
        Editing{"left arrow in application mode erases the last character", {{"12\x1bOD3"}}, "13", "13\r\n"},
        Editing{"other arrows leave text", {{"1\x1b[A\x1b[B\x1b[C\x1bOA\x1bOC4"}}, "14", "14\r\n"},
        Editing{"home end and editing keys leave text",
                {{"1\x1b[H\x1b[F\x1bOH\x1b[1~\x1b[4~\x1b[2~\x1b[3~\x1b[5~\x1b[6~4"}},
                "14",
                "14\r\n"},
        Editing{"function keys leave text", {{"1\x1bOP\x1bOS\x1b[15~\x1b[24~\x1b[1;2R4"}}, "14", "14\r\n"},
        Editing{"control keys leave text", {{"1\t\x03\x13\n\x01\x7f\x7f" "2"}}, "2", "2\r\n"}),
    [](const auto& info) { return row_name(info.param.name); });
// clang-format on

// ---------------------------------------------------------------- typeahead

// colorset clears the screen before it draws: it never asks where the
// cursor stands, so keys typed once its raw mode is set go straight to its
// answer.
TEST(ColorsetTypeahead, KeysTypedBeforeTheFirstScreenAreKept) {
  TempDir dir;
  VtSession s(colorset_in(dir));
  ASSERT_TRUE(s.wait_for([&] { return (s.termios_now().c_lflag & ECHO) == 0; }, kDefaultWait, "raw mode"));
  s.send("14\r");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_EQ(s.queries_seen(), 0);
  EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
  EXPECT_EQ(s.row_text(kQuestionRow), kQuestion + "14");
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

// Keys typed before the program has set up the terminal go through the
// user's own modes: the Enter reaches the input queue as a line feed (ICRNL)
// and is echoed. The Enter must still end the line.
TEST(ColorsetTypeahead, EnterTypedBeforeRawModeStillEndsTheLine) {
  TempDir dir;
  VtSession s(colorset_in(dir));
  s.send("14\r");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
  EXPECT_EQ(s.row_text(kQuestionRow), kQuestion + "14");
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

// ---------------------------------------------------------------- a dumb terminal

// A dumb terminal (TERM=dumb) takes no control sequence: the answer shows as
// it is typed, and an edit writes the line again from its start with CR (or,
// once the answer went past its line, on a new line), so that every screen
// between the keys shows the answer as it stands. Not one escape byte.
TEST(ColorsetDumbTerminal, AnswerShowsAsItIsTyped) {
  const std::string kX60(60, 'x');
  struct Step {
    std::string key;
    std::vector<std::string> rows;  // from the question's row down, as they then show
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string stored;
  } cases[] = {
      // clang-format off
      {"typed keys echo one by one", {{"1", {kQuestion + "1"}}, {"4", {kQuestion + "14"}}}, "14\r\n"},
      {"backspace writes the line again",
       {{"1", {kQuestion + "1"}}, {"2", {kQuestion + "12"}}, {"\x7f", {kQuestion + "1"}}, {"4", {kQuestion + "14"}}},
       "14\r\n"},
      {"left arrow is backspace", {{"12", {kQuestion + "12"}}, {"\x1b[D", {kQuestion + "1"}}, {"5", {kQuestion + "15"}}},
       "15\r\n"},
      {"esc erases the whole answer",
       {{"123", {kQuestion + "123"}}, {"\x1b", {kQuestion.substr(0, kQuestion.size() - 1)}}, {"9", {kQuestion + "9"}}},
       "9\r\n"},
      {"an answer past its line is written again on a new line",
       {{"2" + kX60, {kQuestion + "2" + kX60.substr(0, 55), kX60.substr(0, 5)}},
        {"\x7f", {kQuestion + "2" + kX60.substr(0, 55), kX60.substr(0, 5), kQuestion + "2" + kX60.substr(0, 55),
                  kX60.substr(0, 4)}}},
       "2\r\n"},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    SessionOptions options = colorset_in(dir);
    options.env_set = {"TERM=dumb"};
    VtSession s(options);
    ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
    int question_row = 0;
    for (int row = 1; row <= 25 && question_row == 0; ++row) {
      if (s.row_text(row, VtSession::Blanks::keep).starts_with(kQuestion)) question_row = row;
    }
    ASSERT_GT(question_row, 0) << s.screen_dump();
    for (const Step& step : c.steps) {
      s.send(step.key);
      auto shows = [&] {
        for (std::size_t i = 0; i < step.rows.size(); ++i) {
          if (s.row_text(question_row + static_cast<int>(i)) != step.rows[i]) return false;
        }
        return true;
      };
      EXPECT_TRUE(s.wait_for(shows, 2000ms, "the answer as it stands")) << s.screen_dump();
    }
    s.send("\r");
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_EQ(s.raw_output().find('\x1b'), std::string::npos) << "an escape byte reached the dumb terminal";
    EXPECT_EQ(dir.read_file(kColourFile), c.stored);
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// ---------------------------------------------------------------- with journal

TEST(ColorsetThenJournal, EntryShownInTheStoredColour) {
  TempDir dir;
  {
    VtSession s(colorset_in(dir));
    ASSERT_TRUE(wait_for_question(s));
    s.send("2.5\r");
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
  }
  ASSERT_EQ(dir.read_file(kColourFile), "2.5\r\n");
  dir.write_file(kCounterFile, "3\r\n");

  VtSession j(journal_in(dir));
  ASSERT_EQ(j.wait_exit(), ExitStatus::exited(0)) << j.screen_dump();
  int letters = 0;
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      Cell cell = j.cell(row, col);
      if (cell.text == " ") continue;
      ++letters;
      EXPECT_EQ(cga_attribute_of(cell), 2) << "line " << row << " column " << col << "\n" << j.screen_dump();
    }
  EXPECT_GT(letters, 100) << j.screen_dump();
  EXPECT_EQ(dir.read_file(kCounterFile), "4\r\n");
  EXPECT_TRUE(j.terminal_settings_unchanged());
}

}  // namespace
}  // namespace termio_test
