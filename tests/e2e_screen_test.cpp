// The text screen on a real terminal: screen_demo runs screen operations on a
// pseudo-terminal drawn by a terminal emulator, and the tests read back what
// a person would see: text, colours, blink, the cursor, and the terminal's
// modes and pen once the program has ended.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/programs.hpp"

namespace termio_test {
namespace {

const std::string kDemo = std::string(TOOLS_DIR) + "/screen_demo";

SessionOptions demo(std::vector<std::string> operations) {
  SessionOptions options;
  options.argv = {kDemo};
  options.argv.insert(options.argv.end(), operations.begin(), operations.end());
  return options;
}

// Every cell of `row` shows the CGA attribute `attribute`.
testing::AssertionResult row_has_attribute(const VtSession& s, int row, int attribute, int first = 1, int last = 80) {
  for (int col = first; col <= last; ++col) {
    Cell cell = s.cell(row, col);
    if (cga_attribute_of(cell) != attribute) {
      return testing::AssertionFailure() << "row " << row << " column " << col << " is " << testing::PrintToString(cell)
                                         << ", attribute " << cga_attribute_of(cell) << " instead of " << attribute;
    }
  }
  return testing::AssertionSuccess();
}

// ------------------------------------------------------------ where output starts

TEST(ScreenStart, OutputContinuesWhereTheCursorStands) {
  struct Case {
    const char* name;
    int start_row, start_col;
    std::string row_after;  // the start row once "hello" is printed
  } cases[] = {
      // A driver that homes the cursor or clears the screen loses the shell's lines.
      {"mid screen keeps the lines above", 10, 1, "hello"},
      // A driver that starts each program at column 1 overwrites the prompt.
      {"mid line keeps the prompt", 10, 7, "shell hello"},
      {"start on the last row", 25, 1, "hello"},
  };
  for_each_row(cases, [&](const Case& c) {
    SessionOptions options = demo({"t=hello"});
    options.start_row = c.start_row;
    options.start_col = c.start_col;
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    for (int row = 1; row < c.start_row; ++row) EXPECT_EQ(s.row_text(row), "shell line " + std::to_string(row));
    EXPECT_EQ(s.row_text(c.start_row), c.row_after);
    for (int row = c.start_row + 1; row <= 25; ++row) EXPECT_EQ(s.row_text(row), "") << "row " << row;
    EXPECT_EQ(s.cursor(), (VtSession::Cursor{c.start_row, c.start_col + 5, true}));
  });
}

// ------------------------------------------------------------ scrolling

TEST(ScreenScroll, TextAreaScrollsWhileTheLastLineIsHeld) {
  struct Case {
    const char* name;
    std::vector<std::string> colours;  // set_color operations before the lines
    bool truecolor;
    int blank_attribute;  // of the freshly blanked line 24
  } cases[] = {
      // A terminal erases with the colour the driver last sent: a driver that
      // never sends the background leaves the new line in the default colour.
      {"blue background reaches the blanked line", {"c=14", "b=1"}, false, 0x1E},
      {"blue background in 24 bit colour", {"c=14", "b=1"}, true, 0x1E},
      // Black must be sent as black (40), not as the terminal's default (49).
      {"black background is black not the default", {"c=12"}, false, 0x0C},
      {"start attribute 7 blanks light grey on black", {}, false, 0x07},
  };
  for (const Case& c : cases) {
    for (int start_row : {24, 25}) {
      SCOPED_TRACE(std::string(c.name) + ", start on line " + std::to_string(start_row));
      [&] {
        std::vector<std::string> operations = c.colours;
        for (int i = 1; i <= 40; ++i) {
          operations.push_back("t=line " + std::to_string(i));
          operations.push_back("n");
        }
        SessionOptions options = demo(operations);
        options.truecolor = c.truecolor;
        // Line 25 holds a status line of its own; the cursor stands on line
        // 24 or at column 13 of line 25, behind the status line's text.
        options.initial_screen = "\x1b[25;1Hheld status ";
        for (int row = 1; row <= 23; ++row)
          options.initial_screen += "\x1b[" + std::to_string(row) + ";1Hold " + std::to_string(row);
        options.initial_screen += start_row == 24 ? "\x1b[24;1H" : "\x1b[25;13H";
        VtSession s(options);
        ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();

        EXPECT_EQ(s.row_text(25), start_row == 24 ? "held status" : "held status line 1");
        for (int row = 1; row <= 23; ++row)
          EXPECT_EQ(s.row_text(row), "line " + std::to_string(17 + row)) << s.screen_dump();
        EXPECT_EQ(s.row_text(24), "");
        EXPECT_TRUE(row_has_attribute(s, 24, c.blank_attribute));
        if (c.truecolor) {
          for (int col = 1; col <= 80; ++col) {
            EXPECT_EQ(s.cell(24, col).bg.rgb, cga_rgb(c.blank_attribute >> 4)) << "column " << col;
          }
        }
        // The printed lines keep the colour they were written in.
        EXPECT_TRUE(row_has_attribute(s, 23, c.blank_attribute, 1, 7));
        EXPECT_EQ(s.cursor(), (VtSession::Cursor{24, 1, true}));
      }();
    }
  }
}

// ------------------------------------------------------------ colours

TEST(ScreenColours, EveryForegroundAndBlinkInBothEncodings) {
  // One letter per set_color 0..31 along row 1.
  std::vector<std::string> operations;
  for (int f = 0; f < 32; ++f) {
    operations.push_back("c=" + std::to_string(f));
    operations.push_back("t=" + std::string(1, static_cast<char>('A' + f % 26)));
  }
  struct Case {
    const char* name;
    bool truecolor;
  } cases[] = {
      // CGA 1 is blue where ANSI 1 is red: a driver that sends the number
      // as it is shows 1, 3, 4, 6, 9, 11, 12 and 14 wrong.
      {"sixteen ansi colours", false},
      {"exact 24 bit colours", true},
  };
  for_each_row(cases, [&](const Case& c) {
    SessionOptions options = demo(operations);
    options.truecolor = c.truecolor;
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    for (int f = 0; f < 32; ++f) {
      SCOPED_TRACE("set_color " + std::to_string(f));
      Cell cell = s.cell(1, f + 1);
      EXPECT_EQ(cga_color_of(cell.fg), f % 16) << testing::PrintToString(cell);
      EXPECT_EQ(cga_color_of(cell.bg), 0) << testing::PrintToString(cell);
      EXPECT_EQ(cell.blink, f >= 16);
      // Bright colours by bold would make 8..15 depend on the terminal's settings.
      EXPECT_FALSE(cell.bold);
      if (c.truecolor) {
        EXPECT_EQ(cell.fg.rgb, cga_rgb(f % 16));
      } else {
        EXPECT_NE(cell.fg.index, -1) << "not sent as one of the 16 indexed colours";
      }
    }
  });
}

// ------------------------------------------------------------ the error report

TEST(ScreenErrorReport, LightGreyOnBlackAtColumn1OfANewLine) {
  struct Case {
    const char* name;
    std::vector<std::string> operations;
    int start_row;
    int text_row;  // where "abc" ends up
    int report_row;
    int number;
    std::string statement;  // screen_demo's line the location must name
  } cases[] = {
      // clang-format off
      // The report takes the attribute 7 whatever colour was in force.
      {"after text in light red on blue", {"c=12", "b=1", "t=abc", "e=53"}, 1, 1, 2, 53,
       "raise_error(number(), Where::current())"},
      // The report's line end has no exception for column 1: an empty line.
      {"at column 1 still a new line", {"c=12", "t=abc", "n", "e=53"}, 1, 1, 3, 53,
       "raise_error(number(), Where::current())"},
      // A colour out of range is found inside set_color, the location is
      // still the statement that called it.
      {"colour out of range is error 5", {"c=12", "t=abc", "c=32"}, 1, 1, 2, 5,
       "set_color(static_cast<std::int16_t>(number()))"},
      // From the bottom of the text area the report's line end scrolls: the
      // new line is blanked in light grey on black, not in the old blue.
      {"on line 24 the new line is light grey", {"c=12", "b=1", "t=abc", "e=53"}, 24, 23, 24, 53,
       "raise_error(number(), Where::current())"},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    SessionOptions options = demo(c.operations);
    options.start_row = c.start_row;
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(1)) << s.screen_dump();

    int line = source_line_of("tests/tools/screen_demo.cpp", c.statement);
    int width = static_cast<int>(error_report_text(c.number, line).size());
    EXPECT_TRUE(shows_report(s, c.number, line, c.report_row));
    // Nothing follows the report: the cell behind its trailing blank was never written.
    if (c.report_row < 24) {
      EXPECT_TRUE(s.cell(c.report_row, width + 1).bg.is_default);
    } else {
      EXPECT_TRUE(row_has_attribute(s, 24, 0x07));
    }
    EXPECT_EQ(s.row_text(c.text_row), "abc");
    EXPECT_EQ(s.cursor(), (VtSession::Cursor{c.report_row, width + 1, true}));
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// ------------------------------------------------------------ the cursor at the end

TEST(ScreenEnd, CursorShownAtTheOutputPosition) {
  struct Case {
    const char* name;
    std::vector<std::string> operations;
    VtSession::Cursor cursor;
  } cases[] = {
      {"behind the last text", {"t=hello"}, {1, 6, true}},
      {"after a line end", {"t=hello", "n"}, {2, 1, true}},
      // A character in column 80 already takes the output to the next line;
      // with auto-wrap off the terminal's own cursor stays in column 80.
      {"after column 80 on the next line", {"t=" + std::string(80, 'x')}, {2, 1, true}},
      // The program hid it; the look from the start comes back.
      {"hidden by the program shown at the end", {"show", "t=ab", "hide", "t=cd"}, {1, 5, true}},
      // clear_screen homes the output; the text follows from there.
      {"after clear screen", {"t=hello", "n", "clear", "t=ab"}, {1, 3, true}},
  };
  for_each_row(cases, [&](const Case& c) {
    SessionOptions options = demo(c.operations);
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_EQ(s.cursor(), c.cursor) << s.screen_dump();
  });
}

// ------------------------------------------------------------ the terminal given back

TEST(ScreenEnd, TerminalModesRestoredOnEveryWayOut) {
  enum class Then { nothing, sigterm, sigint, quit_key };
  struct Case {
    const char* name;
    std::vector<std::string> operations;
    Then then;
    ExitStatus status;
    bool own_modes;  // the user had changed the modes before the run
  } cases[] = {
      {"normal end", {"c=12", "t=done", "n"}, Then::nothing, ExitStatus::exited(0), false},
      // Restoring "sane" modes instead of the ones found loses the user's stty.
      {"normal end keeps the users own modes", {"t=done"}, Then::nothing, ExitStatus::exited(0), true},
      {"error report", {"c=12", "t=done", "e=53"}, Then::nothing, ExitStatus::exited(1), false},
      // A handler that ends the process at once leaves the terminal raw.
      {"sigterm during printing", {"loop"}, Then::sigterm, ExitStatus::exited(0), false},
      {"sigint during printing", {"loop"}, Then::sigint, ExitStatus::exited(0), false},
      {"break key during printing", {"loop"}, Then::quit_key, ExitStatus::exited(0), false},
      {"break key with the users own modes", {"loop"}, Then::quit_key, ExitStatus::exited(0), true},
  };
  for_each_row(cases, [&](const Case& c) {
    SessionOptions options = demo(c.operations);
    if (c.own_modes) {
      options.adjust_termios = [](termios& t) {
        t.c_iflag &= ~IXON;
        t.c_lflag &= ~ECHOCTL;
        t.c_cc[VERASE] = 8;
        t.c_cc[VKILL] = 21;
      };
    }
    VtSession s(options);
    if (c.then != Then::nothing) {
      ASSERT_TRUE(s.wait_for_text("....."));
      std::size_t dots_before = s.row_text(1).size();
      auto sent = std::chrono::steady_clock::now();
      if (c.then == Then::sigterm) s.kill(SIGTERM);
      if (c.then == Then::sigint) s.kill(SIGINT);
      if (c.then == Then::quit_key) s.send("\x1c");
      ASSERT_EQ(s.wait_exit(), c.status) << s.screen_dump();
      EXPECT_LT(std::chrono::steady_clock::now() - sent, 1000ms);
      // A quiet end: only the dots printed before the break arrived, no message.
      std::string dots = s.row_text(1);
      EXPECT_EQ(dots, std::string(dots.size(), '.'));
      EXPECT_LE(dots.size(), dots_before + 10) << "printing went on after the break";
      EXPECT_EQ(s.row_text(2), "");
      EXPECT_EQ(s.cursor(), (VtSession::Cursor{1, static_cast<int>(dots.size()) + 1, true}));
    } else {
      ASSERT_EQ(s.wait_exit(), c.status) << s.screen_dump();
    }
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

TEST(ScreenEnd, ShellGetsTheTerminalBack) {
  struct Case {
    const char* name;
    std::string script;  // $D is screen_demo
    std::function<void(const VtSession&)> check;
  } cases[] = {
      // clang-format off
      // The shell's next output must not come out in the program's colour.
      {"pen is the default again", "\"$D\" c=12 b=1 t=x; printf Z",
       [](const VtSession& s) {
         EXPECT_EQ(cga_attribute_of(s.cell(1, 1)), 0x1C) << "the printed text keeps its colours";
         Cell z = s.cell(1, 2);
         EXPECT_EQ(z.text, "Z");
         EXPECT_TRUE(z.fg.is_default) << testing::PrintToString(z);
         EXPECT_TRUE(z.bg.is_default) << testing::PrintToString(z);
         EXPECT_FALSE(z.blink);
       }},
      {"blink is off again", "\"$D\" c=30 t=x; printf Z",
       [](const VtSession& s) {
         EXPECT_TRUE(s.cell(1, 1).blink);
         EXPECT_FALSE(s.cell(1, 2).blink);
         EXPECT_TRUE(s.cell(1, 2).fg.is_default);
       }},
      // Auto-wrap left off makes every long line of the shell pile up in column 80.
      {"auto wrap is on again", "\"$D\" t=x; printf '%085d' 0",
       [](const VtSession& s) {
         EXPECT_EQ(s.row_text(1), "x" + std::string(79, '0'));
         EXPECT_EQ(s.row_text(2), std::string(6, '0'));
       }},
      // A scroll region left behind keeps the last row out of the shell's scrolling.
      {"whole screen scrolls again", "\"$D\" t=x n; seq 1 30",
       [](const VtSession& s) {
         EXPECT_EQ(s.row_text(24), "30") << s.screen_dump();
         EXPECT_EQ(s.row_text(23), "29");
         EXPECT_EQ(s.row_text(25), "");
       }},
      {"cursor shown for the shell", "\"$D\" hide t=x; printf Z",
       [](const VtSession& s) { EXPECT_EQ(s.cursor(), (VtSession::Cursor{1, 3, true})); }},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    SessionOptions options;
    options.argv = {"/bin/sh", "-c", c.script};
    options.env_set = {"D=" + kDemo};
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    c.check(s);
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// ------------------------------------------------------------ no terminal

TEST(ScreenPiped, PlainUtf8TextWithoutOneEscape) {
  struct Case {
    const char* name;
    std::vector<std::string> operations;
    std::string out;  // a regular expression
    ExitStatus status;
    std::string err = "";  // a regular expression
  } cases[] = {
      // clang-format off
      {"colours leave no trace", {"c=12", "b=1", "t=hello", "n", "c=30", "t=world"}, "hello\nworld\n",
       ExitStatus::exited(0)},
      // Code page 437 bytes sent as they are are not UTF-8 at all.
      {"box drawing as utf8", {"t=\xC9\xCD\xBB", "n", "t=\xC8\xC4\xBC"}, "╔═╗\n╚─╝\n", ExitStatus::exited(0)},
      // The model's own line ends and wraps become the line feeds.
      {"text of 81 bytes starts on a fresh line", {"t=" + std::string(81, 'x')},
       "\n" + std::string(80, 'x') + "\nx\n", ExitStatus::exited(0)},
      {"empty lines kept", {"t=a", "n=3", "t=b"}, "a\n\n\nb\n", ExitStatus::exited(0)},
      // The report goes to standard error, the output keeps only the text.
      {"error report on standard error", {"c=12", "t=abc", "e=53"}, "abc\n", ExitStatus::exited(1),
       "Error 53  at pgm-ctr: [0-9]+ \n"},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    std::vector<std::string> argv = {kDemo};
    argv.insert(argv.end(), c.operations.begin(), c.operations.end());
    PipedResult r = run_piped(argv);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << visible_bytes(r.out);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << visible_bytes(r.out);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << visible_bytes(r.err);
  });
}

// ------------------------------------------------------------ other sizes

TEST(ScreenSizes, LastRowPlaysLine25OnAnySize) {
  struct Case {
    const char* name;
    int rows, cols;
  } cases[] = {
      // A driver that assumes 25 rows scrolls the last row away on 24 rows
      // and leaves a gap in the middle of a taller screen.
      {"24 rows of 80", 24, 80},
      {"50 rows of 132", 50, 132},
      // Narrower than the model: the text is cut, never wrapped onto other rows.
      {"10 rows of 40", 10, 40},
  };
  const std::string long_line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";  // 60
  for_each_row(cases, [&](const Case& c) {
    std::vector<std::string> operations = {"c=10"};
    for (int i = 1; i <= c.rows + 5; ++i) {
      operations.push_back("t=line " + std::to_string(i));
      operations.push_back("n");
    }
    operations.insert(operations.end(), {"t=" + long_line, "n", "t=last", "n"});
    SessionOptions options = demo(operations);
    options.rows = c.rows;
    options.cols = c.cols;
    options.initial_screen =
        "\x1b[" + std::to_string(c.rows) + ";1Hheld last row\x1b[" + std::to_string(c.rows - 1) + ";1H";
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_EQ(s.row_text(c.rows), "held last row") << s.screen_dump();
    EXPECT_EQ(s.row_text(c.rows - 1), "");
    EXPECT_TRUE(row_has_attribute(s, c.rows - 1, 0x0A, 1, c.cols < 80 ? c.cols : 80));
    EXPECT_EQ(s.row_text(c.rows - 2), "last");
    int shown = c.cols < 80 ? c.cols - 1 : 60;
    EXPECT_EQ(s.row_text(c.rows - 3).substr(0, shown), long_line.substr(0, shown));
    EXPECT_EQ(s.row_text(c.rows - 4), "line " + std::to_string(c.rows + 5));
    EXPECT_EQ(s.row_text(1), "line " + std::to_string(c.rows + 5 - (c.rows - 5)));
    EXPECT_EQ(s.cursor(), (VtSession::Cursor{c.rows - 1, 1, true}));
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// ------------------------------------------------------------ the cursor query

TEST(ScreenCursorQuery, StartWithoutAnAnswerOrWithALateOne) {
  struct Case {
    const char* name;
    CursorReply reply;
    int row;  // where "hello" shows
  } cases[] = {
      // Waiting for ever for an answer hangs the program on a terminal that gives none.
      {"never answered output from the bottom line", CursorReply::never(), 25},
      // Giving up after one poll misses a terminal that is a little slow.
      {"answered after 300 ms still in time", CursorReply::delayed(300ms), 10},
      {"answer in two pieces", CursorReply::split(3, 80ms), 10},
  };
  for_each_row(cases, [&](const Case& c) {
    SessionOptions options = demo({"t=hello"});
    options.start_row = 10;
    options.reply = c.reply;
    auto started = std::chrono::steady_clock::now();
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(2000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
    EXPECT_EQ(s.queries_seen(), 1);
    EXPECT_EQ(s.row_text(c.row), "hello") << s.screen_dump();
    EXPECT_EQ(s.row_text(9), "shell line 9");
    EXPECT_EQ(s.cursor(), (VtSession::Cursor{c.row, 6, true}));
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

}  // namespace
}  // namespace termio_test
