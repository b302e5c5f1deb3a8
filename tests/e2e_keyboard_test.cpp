// The keyboard and the start of a run, on the real programs: where the
// cursor question is asked and where not, programs started in the background, Ctrl-Z where nobody could continue the
// program, and late cursor answers. Every row checks that the terminal's
// modes are the same afterwards.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/programs.hpp"

namespace termio_test {
namespace {

const std::string kTitle = "PERSONAL JOURNAL";

// The process is stopped (by job control).
bool stopped(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t after_name = text.rfind(')');
  return after_name != std::string::npos && text.compare(after_name + 1, 3, " T ") == 0;
}

// ============================================================ where the question is asked

// The position is asked the first time it matters, through the controlling
// terminal when standard input is not a terminal, and never where the answer
// would be typed into another terminal's input or cannot come: with the
// output not a terminal there is no question, no wait, and not one escape
// byte in a file the output goes to. A program that clears the screen first,
// and one on a dumb terminal, never ask.
TEST(KeyboardQuestion, AskedWhereItMattersAndOnlyOnTheProgramsOwnTerminal) {
  // A second terminal, as `journal > /dev/pts/7` names one; nobody answers on it.
  UnreadTerminal other;
  const std::string& other_path = other.path();

  enum class Keys { none, at_once, at_the_question };
  struct Case {
    const char* name;
    std::string program;
    std::string script;        // sh -c, $0 the program
    int queries;               // asked on the session's own terminal
    bool entry_at_the_cursor;  // journal's title two lines below the start row
    bool plain_text;           // not one escape byte sent to the terminal
    bool no_wait;              // ends without waiting for an answer
    bool screen_in_file;       // the output went to the file "out", without one escape byte
    Keys when = Keys::none;    // colorset's answer "14", typed at once or once the question shows
  } cases[] = {
      // clang-format off
      {"journal keyboard dev null asks through the controlling terminal", kJournal, "exec \"$0\" </dev/null", 1,
       true, false, false, false},
      {"journal keyboard a pipe asks through the controlling terminal", kJournal, "echo | exec \"$0\"", 1, true,
       false, false, false},
      {"journal keyboard closed asks through the controlling terminal", kJournal, "exec \"$0\" <&-", 1, true, false,
       false, false},
      {"journal on its terminal asks once", kJournal, "exec \"$0\"", 1, true, false, false, false},
      {"journal output to another terminal asks nothing", kJournal, "exec \"$0\" >" + other_path, 0, false, false,
       false, false},
      {"journal output to another terminal keyboard dev null asks nothing", kJournal,
       "exec \"$0\" </dev/null >" + other_path, 0, false, false, false, false},
      {"journal output to a file asks nothing", kJournal, "exec \"$0\" >out", 0, false, false, true, true},
      {"colorset output to a file asks nothing", kColorset, "exec \"$0\" >out", 0, false, false, true, true,
       Keys::at_once},
      {"colorset keyboard a pipe asks nothing", kColorset, "echo 14 | exec \"$0\"", 0, false, false, true, false},
      {"colorset clears first and asks nothing", kColorset, "exec \"$0\"", 0, false, false, false, false,
       Keys::at_the_question},
      {"journal term dumb plain text and no wait", kJournal, "export TERM=dumb; exec \"$0\"", 0, false, true, true,
       false},
      {"colorset term dumb plain text", kColorset, "export TERM=dumb; exec \"$0\"", 0, false, true, true, false,
       Keys::at_the_question},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "3\r\n"});
    SessionOptions options = run_in(dir, shell(c.script, c.program));
    options.start_row = 6;
    options.start_col = 1;
    auto started = Clock::now();
    VtSession s(options);
    if (c.when == Keys::at_once) s.send("14\r");
    if (c.when == Keys::at_the_question) {
      EXPECT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
      s.send("14\r");
    }
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_EQ(s.queries_seen(), c.queries);
    if (c.entry_at_the_cursor) {
      EXPECT_EQ(row_of(s, kTitle), 8) << s.screen_dump();
    }
    if (c.plain_text) {
      EXPECT_EQ(s.raw_output().find('\x1b'), std::string::npos) << visible_bytes(s.raw_output().substr(0, 300));
    }
    if (c.no_wait) {
      EXPECT_LT(since(started), 450ms) << "waited for an answer that cannot come";
    }
    if (c.screen_in_file) {
      std::string out = dir.read_file("out").value_or("");
      EXPECT_FALSE(out.empty());
      EXPECT_EQ(out.find('\x1b'), std::string::npos) << visible_bytes(out.substr(0, 200));
    }
    EXPECT_TRUE(s.terminal_settings_unchanged());
    if (c.program == kJournal) {
      EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
    } else {
      EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
    }
  });
  // The other terminal got journal's screen but never the question.
  std::string received = other.read_all();
  EXPECT_NE(received.find(kTitle), std::string::npos);
  EXPECT_EQ(received.find("\x1b[6n"), std::string::npos);
}

// ============================================================ a break while the program starts

// A break while journal sets the terminal up or waits for its answer:
// e2e_journal_test, JournalBreak.

// ============================================================ started in the background

// A program started with & leaves the shell's terminal alone: it is held by
// the terminal until fg, so its modes never change and no cursor answer is
// left at the prompt; kill %1 ends it quietly, fg runs it as usual. With its
// output in a file it needs the terminal only for keys: journal runs to its
// end without waiting for fg, colorset is held only at its key wait.
TEST(KeyboardBackground, StartedInTheBackground) {
  struct Case {
    const char* name;
    std::string program;
    std::string output;  // where its output goes: "" for the terminal, else a file
    bool held;           // held by the terminal until `then`
    std::string then;    // typed once it is held
    bool ran;            // the program did its work
    std::string keys;    // typed at its question after fg
  } cases[] = {
      {"journal then kill ends it", kJournal, "", true, "kill %1", false, ""},
      {"colorset then kill ends it", kColorset, "", true, "kill %1", false, ""},
      {"journal then fg shows the entry", kJournal, "", true, "fg", true, ""},
      {"colorset then fg takes the answer", kColorset, "", true, "fg", true, "14\r"},
      {"journal with its output in a file runs to its end", kJournal, "out.txt", false, "", true, ""},
      {"colorset with its output in a file is held at its key wait", kColorset, "out.txt", true, "fg", true, "14\r"},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "3\r\n"});
    VtSession s(interactive_shell(dir));
    ASSERT_TRUE(s.wait_for_text("$"));
    termios shell_modes = s.termios_now();
    s.send(c.program + (c.output.empty() ? "" : " > " + c.output) + " &\r");
    if (c.held) {
      // The job reaches the terminal and is held there: stopped.
      const std::string command = c.program.substr(c.program.rfind('/') + 1);
      ASSERT_TRUE(s.wait_for([&] { return stopped(child_running(s.pid(), command)); }, kDefaultWait, "the job held"))
          << s.screen_dump();
      ASSERT_TRUE(wait_for_shell(s));
      EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "") << "the modes while it is in the background";
      s.send(c.then + "\r");
      if (!c.keys.empty()) {
        // The question shows on the terminal, or the program's raw mode says it waits for its keys.
        if (c.output.empty()) {
          EXPECT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
        } else {
          EXPECT_TRUE(s.wait_for([&] { return (s.termios_now().c_lflag & ECHO) == 0; }, kDefaultWait, "raw mode"));
        }
        s.send(c.keys);
      }
      s.pump(300ms);
    }
    ASSERT_TRUE(wait_for_shell(s));
    ASSERT_TRUE(run_and_wait(s, "wait", "DONE")) << s.screen_dump();
    EXPECT_FALSE(screen_shows(s, ";1R")) << s.screen_dump();
    if (!c.held) {
      EXPECT_FALSE(screen_shows(s, "Stopped")) << s.screen_dump();
    }
    EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "");
    const std::string shown = c.output.empty() ? s.screen_text() : dir.read_file(c.output).value_or("");
    EXPECT_EQ(shown.find(kTitle) != std::string::npos, c.ran && c.program == kJournal) << shown;
    if (!c.output.empty()) {
      EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "no escape byte in the file";
    }
    EXPECT_EQ(dir.read_file(kCounterFile), c.ran && c.program == kJournal ? "8\r\n" : "7\r\n");
    EXPECT_EQ(dir.read_file(kColourFile), c.ran && c.program == kColorset ? "14\r\n" : "3\r\n");
    s.send("exit\r");
    EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
  });
}

// ============================================================ Ctrl-Z

// Where nobody could continue a stopped program (it leads its own session,
// its process group is orphaned), Ctrl-Z is an ordinary key, ignored by the
// line: colorset takes the answer typed around it.
TEST(KeyboardSuspend, CtrlZIsAKeyWhereNobodyCanContinue) {
  const bool have_script = tool_installed("script");
  const bool have_setsid = tool_installed("setsid");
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
  for_each_row(cases, [&](const Case& c) {
    if (!c.runs) {
      std::fprintf(stderr, "note: %s not run: the tool is not installed\n", c.name);
      return;
    }
    TempDir dir;
    write_settings(dir, {"7\r\n", "3\r\n"});
    VtSession s(run_in(dir, c.argv));
    ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
    s.send("1");
    s.pump(100ms);
    s.send("\x1a");
    s.pump(200ms);
    s.send("4\r");
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_TRUE(screen_shows(s, kQuestion + "14")) << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
    EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
  });
}

// Ctrl-Z and fg at the question, and what is drawn again after fg:
// e2e_faults_terminal_test, FaultsSignals.SuspendAndContinueAtTheQuestion.

// ============================================================ late cursor answers

// An answer that comes after the wait, whole or a byte at a time, is taken
// as an answer and dropped: it never becomes part of the typed line, and
// shows nowhere.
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
    Millis type_after;            // the first key, after the question shows
    Millis between_keys = 300ms;  // from "1" to "4" and Enter
  } cases[] = {
      {"whole answer after the wait, before the first key", CursorReply::delayed(700ms), 900ms},
      {"whole answer after the wait, amid the keys", CursorReply::delayed(700ms), 0ms},
      {"whole answer after the wait, between two keys", CursorReply::delayed(800ms), 0ms, 700ms},
      {"byte by byte within the wait", byte_by_byte(0ms, 70ms), 600ms},
      // A terminal's answer and its keys share one stream: keys come before
      // or after the answer, never inside it.
      {"byte by byte after the wait", byte_by_byte(550ms, 70ms), 500ms},
      {"byte by byte across the wait", byte_by_byte(300ms, 90ms), 400ms},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    SessionOptions options = run_in(dir, kAskingProgram);
    options.start_row = 5;
    options.reply = c.reply;
    VtSession s(options);
    ASSERT_TRUE(s.wait_for_text(kQuestion, 3000ms)) << s.screen_dump();
    s.pump(c.type_after);
    s.send("1");
    s.pump(c.between_keys);
    s.send("4\r");
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_TRUE(screen_shows(s, kQuestion + "14")) << s.screen_dump();
    EXPECT_TRUE(screen_shows(s, "\n 14\n")) << "the value taken\n" << s.screen_dump();
    EXPECT_FALSE(screen_shows(s, ";1R")) << s.screen_dump();
    EXPECT_FALSE(screen_shows(s, "[5")) << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// An answer that comes after journal's wait, even after its last line, is
// taken before the terminal goes back to the shell: the shell's next line is
// empty. An answer gone wrong (numbers no terminal gives, an 8-bit CSI, ten
// thousand digits) is no answer and no keys: journal takes it, drops it and
// goes on from the bottom row, and nothing of it reaches the shell either.
TEST(KeyboardLateAnswer, LateOrBrokenAnswersNeverReachTheShell) {
  struct Case {
    const char* name;
    CursorReply reply;
    Millis written_by = 0ms;  // after the shell has the terminal again, the answer is all written
  } cases[] = {
      // clang-format off
      {"whole answer 700 ms late", CursorReply::delayed(700ms), 1200ms},
      {"answer in pieces after the wait", CursorReply::steps([](const std::string& answer, int) {
         return std::vector<ReplyStep>{{600ms, answer.substr(0, 2)}, {150ms, answer.substr(2)}};
       }), 1200ms},
      {"negative numbers", CursorReply::custom("\x1b[-5;-5R")},
      {"an 8-bit csi", CursorReply::custom("\x9b" "-5;9R")},
      {"ten thousand digits", CursorReply::custom("\x1b[" + std::string(10000, '7') + ";1R")},
      {"three numbers", CursorReply::custom("\x1b[3;4;5R")},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "3\r\n"});
    SessionOptions options = interactive_shell(dir);
    options.reply = c.reply;
    VtSession s(options);
    ASSERT_TRUE(s.wait_for_text("$"));
    termios shell_modes = s.termios_now();
    s.send(kJournal + "\r");
    ASSERT_TRUE(s.wait_for_query());
    ASSERT_TRUE(wait_for_shell(s));
    s.pump(c.written_by);
    ASSERT_TRUE(run_and_wait(s, "true", "DONE")) << s.screen_dump();
    for (const char* trace : {";1R", "5R", "^[", "777", "command not found"}) {
      EXPECT_FALSE(screen_shows(s, trace)) << s.screen_dump();
    }
    EXPECT_TRUE(screen_shows(s, kTitle)) << s.screen_dump();
    EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "");
    EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
    s.send("exit\r");
    EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
  });
}

// At the question: a sequence longer than any key is dropped to its final
// byte, its tail never typed; a string that never ends (DCS) swallows keys
// for a quarter of a second at most, Enter included, and the keys after that
// are typed as ever.
TEST(KeyboardSequences, SequencesTheDecoderCannotTakeAreNeverTyped) {
  struct Key {
    std::string bytes;
    Millis after = 0ms;  // the pause before it
  };
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string stored;
  } cases[] = {
      // clang-format off
      {"overlong csi then an answer", {{"\x1b[" + std::string(40, '1') + "~"}, {"14\r", 100ms}}, "14\r\n"},
      {"overlong csi cut short by enter", {{"\x1b[" + std::string(40, '2') + "\r"}, {"14\r", 300ms}}, "14\r\n"},
      // Zeros every 30 ms keep a string open that only a pause of 50 ms
      // would end: after its quarter of a second they are typed, then 7.
      {"dcs kept open by keys typed fast", [] {
         std::vector<Key> keys = {{"\x1bP"}};
         for (int i = 0; i < 15; ++i) keys.push_back({"0", 30ms});
         keys.push_back({"7\r", 30ms});
         return keys;
       }(),
       "7\r\n"},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    VtSession s(colorset_in(dir));
    ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
    for (const Key& key : c.keys) {
      s.pump(key.after);
      s.send(key.bytes);
    }
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_EQ(dir.read_file(kColourFile), c.stored);
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

}  // namespace
}  // namespace termio_test
