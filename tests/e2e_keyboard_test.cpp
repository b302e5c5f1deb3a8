// The keyboard and the start of a run, on the real programs: where the
// cursor question is asked and where not, a break while the program starts,
// programs started in the background, Ctrl-Z where nobody could continue the
// program and the screen after fg, and late cursor answers. Every row checks
// that the terminal's modes are the same afterwards.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "colorset/chart.hpp"
#include "journal/entries.hpp"
#include "support/vt_session.hpp"

namespace termio_test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kJournal = JOURNAL_PATH;
const std::string kColorset = COLORSET_PATH;
const std::string kDemo = std::string(TOOLS_DIR) + "/screen_demo";
const std::string kQuestion = std::string(colorset::kQuestion) + "?";  // rows are read with trailing blanks trimmed
const std::string kTitle = "PERSONAL JOURNAL";

Millis since(Clock::time_point start) { return std::chrono::duration_cast<Millis>(Clock::now() - start); }

void settings_files(const TempDir& dir, std::string_view counter = "7\r\n", std::string_view colour = "3\r\n") {
  dir.write_file("VORNEK.DAT", counter);
  dir.write_file("VORNEK2.DAT", colour);
}

SessionOptions run_in(const TempDir& dir, std::vector<std::string> argv) {
  SessionOptions options;
  options.argv = std::move(argv);
  options.cwd = dir.path();
  return options;
}

// `script` for /bin/sh -c, with the program as $0.
std::vector<std::string> shell(const std::string& script, const std::string& program) {
  return {"/bin/sh", "-c", script, program};
}

std::vector<std::string> all_lines(const VtSession& s) {
  std::vector<std::string> lines = s.scrollback();
  std::istringstream rows(s.screen_text());
  for (std::string line; std::getline(rows, line);) lines.push_back(line);
  return lines;
}

bool screen_shows(const VtSession& s, std::string_view text) {
  for (const std::string& line : all_lines(s))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The first screen row that holds `text`, 0 if none.
int row_of(const VtSession& s, std::string_view text) {
  for (int row = 1; row <= 25; ++row)
    if (s.row_text(row).find(text) != std::string::npos) return row;
  return 0;
}

bool has_row(const VtSession& s, std::string_view text) {
  for (int row = 1; row <= 25; ++row)
    if (s.row_text(row) == text) return true;
  return false;
}

// An interactive bash with job control, without line editing so that what
// reaches its input shows as the terminal echoes it.
SessionOptions interactive_shell(const TempDir& dir) {
  SessionOptions options = run_in(dir, {"bash", "--norc", "--noprofile", "--noediting", "-i"});
  options.env_set = {"PS1=$ ", "PS2=> ", "HISTFILE=/dev/null"};
  return options;
}

testing::AssertionResult wait_for_shell(VtSession& s) {
  return s.wait_for([&] { return s.foreground_pgrp() == s.pid(); }, kDefaultWait, "the shell in the foreground");
}

testing::AssertionResult wait_for_job(VtSession& s, const std::string& command) {
  return s.wait_for([&] { return s.foreground_command() == command; }, kDefaultWait, "the job " + command);
}

// A line that ends with `text`: a command's output, not its echo.
bool shows_output(const VtSession& s, const std::string& text) {
  for (const std::string& line : all_lines(s))
    if (line.ends_with(text)) return true;
  return false;
}

// Runs `command` in the shell and waits for its status line.
testing::AssertionResult run_and_wait(VtSession& s, const std::string& command, const std::string& mark) {
  s.send(command + "; echo \"" + mark + "-$?\"\r");
  return s.wait_for([&] { return shows_output(s, mark + "-0"); }, kDefaultWait, mark);
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> found;
  for (pid_t child; list >> child;) found.push_back(child);
  return found;
}

// ============================================================ where the question is asked

// The position is asked the first time it matters, through the controlling
// terminal when standard input is not a terminal, and never where the answer
// would be typed into another terminal's input. A program that clears the
// screen first, and one on a dumb terminal, never ask.
TEST(KeyboardQuestion, AskedWhereItMattersAndOnlyOnTheProgramsOwnTerminal) {
  // A second terminal, as `journal > /dev/pts/7` names one; nobody answers on it.
  int other = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(grantpt(other), 0);
  ASSERT_EQ(unlockpt(other), 0);
  const std::string other_path = ptsname(other);
  int other_slave = open(other_path.c_str(), O_RDWR | O_NOCTTY);  // keeps the other terminal open
  ASSERT_GE(other_slave, 0);

  struct Case {
    const char* name;
    std::string program;
    std::string script;  // sh -c, $0 the program
    int queries;         // asked on the session's own terminal
    bool entry_at_the_cursor;  // journal's title two lines below the start row
    bool plain_text;     // not one escape byte sent
    std::string keys;    // typed once the question shows (colorset)
  } cases[] = {
      {"journal keyboard dev null asks through the controlling terminal", kJournal, "exec \"$0\" </dev/null", 1, true,
       false, ""},
      {"journal keyboard a pipe asks through the controlling terminal", kJournal, "echo | exec \"$0\"", 1, true, false,
       ""},
      {"journal keyboard closed asks through the controlling terminal", kJournal, "exec \"$0\" <&-", 1, true, false,
       ""},
      {"journal on its terminal asks once", kJournal, "exec \"$0\"", 1, true, false, ""},
      {"journal output to another terminal asks nothing", kJournal, "exec \"$0\" >" + other_path, 0, false, false,
       ""},
      {"journal output to another terminal keyboard dev null asks nothing", kJournal,
       "exec \"$0\" </dev/null >" + other_path, 0, false, false, ""},
      {"colorset clears first and asks nothing", kColorset, "exec \"$0\"", 0, false, false, "14\r"},
      {"journal term dumb plain text and no wait", kJournal, "export TERM=dumb; exec \"$0\"", 0, false, true, ""},
      {"colorset term dumb plain text", kColorset, "export TERM=dumb; exec \"$0\"", 0, false, true, "14\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row in a scope of its own: a failing ASSERT ends only its row.
    [&] {
      TempDir dir;
      settings_files(dir);
      SessionOptions options = run_in(dir, shell(c.script, c.program));
      options.start_row = 6;
      options.start_col = 1;
      auto started = Clock::now();
      VtSession s(options);
      if (!c.keys.empty()) {
        EXPECT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
        s.send(c.keys);
      }
      ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
      EXPECT_EQ(s.queries_seen(), c.queries);
      if (c.entry_at_the_cursor) {
        EXPECT_EQ(row_of(s, kTitle), 8) << s.screen_dump();
      }
      if (c.plain_text) {
        EXPECT_EQ(s.raw_output().find('\x1b'), std::string::npos) << visible_bytes(s.raw_output().substr(0, 300));
        EXPECT_LT(since(started), 450ms) << "waited for an answer";
      }
      EXPECT_TRUE(s.terminal_settings_unchanged());
      if (c.program == kJournal) {
        EXPECT_EQ(dir.read_file("VORNEK.DAT"), "8\r\n");
      } else {
        EXPECT_EQ(dir.read_file("VORNEK2.DAT"), "14\r\n");
      }
    }();
  }
  // The other terminal got journal's screen but never the question.
  std::string received;
  fcntl(other, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (ssize_t n; (n = read(other, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  EXPECT_NE(received.find(kTitle), std::string::npos);
  EXPECT_EQ(received.find("\x1b[6n"), std::string::npos);
  close(other_slave);
  close(other);
}

// ============================================================ a break while the program starts

// A break that comes after the signal handlers are installed and before the
// wait for the terminal's answer has ended is acted on before anything is
// shown: no entry, the counter as it was. strace holds the first terminal
// call after the handlers' installation for 400 ms to open that window.
TEST(KeyboardStartUpBreak, BreakWhileStartingShowsAndStoresNothing) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    int signal;
    bool in_setup;  // while the terminal is set up; else while the answer is awaited
  } cases[] = {
      {"sigterm while the terminal is set up", SIGTERM, true},
      {"sighup while the terminal is set up", SIGHUP, true},
      {"sigterm while the answer is awaited", SIGTERM, false},
      {"sigint while the answer is awaited", SIGINT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row in a scope of its own: a failing ASSERT ends only its row.
    [&] {
      TempDir dir;
      settings_files(dir);
      std::vector<std::string> argv = {kJournal};
      if (c.in_setup) {
        // The third ioctl: the two isatty calls come before the handlers.
        argv = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=ioctl", "-e", "inject=ioctl:delay_exit=400000:when=3",
                kJournal};
      }
      SessionOptions options = run_in(dir, argv);
      options.reply = CursorReply::never();
      options.start_row = 5;
      VtSession s(options);
      pid_t program = s.pid();
      if (c.in_setup) {
        // Signalled only once it runs journal: before its exec the child is
        // still strace's, whose dispositions journal would inherit.
        auto running_journal = [&] {
          std::vector<pid_t> children = children_of(s.pid());
          if (children.size() != 1) return false;
          std::ifstream comm("/proc/" + std::to_string(children[0]) + "/comm");
          std::string name;
          return std::getline(comm, name) && name == "journal" && (program = children[0]) > 0;
        };
        ASSERT_TRUE(s.wait_for(running_journal, kDefaultWait, "journal under strace"));
        s.pump(200ms);
      } else {
        ASSERT_TRUE(s.wait_for_query());
        s.pump(100ms);
      }
      ::kill(program, c.signal);
      ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
      EXPECT_FALSE(screen_shows(s, kTitle)) << s.screen_dump();
      EXPECT_EQ(s.row_text(5), "") << "not one line end shown\n" << s.screen_dump();
      EXPECT_EQ(s.row_text(4), "shell line 4");
      EXPECT_TRUE(s.terminal_settings_unchanged());
      EXPECT_EQ(dir.read_file("VORNEK.DAT"), "7\r\n");
    }();
  }
}

// ============================================================ started in the background

// A program started with & leaves the shell's terminal alone: it is held by
// the terminal until fg, so its modes never change and no cursor answer is
// left at the prompt; kill %1 ends it quietly, fg runs it as usual.
TEST(KeyboardBackground, StartedInTheBackground) {
  struct Case {
    const char* name;
    std::string program;
    std::string then;   // typed once the job is in the background
    bool ran;           // the program did its work
    std::string keys;   // typed at its question after fg
  } cases[] = {
      {"journal then kill ends it", kJournal, "kill %1", false, ""},
      {"colorset then kill ends it", kColorset, "kill %1", false, ""},
      {"journal then fg shows the entry", kJournal, "fg", true, ""},
      {"colorset then fg takes the answer", kColorset, "fg", true, "14\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row in a scope of its own: a failing ASSERT ends only its row.
    [&] {
      TempDir dir;
      settings_files(dir);
      VtSession s(interactive_shell(dir));
      ASSERT_TRUE(s.wait_for_text("$"));
      termios shell_modes = s.termios_now();
      s.send(c.program + " &\r");
      s.pump(400ms);
      ASSERT_TRUE(wait_for_shell(s));
      EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "") << "the modes while it is in the background";
      s.send(c.then + "\r");
      if (!c.keys.empty()) {
        EXPECT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
        s.send(c.keys);
      }
      s.pump(300ms);
      ASSERT_TRUE(wait_for_shell(s));
      ASSERT_TRUE(run_and_wait(s, "wait", "DONE")) << s.screen_dump();
      EXPECT_FALSE(screen_shows(s, ";1R")) << s.screen_dump();
      EXPECT_EQ(screen_shows(s, kTitle), c.ran && c.program == kJournal) << s.screen_dump();
      EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "");
      EXPECT_EQ(dir.read_file("VORNEK.DAT"), c.ran && c.program == kJournal ? "8\r\n" : "7\r\n");
      EXPECT_EQ(dir.read_file("VORNEK2.DAT"), c.ran && c.program == kColorset ? "14\r\n" : "3\r\n");
      s.send("exit\r");
      EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
    }();
  }
}

// ============================================================ Ctrl-Z

// Where nobody could continue a stopped program (it leads its own session,
// its process group is orphaned), Ctrl-Z is an ordinary key, ignored by the
// line: colorset takes the answer typed around it.
TEST(KeyboardSuspend, CtrlZIsAKeyWhereNobodyCanContinue) {
  const bool have_script = std::system("command -v script >/dev/null 2>&1") == 0;
  const bool have_setsid = std::system("command -v setsid >/dev/null 2>&1") == 0;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool runs;
  } cases[] = {
      {"colorset leads its own session", {kColorset}, true},
      {"under a shell without job control", shell("\"$0\"; :", kColorset), true},
      {"under script", {"script", "-qec", kColorset, "/dev/null"}, have_script},
      {"under setsid", shell("exec setsid -w \"$0\"", kColorset), have_setsid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row in a scope of its own: a failing ASSERT ends only its row.
    [&] {
      if (!c.runs) {
        std::fprintf(stderr, "note: %s not run: the tool is not installed\n", c.name);
        return;
      }
      TempDir dir;
      settings_files(dir);
      VtSession s(run_in(dir, c.argv));
      ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
      s.send("1");
      s.pump(100ms);
      s.send("\x1a");
      s.pump(200ms);
      s.send("4\r");
      ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
      EXPECT_TRUE(screen_shows(s, kQuestion + " 14")) << s.screen_dump();
      EXPECT_TRUE(s.terminal_settings_unchanged());
      EXPECT_EQ(dir.read_file("VORNEK2.DAT"), "14\r\n");
    }();
  }
}

// After Ctrl-Z and fg the program draws again what it drew itself; the lines
// that stood on the screen before it started are not blanked.
TEST(KeyboardSuspend, AfterFgOnlyTheProgramsOwnCellsAreDrawnAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> operations;  // screen_demo's
    std::string own_text;                 // what the program drew
  } cases[] = {
      {"text printed at the prompt", {"t=hello", "ask"}, "hello"},
      {"text after two line ends", {"n=2", "t=second", "ask"}, "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row in a scope of its own: a failing ASSERT ends only its row.
    [&] {
      TempDir dir;
      VtSession s(interactive_shell(dir));
      ASSERT_TRUE(s.wait_for_text("$"));
      termios shell_modes = s.termios_now();
      ASSERT_TRUE(run_and_wait(s, "echo MARKER-BEFORE", "M"));
      std::string command = kDemo;
      for (const std::string& op : c.operations) command += " '" + op + "'";
      s.send(command + "\r");
      ASSERT_TRUE(wait_for_job(s, "screen_demo"));
      ASSERT_TRUE(s.wait_for_text(c.own_text + "?")) << s.screen_dump();
      s.send("\x1a");
      ASSERT_TRUE(s.wait_for_text("Stopped")) << s.screen_dump();
      ASSERT_TRUE(wait_for_shell(s));
      s.send("fg\r");
      ASSERT_TRUE(wait_for_job(s, "screen_demo"));
      EXPECT_TRUE(s.wait_for([&] { return (s.termios_now().c_lflag & (ECHO | ICANON)) == 0; }, 2000ms, "raw mode"));
      s.pump(300ms);
      EXPECT_TRUE(s.screen_text().find("MARKER-BEFORE") != std::string::npos) << s.screen_dump();
      EXPECT_TRUE(s.screen_text().find(c.own_text + "?") != std::string::npos) << s.screen_dump();
      s.send("7\r");
      ASSERT_TRUE(wait_for_shell(s));
      ASSERT_TRUE(run_and_wait(s, "true", "DONE")) << s.screen_dump();
      EXPECT_TRUE(shows_output(s, " 7")) << s.screen_dump();
      EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "");
      s.send("exit\r");
      EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
    }();
  }
}

// ============================================================ late cursor answers

// An answer that comes after the wait, whole or a byte at a time, is taken
// as an answer and dropped: it never becomes part of the typed line.
TEST(KeyboardLateAnswer, LateOrSlowAnswersNeverBecomeKeys) {
  auto byte_by_byte = [](Millis first, Millis gap) {
    return CursorReply::steps([=](const std::string& answer, int) {
      std::vector<ReplyStep> steps;
      for (std::size_t i = 0; i < answer.size(); ++i) steps.push_back({i == 0 ? first : gap, answer.substr(i, 1)});
      return steps;
    });
  };
  struct Case {
    const char* name;
    CursorReply reply;
    Millis type_after;  // the first key, after the question shows
  } cases[] = {
      {"whole answer after the wait, before the first key", CursorReply::delayed(700ms), 900ms},
      {"whole answer after the wait, amid the keys", CursorReply::delayed(700ms), 0ms},
      {"byte by byte within the wait", byte_by_byte(0ms, 70ms), 600ms},
      // A terminal's answer and its keys share one stream: keys come before
      // or after the answer, never inside it.
      {"byte by byte after the wait", byte_by_byte(550ms, 70ms), 500ms},
      {"byte by byte across the wait", byte_by_byte(300ms, 90ms), 400ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row in a scope of its own: a failing ASSERT ends only its row.
    [&] {
      TempDir dir;
      SessionOptions options = run_in(dir, {kDemo, "t=What color do you want", "ask"});
      options.start_row = 5;
      options.reply = c.reply;
      VtSession s(options);
      ASSERT_TRUE(s.wait_for_text(kQuestion, 3000ms)) << s.screen_dump();
      s.pump(c.type_after);
      s.send("1");
      s.pump(300ms);
      s.send("4\r");
      ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
      EXPECT_TRUE(screen_shows(s, kQuestion + " 14")) << s.screen_dump();
      EXPECT_TRUE(has_row(s, " 14")) << "the value taken\n" << s.screen_dump();
      EXPECT_FALSE(screen_shows(s, ";1R")) << s.screen_dump();
      EXPECT_TRUE(s.terminal_settings_unchanged());
    }();
  }
}

// An answer that comes after journal's wait, even after its last line, is
// taken before the terminal goes back to the shell: the shell's next line is
// empty.
TEST(KeyboardLateAnswer, LateAnswerNeverReachesTheShell) {
  struct Case {
    const char* name;
    CursorReply reply;
  } cases[] = {
      {"whole answer 700 ms late", CursorReply::delayed(700ms)},
      {"answer in pieces after the wait", CursorReply::steps([](const std::string& answer, int) {
         return std::vector<ReplyStep>{{600ms, answer.substr(0, 2)}, {150ms, answer.substr(2)}};
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row in a scope of its own: a failing ASSERT ends only its row.
    [&] {
      TempDir dir;
      settings_files(dir);
      SessionOptions options = interactive_shell(dir);
      options.reply = c.reply;
      VtSession s(options);
      ASSERT_TRUE(s.wait_for_text("$"));
      termios shell_modes = s.termios_now();
      s.send(kJournal + "\r");
      ASSERT_TRUE(s.wait_for_query());
      ASSERT_TRUE(wait_for_shell(s));
      s.pump(1200ms);  // the answer is all written by now
      ASSERT_TRUE(run_and_wait(s, "true", "DONE")) << s.screen_dump();
      EXPECT_FALSE(screen_shows(s, ";1R")) << s.screen_dump();
      EXPECT_FALSE(screen_shows(s, "^[")) << s.screen_dump();
      EXPECT_FALSE(screen_shows(s, "command not found")) << s.screen_dump();
      EXPECT_TRUE(screen_shows(s, kTitle)) << s.screen_dump();
      EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "");
      EXPECT_EQ(dir.read_file("VORNEK.DAT"), "8\r\n");
      s.send("exit\r");
      EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
    }();
  }
}

}  // namespace
}  // namespace termio_test
