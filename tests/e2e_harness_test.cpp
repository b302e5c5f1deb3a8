// The end-to-end harness checked against small shell scripts whose output is
// known byte for byte: if these fail, a failing program test says nothing.
#include <signal.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/rows.hpp"
#include "support/vt_session.hpp"

namespace termio_test {
namespace {

const std::string kProbe = std::string(TOOLS_DIR) + "/harness_cursor_probe";

SessionOptions shell(std::string script) {
  SessionOptions options;
  options.argv = {"/bin/sh", "-c", std::move(script)};
  return options;
}

// A program that writes exactly `bytes` and ends.
SessionOptions writes(std::string bytes) {
  SessionOptions options;
  options.argv = {"/bin/sh", "-c", "printf '%s' \"$1\"", "sh", std::move(bytes)};
  return options;
}

std::string sgr(const std::string& params) { return "\x1b[" + params + "m"; }

// ------------------------------------------------------------ colours

TEST(HarnessColours, EveryCgaColourReadsBackInBothEncodings) {
  // Row n+1: "I" in CGA n as an indexed ANSI colour, then "R" in its exact
  // RGB, then the same two as backgrounds for n < 8.
  std::string bytes;
  for (int n = 0; n < 16; ++n) {
    int ansi = cga_to_ansi(n);
    Rgb rgb = cga_rgb(n);
    std::string triple = std::to_string(rgb.r) + ";" + std::to_string(rgb.g) + ";" + std::to_string(rgb.b);
    bytes += sgr(std::to_string(ansi < 8 ? 30 + ansi : 90 + ansi - 8)) + "I" + sgr("38;2;" + triple) + "R";
    if (n < 8) bytes += sgr("0;" + std::to_string(40 + ansi)) + "i" + sgr("0;48;2;" + triple) + "r";
    bytes += sgr("0") + "\r\n";
  }
  VtSession s(writes(bytes));
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
  for (int n = 0; n < 16; ++n) {
    SCOPED_TRACE("CGA " + std::to_string(n));
    Cell indexed = s.cell(n + 1, 1), direct = s.cell(n + 1, 2);
    EXPECT_EQ(cga_color_of(indexed.fg), n);
    EXPECT_EQ(indexed.fg.rgb, emulator_rgb_of_cga(n));
    EXPECT_EQ(cga_color_of(direct.fg), n);
    EXPECT_EQ(direct.fg.rgb, cga_rgb(n));
    if (n < 8) {
      EXPECT_EQ(cga_color_of(s.cell(n + 1, 3).bg), n);
      EXPECT_EQ(cga_color_of(s.cell(n + 1, 4).bg), n);
    }
  }
}

TEST(HarnessColours, CellsReadAsAPersonSeesThem) {
  struct Case {
    const char* name;
    std::string bytes;
    int fg, bg, attribute;
    bool blink;
  } cases[] = {
      {"ansi 4 is cga blue", sgr("34;40"), 1, 0, 0x01, false},
      {"ansi 1 is cga red", sgr("31;40"), 4, 0, 0x04, false},
      {"ansi 3 is cga brown", sgr("33;40"), 6, 0, 0x06, false},
      {"ansi 90 is cga dark grey", sgr("90;40"), 8, 0, 0x08, false},
      {"ansi 93 is cga yellow", sgr("93;40"), 14, 0, 0x0E, false},
      {"rgb_0000AA_is_cga_blue", sgr("38;2;0;0;170;48;2;0;0;0"), 1, 0, 0x01, false},
      {"rgb one off is no cga colour", sgr("38;2;0;0;171;40"), -1, 0, -1, false},
      {"palette above 15 is no cga colour", sgr("38;5;130;40"), -1, 0, -1, false},
      {"default colours are no cga colour", "", -1, -1, -1, false},
      {"blink sets bit 7", sgr("5;93;44"), 14, 1, 0x9E, true},
      {"blink off again", sgr("5;25;93;44"), 14, 1, 0x1E, false},
      {"reverse swaps what is seen", sgr("7;34;40"), 1, 0, 0x10, false},
      {"bright background is no attribute", sgr("97;104"), 15, 9, -1, false},
  };
  std::string bytes;
  for (const Case& c : cases) bytes += c.bytes + "X" + sgr("0") + "\r\n";
  VtSession s(writes(bytes));
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
  int row = 1;
  for_each_row(cases, [&](const Case& c) {
    Cell cell = s.cell(row++, 1);
    EXPECT_EQ(cell.text, "X");
    EXPECT_EQ(cga_color_of(cell.fg), c.fg) << testing::PrintToString(cell);
    EXPECT_EQ(cga_color_of(cell.bg), c.bg) << testing::PrintToString(cell);
    EXPECT_EQ(cell.blink, c.blink);
    EXPECT_EQ(cga_attribute_of(cell), c.attribute) << testing::PrintToString(cell);
  });
}

TEST(HarnessScreen, Utf8BoxDrawingDecodesToOneCellEach) {
  VtSession s(writes("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x94\x80"));  // ╔═╗ ─
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
  EXPECT_EQ(s.cell(1, 1).text, "╔");
  EXPECT_EQ(s.cell(1, 2).text, "═");
  EXPECT_EQ(s.cell(1, 5).text, "─");
  EXPECT_EQ(s.row_text(1), "╔═╗ ─");
  EXPECT_EQ(s.cursor(), (VtSession::Cursor{1, 6, true}));
}

TEST(HarnessScreen, RowTextTrimsOrKeepsTrailingBlanks) {
  VtSession s(writes("ab  \x1b[2;1Hcd"));
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
  EXPECT_EQ(s.row_text(1), "ab");
  EXPECT_EQ(s.row_text(1, VtSession::Blanks::keep), "ab" + std::string(78, ' '));
  EXPECT_EQ(s.row_text(2), "cd");
}

TEST(HarnessScreen, CursorPositionAndVisibility) {
  struct Case {
    const char* name;
    std::string bytes;
    VtSession::Cursor cursor;
  } cases[] = {
      {"shown at start", "", {1, 1, true}},
      {"hidden by 25l", "\x1b[?25l", {1, 1, false}},
      {"shown again by 25h", "\x1b[?25l\x1b[?25h", {1, 1, true}},
      {"placed by cup", "\x1b[3;7H", {3, 7, true}},
      {"stays in column 80 after the last cell", std::string(80, 'x'), {1, 80, true}},
  };
  for_each_row(cases, [&](const Case& c) {
    VtSession s(writes(c.bytes));
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
    EXPECT_EQ(s.cursor(), c.cursor);
  });
}

TEST(HarnessScreen, StartPositionLeavesTheShellLinesAbove) {
  SessionOptions options = writes("X");
  options.start_row = 10;
  options.start_col = 4;
  VtSession s(options);
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
  EXPECT_EQ(s.row_text(1), "shell line 1");
  EXPECT_EQ(s.row_text(9), "shell line 9");
  EXPECT_EQ(s.row_text(10), "sheX");
  EXPECT_EQ(s.row_text(11), "");
  EXPECT_EQ(s.cursor(), (VtSession::Cursor{10, 5, true}));
  EXPECT_TRUE(s.cell(1, 1).fg.is_default);

  // A screen of the test's own: a hidden cursor stays hidden unless the
  // program shows it.
  SessionOptions own = writes("");
  own.initial_screen = "\x1b[?25l\x1b[31mred\x1b[0m\r\n$ ";
  VtSession t(own);
  ASSERT_EQ(t.wait_exit(), ExitStatus::exited(0));
  EXPECT_EQ(cga_color_of(t.cell(1, 1).fg), 4);
  EXPECT_EQ(t.row_text(2), "$");
  EXPECT_EQ(t.cursor(), (VtSession::Cursor{2, 3, false}));
}

TEST(HarnessScreen, OutputWrittenJustBeforeTheEndIsAllRead) {
  // The pty hands the last bytes over after the writer has gone; a harness
  // that stops reading at the exit loses them now and then.
  for (int run = 0; run < 10; ++run) {
    VtSession s(writes("done"));
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
    ASSERT_EQ(s.raw_output(), "done") << "run " << run;
  }
  VtSession s(shell("seq 1 100"));
  ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
  EXPECT_EQ(s.row_text(24), "100");
  EXPECT_EQ(s.row_text(1), "77");
  ASSERT_EQ(s.scrollback().size(), 76u);
  EXPECT_EQ(s.scrollback().front(), "1");
  EXPECT_EQ(s.scrollback().back(), "76");
}

// ------------------------------------------------------------ the cursor query

TEST(HarnessCursorQuery, AnswersGoByThePlan) {
  struct Case {
    const char* name;
    CursorReply reply;
    int wait_ms;  // the probe's own wait for an answer
    std::string shown;
  } cases[] = {
      // clang-format off
      {"emulator answers its real position", CursorReply::emulator(), 1000, "reply:^[[5;1R reads:1"},
      {"never answered", CursorReply::never(), 200, "reply:none reads:0"},
      {"custom bytes replace the answer", CursorReply::custom("\x1b[12;34R"), 1000, "reply:^[[12;34R reads:1"},
      {"split arrives in two reads", CursorReply::split(4, 80ms), 1000, "reply:^[[5;1R reads:2"},
      {"keys typed in the middle", CursorReply::split(4, 80ms, "ab"), 1000, "reply:^[[5;ab1R"},
      {"late answer still arrives", CursorReply::delayed(150ms), 1000, "reply:^[[5;1R reads:1"},
      {"answer after the wait is missed", CursorReply::delayed(400ms), 100, "reply:none reads:0"},
      {"steps decide per query",
       CursorReply::steps([](const std::string& answer, int query) {
         return std::vector<ReplyStep>{{0ms, "k"}, {30ms, query == 1 ? answer : ""}};
       }),
       1000, "reply:k^[[5;1R"},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    SessionOptions options;
    options.argv = {kProbe, std::to_string(c.wait_ms)};
    options.start_row = 5;
    options.reply = c.reply;
    auto started = std::chrono::steady_clock::now();
    VtSession s(options);
    EXPECT_TRUE(s.wait_for_text(c.shown));
    EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
    EXPECT_EQ(s.queries_seen(), 1);
    if (std::string(c.name) == "late answer still arrives") {
      EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    }
  });
}

TEST(HarnessCursorQuery, TestCanTypeKeysBeforeAnsweringByHand) {
  SessionOptions options;
  options.argv = {kProbe, "2000"};
  options.reply = CursorReply::never();
  VtSession s(options);
  ASSERT_TRUE(s.wait_for_query());
  s.send("14\r");
  s.send(s.cursor_report());
  EXPECT_TRUE(s.wait_for_text("reply:14^J^[[1;1R"));  // the probe keeps ICRNL
  EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
}

// ------------------------------------------------------------ ends and modes

TEST(HarnessProcess, ExitStatusOrSignal) {
  struct Case {
    const char* name;
    std::string script;
    ExitStatus status;
  } cases[] = {
      {"normal end", "true", ExitStatus::exited(0)},
      {"exit code kept", "exit 3", ExitStatus::exited(3)},
      {"signal reported as signal", "kill -TERM $$", ExitStatus::signaled(SIGTERM)},
  };
  for_each_row(cases, [&](const Case& c) {
    VtSession s(shell(c.script));
    EXPECT_EQ(s.wait_exit(), c.status);
  });
}

TEST(HarnessProcess, ProgramThatDoesNotEndIsKilledAndFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        VtSession s(shell("sleep 30"));
        EXPECT_EQ(s.wait_exit(200ms).kind, ExitStatus::Kind::timed_out);
      },
      "did not end within 200 ms");
}

TEST(HarnessProcess, WaitGivesUpOnceTheProgramHasEnded) {
  VtSession s(writes("abc"));
  auto started = std::chrono::steady_clock::now();
  testing::AssertionResult shown = s.wait_for_text("xyz", 10000ms);
  EXPECT_FALSE(shown);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3000ms);
  EXPECT_NE(std::string(shown.message()).find("ended"), std::string::npos) << shown.message();
}

TEST(HarnessProcess, SendingMoreThanAnEndedProgramCanTakeFailsAtOnce) {
  auto started = std::chrono::steady_clock::now();
  EXPECT_NONFATAL_FAILURE(
      {
        VtSession s(shell("true"));
        ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
        s.send(std::string(100000, 'x'));
      },
      "the program has ended");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
}

TEST(HarnessProcess, HangUpAndSignalsReachTheProgram) {
  {
    VtSession s(shell("exec sleep 30"));
    s.close_master();
    EXPECT_EQ(s.wait_exit(2000ms), ExitStatus::signaled(SIGHUP));
  }
  {
    VtSession s(shell("exec sleep 30"));
    s.kill(SIGTERM);
    EXPECT_EQ(s.wait_exit(2000ms), ExitStatus::signaled(SIGTERM));
  }
}

TEST(HarnessProcess, JobControlWorksUnderAnInteractiveShell) {
  SessionOptions options;
  options.argv = {"bash", "--norc", "--noprofile", "-i"};
  options.env_set = {"PS1=$ "};
  VtSession s(options);
  ASSERT_TRUE(s.wait_for_text("$ "));
  s.send("sleep 30\r");
  ASSERT_TRUE(s.wait_for([&] { return s.foreground_command() == "sleep"; }, kDefaultWait, "the job in the foreground"));
  pid_t job = s.foreground_pgrp();
  ::kill(-job, SIGTSTP);
  ASSERT_TRUE(s.wait_for_text("Stopped"));
  ASSERT_TRUE(s.wait_for([&] { return s.foreground_pgrp() == s.pid(); }, kDefaultWait, "the shell in the foreground"));
  s.send("fg\r");
  ASSERT_TRUE(s.wait_for([&] { return s.foreground_pgrp() == job; }, kDefaultWait, "the job in the foreground again"));
  ::kill(-job, SIGKILL);
  ASSERT_TRUE(s.wait_for_text("$ ", kDefaultWait));
  s.send("echo status-$?\r");
  ASSERT_TRUE(s.wait_for_text("status-137"));
  s.send("exit\r");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
}

TEST(HarnessProcess, EnvironmentDirectoryAndTerminal) {
  TempDir dir;
  struct Case {
    const char* name;
    bool truecolor;
    int rows, cols;
    std::string shown;
  } cases[] = {
      {"plain 256 colours", false, 25, 80, "xterm-256color|none|25 80|tty|bar"},
      {"truecolor announced", true, 25, 80, "xterm-256color|truecolor|25 80|tty|bar"},
      {"window size follows the screen", false, 30, 100, "xterm-256color|none|30 100|tty|bar"},
  };
  for_each_row(cases, [&](const Case& c) {
    SessionOptions options = shell(
        "printf '%s|%s|%s|' \"$TERM\" \"${COLORTERM:-none}\" \"$(stty size)\";"
        "if : </dev/tty; then printf 'tty|'; fi; printf '%s\\n' \"${FOO-}\"; pwd; printf '%s' \"${HOME-gone}\"");
    options.cwd = dir.path();
    options.truecolor = c.truecolor;
    options.rows = c.rows;
    options.cols = c.cols;
    options.env_set = {"FOO=bar"};
    options.env_unset = {"HOME"};
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
    EXPECT_EQ(s.row_text(1), c.shown);
    EXPECT_EQ(s.row_text(2), dir.path());
    EXPECT_EQ(s.row_text(3), "gone");
  });
}

TEST(HarnessProcess, ManyKeysAtOnceDoNotDeadlock) {
  // cat sends every line back; the harness must read that while it is still
  // writing. (No echo: the terminal drops echoes when its output is full.)
  SessionOptions options = shell("cat");
  options.adjust_termios = [](termios& t) { t.c_lflag &= ~ECHO; };
  VtSession s(options);
  std::string keys;
  for (int i = 0; i < 2000; ++i) keys += "line " + std::to_string(i) + " of the keys sent in one go\r";
  s.send(keys);
  s.send("\x04");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = s.raw_output().find(" of the keys sent in one go\r\n", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, 2000u);
  EXPECT_EQ(s.row_text(24), "line 1999 of the keys sent in one go");
}

TEST(HarnessProcess, MissingProgramIsReportedAtStart) {
  SessionOptions options;
  options.argv = {"/nonexistent/program"};
  EXPECT_THROW(VtSession s(options), std::runtime_error);
  options.argv = {"/bin/true"};
  options.cwd = "/nonexistent";
  EXPECT_THROW(VtSession s(options), std::runtime_error);
}

TEST(HarnessModes, SettingsCheckSeesAChangeAndOnlyAChange) {
  {
    VtSession s(shell("true"));
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
    EXPECT_TRUE(s.terminal_settings_unchanged());
  }
  {
    VtSession s(shell("stty -echo erase ^H"));
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
    testing::AssertionResult same = s.terminal_settings_unchanged();
    EXPECT_FALSE(same);
    EXPECT_NE(std::string(same.message()).find("c_lflag ECHO turned off"), std::string::npos) << same.message();
    EXPECT_NE(std::string(same.message()).find("c_cc[VERASE] 127 -> 8"), std::string::npos) << same.message();
  }
  {
    // The user's own modes are the ones to keep.
    SessionOptions options = shell("true");
    options.adjust_termios = [](termios& t) { t.c_iflag &= ~IXON; };
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
    EXPECT_EQ(s.termios_at_start().c_iflag & IXON, 0u);
    EXPECT_TRUE(s.terminal_settings_unchanged());
  }
}

// ------------------------------------------------------------ without a terminal

TEST(HarnessPiped, OutputAndStatusWithoutATerminal) {
  PipedResult r = run_piped({"/bin/sh", "-c",
                             "printf 'a\\033b'; cat; echo oops >&2; [ -t 1 ] || printf ' pipe';"
                             " (: </dev/tty) 2>/dev/null || printf ' no-tty'; exit 4"},
                            "", "xyz");
  EXPECT_EQ(r.out,
            "a\x1b"
            "bxyz pipe no-tty");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.status, ExitStatus::exited(4));
}

TEST(HarnessPiped, ProgramThatIgnoresItsInputDoesNotKillTheTest) {
  PipedResult r = run_piped({"/bin/true"}, "", std::string(1 << 20, 'x'));
  EXPECT_EQ(r.status, ExitStatus::exited(0));
}

TEST(HarnessTempDir, FilesLiveUntilTheEnd) {
  std::string where;
  {
    TempDir dir;
    where = dir.path();
    dir.write_file("VORNEK.DAT", "7\r\n");
    EXPECT_TRUE(dir.exists("VORNEK.DAT"));
    EXPECT_FALSE(dir.exists("VORNEK2.DAT"));
    EXPECT_EQ(dir.read_file("VORNEK.DAT"), "7\r\n");
    EXPECT_EQ(dir.read_file("VORNEK2.DAT"), std::nullopt);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"VORNEK.DAT"});
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

}  // namespace
}  // namespace termio_test
