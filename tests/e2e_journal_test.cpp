// The journal viewer run for real: on a pseudo-terminal drawn by a terminal
// emulator, in a scratch directory holding the two settings files. What the
// screen shows is compared with the entry table itself.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "journal/entries.hpp"
#include "support/programs.hpp"

namespace termio_test {
namespace {

// The process has a handler of its own for `signal` (SigCgt in /proc).
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigCgt:")) continue;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (signal - 1) & 1) != 0;
  }
  return false;
}

// Entry k in colour `fg` from `title_row`, whatever stands above it.
EntryShown entry_in(int fg, int title_row = 3, bool blink = false) {
  return {.title_row = title_row, .empty_above = false, .fg = fg, .blink = blink};
}

// ------------------------------------------------------------ the entry shown

TEST(JournalRun, Counter7InYellowShowsEntry7AndStores8) {
  TempDir dir;
  write_settings(dir, {"7\r\n", "14\r\n"});
  VtSession s(journal_in(dir, 4));
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();

  for (int row = 1; row <= 3; ++row) EXPECT_EQ(s.row_text(row), "shell line " + std::to_string(row));
  EXPECT_EQ(s.row_text(4), "");
  EXPECT_EQ(s.row_text(5), "");
  EXPECT_EQ(s.row_text(6), journal::kStandardTitle);
  for (int col = 1; col <= journal::kEntryWidth; ++col) {
    EXPECT_EQ(cga_attribute_of(s.cell(6, col)), 0x0E) << "title column " << col;
  }
  std::string first_body_line(journal::kEntries[6].body[0]);
  EXPECT_EQ(s.row_text(8), first_body_line);
  EXPECT_EQ(cga_attribute_of(s.cell(8, 1)), 0x0E);
  EXPECT_TRUE(shows_entry(s, 7, entry_in(14, 6)));
  // The cursor comes back below the closing empty line.
  EXPECT_EQ(s.cursor(), (VtSession::Cursor{6 + entry_height(7), 1, true}));
  EXPECT_TRUE(s.terminal_settings_unchanged());
  EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
  EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{kCounterFile, kColourFile}));
}

TEST(JournalRun, CounterSelectsTheEntryAndIsAdvanced) {
  struct Case {
    const char* name;
    std::string counter;
    int entry;
    int extra_lines;  // empty lines before the entry beyond the two of every run
    std::string stored;
  } cases[] = {
      {"counter 1 without extra lines", "1\r\n", 1, 0, "2\r\n"},
      // A wrap at 50 instead of 51 would store 1 here.
      {"counter 49 goes on to 50", "49\r\n", 49, 0, "50\r\n"},
      {"counter 50 wraps to 1", "50\r\n", 50, 0, "1\r\n"},
      {"counter 0 matches no entry", "0\r\n", 1, 4, "1\r\n"},
      // Only 51 itself is set back to 1: a counter above the cycle stays out of it.
      {"counter 51 goes on to 52", "51\r\n", 1, 4, "52\r\n"},
      // A fraction selects nothing; rounding it to an entry would show entry 2 or 3.
      {"counter 2 5 matches no entry", "2.5\r\n", 1, 4, "3.5\r\n"},
      {"counter minus 3 matches no entry", "-3\r\n", 1, 4, "-2\r\n"},
      {"entry 25 has the standard title", "25\r\n", 25, 0, "26\r\n"},
      {"entry 26 has the alternate title", "26\r\n", 26, 0, "27\r\n"},
      {"entry 27 has the standard title", "27\r\n", 27, 0, "28\r\n"},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {c.counter, "14\r\n"});
    VtSession s(journal_in(dir));
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    int title_row = 3 + c.extra_lines;
    for (int row = 1; row < title_row; ++row) EXPECT_EQ(s.row_text(row), "") << "row " << row;
    EXPECT_TRUE(shows_entry(s, c.entry, entry_in(14, title_row)));
    EXPECT_EQ(s.row_text(title_row), c.entry == 26 ? journal::kAlternateTitle : journal::kStandardTitle);
    EXPECT_EQ(s.cursor(), (VtSession::Cursor{title_row + entry_height(c.entry), 1, true}));
    EXPECT_EQ(dir.read_file(kCounterFile), c.stored);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{kCounterFile, kColourFile}));
  });
}

TEST(JournalRun, ColourIsRoundedHalvesToEven) {
  struct Case {
    const char* name;
    std::string colour;
    int fg;
    bool blink;
  } cases[] = {
      // clang-format off
      // Rounding halves up would give 3; truncating would give 2 for both.
      {"colour 2 5 gives green", "2.5\r\n", 2, false},
      {"colour 3 5 gives red", "3.5\r\n", 4, false},
      {"colour 16 is blinking black", "16\r\n", 0, true},
      {"colour 31 is blinking white", "31\r\n", 15, true},
      {"colour 0 is black", "0\r\n", 0, false},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", c.colour});
    VtSession s(journal_in(dir));
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_TRUE(shows_entry(s, 7, entry_in(c.fg, 3, c.blink)));
    EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
  });
}

TEST(JournalRun, TwoRunsShowTwoConsecutiveEntries) {
  TempDir dir;
  write_settings(dir, {"7\r\n", "14\r\n"});
  VtSession s(run_in(dir, shell("\"$0\" && \"$0\"", kJournal)));
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_TRUE(shows_entry(s, 7, entry_in(14)));
  // The second run goes on below the first, after its own two empty lines.
  int second_title = 3 + entry_height(7) + 2;
  EXPECT_EQ(s.row_text(second_title - 1), "");
  EXPECT_EQ(s.row_text(second_title - 2), "");
  EXPECT_TRUE(shows_entry(s, 8, entry_in(14, second_title)));
  EXPECT_EQ(dir.read_file(kCounterFile), "9\r\n");
}

TEST(JournalRun, StartNearTheBottomScrollsWithTheLastLineHeld) {
  struct Case {
    const char* name;
    int start_row, start_col;
    std::string last_line;
    std::string above[2];  // rows title-3 and title-2 after the run
  } cases[] = {
      {"start on line 23 under a status line", 23, 1, "status line", {"shell line 22", ""}},
      // From line 25 the first line end goes up to line 24: the prompt stays on line 25.
      {"start behind a prompt on line 25", 25, 12, "shell line", {"shell line 23", "shell line 24"}},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "14\r\n"});
    SessionOptions options = journal_in(dir, c.start_row);
    options.start_col = c.start_col;
    if (c.start_row == 23) {
      for (int row = 1; row <= 22; ++row) options.initial_screen += "shell line " + std::to_string(row) + "\r\n";
      options.initial_screen += "\x1b[25;1Hstatus line\x1b[23;1H";
    }
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    // The run ends at column 1 of line 24, the entry above it.
    int title_row = 24 - entry_height(7);
    EXPECT_TRUE(shows_entry(s, 7, entry_in(14, title_row)));
    EXPECT_EQ(s.row_text(title_row - 1), "");
    EXPECT_EQ(s.row_text(title_row - 3), c.above[0]);
    EXPECT_EQ(s.row_text(title_row - 2), c.above[1]);
    EXPECT_EQ(s.row_text(24), "");
    EXPECT_EQ(s.row_text(25), c.last_line);
    EXPECT_EQ(s.cursor(), (VtSession::Cursor{24, 1, true}));
    EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
  });
}

// However tall the terminal, the entry goes on from where the cursor stood:
// the model has as many lines as the terminal has rows.
TEST(JournalRun, TallTerminalEntryWhereTheCursorStood) {
  struct Case {
    const char* name;
    int rows, start_row;
  } cases[] = {
      {"300 rows cursor on the last row", 300, 300},
      {"300 rows cursor on row 250", 300, 250},
      {"220 rows cursor on row 210", 220, 210},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "14\r\n"});
    SessionOptions options = journal_in(dir, c.start_row);
    options.rows = c.rows;
    options.start_col = 12;
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    // From the last row the first line end goes up into the text area and
    // scrolls; from anywhere above, the entry starts two lines down.
    const bool from_the_bottom = c.start_row == c.rows;
    const int title_row = from_the_bottom ? c.rows - 1 - entry_height(7) : c.start_row + 2;
    EXPECT_TRUE(shows_entry(s, 7, entry_in(14, title_row))) << s.screen_dump();
    if (from_the_bottom) {
      EXPECT_EQ(s.row_text(c.rows), "shell line");
    }
    EXPECT_EQ(s.cursor(), (VtSession::Cursor{title_row + entry_height(7), 1, true}));
    EXPECT_TRUE(s.terminal_settings_unchanged());
    EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
  });
}

// A cursor hidden before journal starts stays hidden after it: journal asks
// the terminal whether it shows the cursor with its cursor question. Where
// the terminal does not tell, and in colorset, which asks nothing, the
// cursor is shown at the end.
TEST(JournalRun, CursorHiddenBeforeStaysHiddenAfter) {
  struct Case {
    const char* name;
    std::string program;
    bool hidden_at_start;
    bool mode_reports;  // the terminal answers whether its cursor shows
    bool shown_at_end;
    std::vector<std::string> env = {};
  } cases[] = {
      {"journal shown before shown after", kJournal, false, true, true},
      {"journal hidden before hidden after", kJournal, true, true, false},
      {"journal hidden where the terminal does not tell is shown", kJournal, true, false, true},
      {"colorset asks nothing and shows it", kColorset, true, true, true},
      {"the linux console is not asked and shows it", kJournal, true, true, true, {"TERM=linux"}},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "14\r\n"});
    SessionOptions options = run_in(dir, {c.program});
    options.initial_screen = c.hidden_at_start ? "\x1b[?25l" : "";
    options.mode_reports = c.mode_reports;
    options.env_set = c.env;
    VtSession s(options);
    if (c.program == kColorset) {
      ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
      s.send("14\r");
    }
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_EQ(s.cursor().visible, c.shown_at_end) << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

TEST(JournalRun, PipedOutputIsThePlainEntry) {
  TempDir dir;
  write_settings(dir, {"7\r\n", "14\r\n"});
  PipedResult r = run_piped({kJournal}, dir.path());
  ASSERT_EQ(r.status, ExitStatus::exited(0)) << r.err;
  std::string expected = "\n\n";
  for (const std::string& line : entry_lines(7)) expected += line + "\n";
  EXPECT_EQ(r.out, expected) << visible_bytes(r.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
}

// ------------------------------------------------------------ errors

TEST(JournalErrors, ReportAloneAndTheCounterKept) {
  struct Case {
    const char* name;
    SettingsFiles settings;
    int number;
    std::string statement;  // the failing statement of the run
  } cases[] = {
      {"no counter file", {std::nullopt, "14\r\n"}, 53, "open_for_input(1, \"VORNEK.DAT\")"},
      {"no colour file", {"7\r\n", std::nullopt}, 53, "open_for_input(2, \"VORNEK2.DAT\")"},
      {"empty counter file", {"", "14\r\n"}, 62, "N = store_single(read_number_field(1))"},
      {"empty colour file", {"7\r\n", ""}, 62, "C = store_single(read_number_field(2))"},
      // Checked before anything is printed: a late check would show the
      // entry's empty lines in a colour that never got set.
      {"colour 32", {"7\r\n", "32\r\n"}, 5, "set_color(round_to_whole16(C))"},
      {"colour minus 1", {"7\r\n", "-1\r\n"}, 5, "set_color(round_to_whole16(C))"},
      // Outside 16 bits: a conversion that wraps would give 40000 - 65536.
      {"colour 40000", {"7\r\n", "40000\r\n"}, 6, "set_color(round_to_whole16(C))"},
      // Above the largest single value: a store that gives infinity goes on.
      {"colour_1E39", {"7\r\n", "1E39\r\n"}, 6, "C = store_single(read_number_field(2))"},
      {"counter_1E39", {"1E39\r\n", "14\r\n"}, 6, "N = store_single(read_number_field(1))"},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, c.settings);
    std::vector<std::string> files = dir.files();
    VtSession s(journal_in(dir, 5));
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(1)) << s.screen_dump();
    // Nothing printed but the report, on the line after the start line.
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(s.row_text(row), "shell line " + std::to_string(row));
    EXPECT_EQ(s.row_text(5), "");
    EXPECT_TRUE(shows_report(s, c.number, journal_line(c.statement), 6));
    for (int row = 7; row <= 25; ++row) EXPECT_EQ(s.row_text(row), "") << "row " << row;
    EXPECT_TRUE(s.terminal_settings_unchanged());
    EXPECT_EQ(dir.files(), files);
    EXPECT_EQ(dir.read_file(kCounterFile), c.settings.counter);
    EXPECT_EQ(dir.read_file(kColourFile), c.settings.colour);
    // Without a terminal the report still reaches a person: on standard
    // error, and the output keeps only the text (here none).
    PipedResult r = run_piped({kJournal}, dir.path());
    EXPECT_EQ(r.status, ExitStatus::exited(1));
    EXPECT_EQ(r.out, "") << visible_bytes(r.out);
    EXPECT_EQ(r.err, error_report_text(c.number, journal_line(c.statement)) + "\n") << visible_bytes(r.err);
    EXPECT_EQ(dir.files(), files);
  });
}

// ------------------------------------------------------------ breaks

// A break that comes after the signal handlers are installed and before the
// cursor question (the break key, or a signal from outside) is acted on
// before anything is shown: no entry, no line end, no report, the counter as
// it was. strace holds the first terminal call after the handlers'
// installation for 400 ms to open the window while the terminal is set up.
TEST(JournalBreak, BreakWhileTheTerminalIsSetUpShowsNothing) {
  if (!tool_installed("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    int signal;
  } cases[] = {
      {"sigterm while the terminal is set up", SIGTERM},
      {"sighup while the terminal is set up", SIGHUP},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "14\r\n"});
    // The third ioctl: the two isatty calls come before the handlers.
    SessionOptions options = run_in(dir, {"strace", "-qq", "-o", "/dev/null", "-e", "trace=ioctl", "-e",
                                          "inject=ioctl:delay_exit=400000:when=3", kJournal});
    options.start_row = 5;
    options.reply = CursorReply::never();
    VtSession s(options);
    pid_t program = s.pid();
    // Once its handler is in place the next terminal call is held for
    // 400 ms, so the break lands inside that window however slowly the
    // program got there.
    ASSERT_TRUE(s.wait_for(
        [&] {
          program = child_running(s.pid(), "journal");
          return program > 0 && catches(program, c.signal);
        },
        kDefaultWait, "journal under strace with its handlers installed"));
    ::kill(program, c.signal);
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_FALSE(screen_shows(s, "JOURNAL")) << s.screen_dump();
    EXPECT_FALSE(screen_shows(s, "Error")) << s.screen_dump();
    EXPECT_EQ(s.row_text(5), "") << "not one line end shown\n" << s.screen_dump();
    EXPECT_EQ(s.row_text(4), "shell line 4");
    EXPECT_EQ(s.cursor(), (VtSession::Cursor{5, 1, true})) << "the cursor where it stood\n" << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
    EXPECT_EQ(dir.read_file(kCounterFile), "7\r\n");
    EXPECT_EQ(dir.files(), names({kCounterFile, kColourFile}));
  });
}

// A break while the answer to the cursor question is awaited ends the wait at
// once (an answer the terminal sends within a moment is still taken, so that
// it does not reach the shell), and then waits, as every break does, for the
// first print_text: the two line ends the entry starts with are shown, the
// entry is not, and the counter is kept. Where no answer came, the output
// goes on at the bottom row, as after a wait that ran out.
TEST(JournalBreak, BreakDuringTheQuestionEndsTheWaitAtOnce) {
  enum class How { quit_key, signal };
  struct Case {
    const char* name;
    How how;
    int signal;        // sent from outside
    Millis into_wait;  // how long after the question the break comes
    CursorReply reply = CursorReply::never();
    bool answered = false;  // the answer came: the line ends are at the cursor
  } cases[] = {
      {"quit key while the answer is awaited", How::quit_key, 0, 0ms},
      {"sigquit while the answer is awaited", How::signal, SIGQUIT, 0ms},
      {"sigterm 100 ms into the wait for the answer", How::signal, SIGTERM, 100ms},
      {"sigint 100 ms into the wait for the answer", How::signal, SIGINT, 100ms},
      {"sighup while the answer is awaited", How::signal, SIGHUP, 0ms},
      {"answer 20 ms after the question is still taken", How::signal, SIGTERM, 0ms, CursorReply::delayed(20ms), true},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "14\r\n"});
    SessionOptions options = run_in(dir, {kJournal});
    options.start_row = 5;
    options.reply = c.reply;
    VtSession s(options);
    ASSERT_TRUE(s.wait_for_query());
    s.pump(c.into_wait);
    const auto broken_at = std::chrono::steady_clock::now();
    if (c.how == How::quit_key) {
      s.send("\x1c");
    } else {
      ::kill(s.pid(), c.signal);
    }
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    // The wait that ran on would have ended 500 ms after the question.
    EXPECT_LT(std::chrono::steady_clock::now() - broken_at, 300ms) << "the wait ran on after the break";
    EXPECT_FALSE(screen_shows(s, "JOURNAL")) << s.screen_dump();
    EXPECT_FALSE(screen_shows(s, "Error")) << s.screen_dump();
    if (c.answered) {
      EXPECT_EQ(s.row_text(4), "shell line 4");
      EXPECT_EQ(s.cursor(), (VtSession::Cursor{7, 1, true})) << "two line ends from the cursor\n" << s.screen_dump();
    } else {
      EXPECT_EQ(s.row_text(2), "shell line 4") << "two line ends from the bottom row\n" << s.screen_dump();
      EXPECT_EQ(s.cursor(), (VtSession::Cursor{24, 1, true})) << s.screen_dump();
    }
    EXPECT_TRUE(s.terminal_settings_unchanged());
    EXPECT_EQ(dir.read_file(kCounterFile), "7\r\n");
    EXPECT_EQ(dir.files(), names({kCounterFile, kColourFile}));
  });
}

// The entry goes to the terminal in one write, before the counter is
// stored: a break while that write is under way ends the program with the
// counter kept.
TEST(JournalBreak, BreakWhileTheEntryIsWrittenStoresNothing) {
  if (!tool_installed("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  write_settings(dir, {"7\r\n", "14\r\n"});
  // Every write to the terminal is held back 300 ms, so the break key typed
  // as soon as the cursor query arrives comes while the entry's write waits.
  std::string log = dir.path("strace.log");
  SessionOptions options = journal_in(dir);
  options.argv = {
      "/bin/sh", "-c",
      "exec strace -o \"$0\" -e trace=write -e inject=write:delay_enter=300000 " + kTracedTerminal + " \"$1\"", log,
      kJournal};
  VtSession s(options);
  ASSERT_TRUE(s.wait_for_query());
  s.send("\x1c");
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
  std::ifstream log_file(log);
  std::string log_text((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>());
  ASSERT_NE(log_text.find("DELAYED"), std::string::npos) << "the writes were not held back:\n" << log_text;
  EXPECT_EQ(s.screen_text().find(std::string(journal::kEntries[6].body[0])), std::string::npos) << s.screen_dump();
  EXPECT_EQ(s.screen_text().find("Error"), std::string::npos) << s.screen_dump();
  EXPECT_TRUE(s.terminal_settings_unchanged());
  // Nothing was stored: the next run shows entry 7 again.
  EXPECT_EQ(dir.read_file(kCounterFile), "7\r\n");
}

}  // namespace
}  // namespace termio_test
