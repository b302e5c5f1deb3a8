// Faults from outside, run on the real programs: a terminal that answers the
// cursor question badly or not at all, keyboards that end or hang up,
// descriptors left closed or non-blocking by whoever started us, signals and
// job control, odd window sizes and environments, and many runs in a row.
// Each case checks what the user sees, that the terminal's modes are given
// back, and what the settings files hold afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "colorset/chart.hpp"
#include "journal/entries.hpp"
#include "support/programs.hpp"

namespace termio_test {
namespace {

const std::string kNonblockExec = std::string(TOOLS_DIR) + "/nonblock_exec";
// CPU time, user and system, of every child this test process has reaped so
// far (and of their reaped descendants). The difference across one run is
// that run's CPU time: a program that spins on a dead keyboard shows here.
double reaped_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// CPU time so far of a process that still runs, with that of the children
// it has reaped (a wrapper script's own commands), from /proc/PID/stat.
double running_cpu_seconds(pid_t pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  long ticks = 0;
  // Fields 3... follow the name: utime, stime, cutime and cstime are 14 to 17.
  for (int number = 3; number <= 17 && fields >> field; ++number)
    if (number >= 14) ticks += std::stol(field);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ============================================================ the cursor question

// Where the question is asked at all, and answers that come after the wait:
// e2e_keyboard_test.

TEST(FaultsCursorAnswer, NobodyAnswersJournalStillShowsItsEntryAndEnds) {
  TempDir dir;
  write_settings(dir);
  SessionOptions options = run_in(dir, {kJournal});
  options.reply = CursorReply::never();
  options.start_row = 10;
  auto started = Clock::now();
  VtSession s(options);
  ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_LT(since(started), 1500ms) << "the wait for the answer is 500 ms";
  EXPECT_EQ(s.queries_seen(), 1);
  EXPECT_TRUE(screen_shows(s, entry_line(7))) << s.screen_dump();
  EXPECT_TRUE(s.terminal_settings_unchanged());
  EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
}

// Keys the user types while the terminal answers are the user's: colorset
// takes them as the first keys of its line, in order, and never as part of
// the answer.
TEST(FaultsCursorAnswer, KeysAroundTheAnswerAreKeptInOrder) {
  struct Case {
    const char* name;
    CursorReply reply;
    std::string typed_at_the_question;  // after the question shows
  } cases[] = {
      // clang-format off
      {"answer split across two reads", CursorReply::split(4, 60ms), "14\r"},
      {"answer split in three", CursorReply::steps([](const std::string& answer, int) {
         return std::vector<ReplyStep>{{0ms, answer.substr(0, 1)}, {40ms, answer.substr(1, 2)}, {40ms, answer.substr(3)}};
       }),
       "14\r"},
      {"keys typed before the answer", CursorReply::steps([](const std::string& answer, int) {
         return std::vector<ReplyStep>{{0ms, "14\r"}, {40ms, answer}};
       }),
       ""},
      // A terminal's answer and its keys share one ordered stream, so keys
      // come before or after the answer, never inside it; between two reads
      // of a split answer they sit at either end.
      {"keys then the first half then the rest", CursorReply::steps([](const std::string& answer, int) {
         return std::vector<ReplyStep>{{0ms, "14\r" + answer.substr(0, 4)}, {60ms, answer.substr(4)}};
       }),
       ""},
      {"first half then the rest and keys", CursorReply::steps([](const std::string& answer, int) {
         return std::vector<ReplyStep>{{0ms, answer.substr(0, 4)}, {60ms, answer.substr(4) + "14\r"}};
       }),
       ""},
      {"keys before and after a split answer", CursorReply::steps([](const std::string& answer, int) {
         return std::vector<ReplyStep>{{0ms, "1"}, {30ms, answer.substr(0, 3)}, {30ms, answer.substr(3)}, {30ms, "4"},
                                       {30ms, "\r"}};
       }),
       ""},
      {"answer and keys in one read", CursorReply::steps([](const std::string& answer, int) {
         return std::vector<ReplyStep>{{0ms, "1" + answer + "4\r"}};
       }),
       ""},
      {"keys but no answer", CursorReply::steps([](const std::string&, int) {
         return std::vector<ReplyStep>{{0ms, "14\r"}};
       }),
       ""},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    SessionOptions options = run_in(dir, kAskingProgram);
    options.start_row = 5;
    options.reply = c.reply;
    VtSession s(options);
    ASSERT_TRUE(s.wait_for_text(kQuestion));
    if (!c.typed_at_the_question.empty()) s.send(c.typed_at_the_question);
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_TRUE(screen_shows(s, kQuestion + "14")) << s.screen_dump();
    EXPECT_TRUE(screen_shows(s, "\n 14\n")) << "the value taken\n" << s.screen_dump();
    EXPECT_EQ(s.queries_seen(), 1);
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// The answer is read several bytes at a time but never past its last byte:
// keys the terminal sends right behind it, in the same write, stay in the
// terminal's input for whoever reads next, here where the kernel would not
// take keys back (not the controlling terminal, no CAP_SYS_ADMIN).
TEST(FaultsCursorAnswer, KeysRightBehindTheAnswerStayForTheShell) {
  struct Case {
    const char* name;
    std::string answer;  // instead of the emulator's
  } cases[] = {
      {"shortest answer", "\x1b[5;1R"},
      {"two digit row", "\x1b[12;1R"},
      {"two digit row and column", "\x1b[12;34R"},
      {"long numbers", "\x1b[0099;00080R"},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir);
    SessionOptions options =
        run_in(dir, shell("setpriv --bounding-set=-sys_admin setsid -w \"$0\"; head -c 3 > typed", kJournal));
    options.start_row = 5;
    options.reply = CursorReply::custom(c.answer + "ls\r");
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_EQ(s.queries_seen(), 1);
    EXPECT_EQ(dir.read_file("typed"), "ls\r");
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// The wait for the answer is 500 ms in all: keys that keep coming in while
// nobody answers must not stretch it.
TEST(FaultsCursorAnswer, TypingWhileNobodyAnswersDoesNotStretchTheWait) {
  TempDir dir;
  SessionOptions options = run_in(dir, kAskingProgram);
  options.reply = CursorReply::steps([](const std::string&, int) {
    std::vector<ReplyStep> keys = {{0ms, "1"}, {300ms, "4"}};
    for (int i = 0; i < 5; ++i) keys.push_back({300ms, " "});
    keys.push_back({300ms, "\r"});
    return keys;  // the last key comes 2.1 s after the question
  });
  VtSession s(options);
  ASSERT_TRUE(s.wait_for_query());
  auto asked = Clock::now();
  EXPECT_TRUE(s.wait_for_text(kQuestion, 3000ms));
  EXPECT_LT(since(asked), 1200ms) << "the question came only after the keys stopped";
  ASSERT_EQ(s.wait_exit(4000ms), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_TRUE(s.terminal_settings_unchanged());
  EXPECT_TRUE(screen_shows(s, "\n 14\n")) << "the value taken\n" << s.screen_dump();
}

// An answer no terminal would give is clamped or ignored: each program shows
// exactly the screen it shows after the sound answer named in the row (or
// after no answer at all), and nothing of the answer is taken for keys.
TEST(FaultsCursorAnswer, AbsurdAnswersAreClampedOrIgnored) {
  const std::string nines(30, '9');
  struct Case {
    const char* name;
    std::string answer;
    std::string same_as;  // empty: as if nobody had answered
  } cases[] = {
      {"row and column 0", "\x1b[0;0R", "\x1b[1;1R"},
      {"row below the screen", "\x1b[40;1R", "\x1b[25;1R"},
      {"both 99999", "\x1b[99999;99999R", "\x1b[25;80R"},
      {"row of 30 digits", "\x1b[" + nines + ";1R", "\x1b[25;1R"},
      {"column of 30 digits", "\x1b[5;" + nines + "R", "\x1b[5;80R"},
      {"row that wraps a 32 bit number", "\x1b[4294967301;1R", "\x1b[25;1R"},
      {"no numbers", "\x1b[;R", ""},
      {"one number", "\x1b[12R", ""},
  };
  struct Program {
    const char* name;
    std::vector<std::string> argv;
    std::string keys;  // typed once the question shows
  } programs[] = {{"journal", {kJournal}, ""}, {"a program that asks, then reads keys", kAskingProgram, "14\r"}};

  auto run = [](const Program& program, const CursorReply& reply, std::string& screen) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "3\r\n"});
    SessionOptions options = run_in(dir, program.argv);
    options.start_row = 8;
    options.start_col = 30;
    options.reply = reply;
    VtSession s(options);
    if (!program.keys.empty()) {
      ASSERT_TRUE(s.wait_for_text(kQuestion));
      s.send(program.keys);
    }
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
    if (program.keys.empty()) {
      EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
    } else {
      EXPECT_TRUE(screen_shows(s, kQuestion + "14")) << s.screen_dump();
    }
    screen = s.screen_text();
    for (const std::string& line : s.scrollback()) screen = line + "\n" + screen;
  };

  for (const Program& program : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.name) + " " + c.name);
      std::string absurd, sound;
      run(program, CursorReply::custom(c.answer), absurd);
      run(program, c.same_as.empty() ? CursorReply::never() : CursorReply::custom(c.same_as), sound);
      EXPECT_EQ(absurd, sound);
    }
  }
}

// ============================================================ the keyboard ends

struct RunResult {
  ExitStatus status;
  std::size_t output_bytes = 0;
  std::string output;
  double cpu_seconds = 0;
  bool settings_unchanged = true;
  std::string settings_message;
};

// The program behind `script` (sh -c, $0 the program), on a terminal or with
// everything on pipes and `input` on standard input.
RunResult run_script(const TempDir& dir, const std::string& program, const std::string& script, bool on_terminal,
                     const std::string& input = {}, Millis timeout = 3000ms) {
  RunResult result;
  double cpu_before = reaped_cpu_seconds();
  if (on_terminal) {
    VtSession s(run_in(dir, shell(script, program)));
    if (!input.empty()) s.send(input);
    result.status = s.wait_exit(timeout);
    result.output = s.raw_output();
    testing::AssertionResult same = s.terminal_settings_unchanged();
    result.settings_unchanged = same;
    result.settings_message = same.message();
  } else {
    PipedOptions options;
    options.argv = shell(script, program);
    options.cwd = dir.path();
    options.stdin_bytes = input;
    options.timeout = timeout;
    PipedResult r = run_piped(options);
    result.status = r.status;
    result.output = r.out + r.err;
  }
  result.output_bytes = result.output.size();
  result.cpu_seconds = reaped_cpu_seconds() - cpu_before;
  return result;
}

// End of input while colorset waits for its answer ends it quietly, like a
// break: no endless asking again, no spinning, the colour file untouched.
TEST(FaultsKeyboard, EndOfInputEndsColorsetQuietly) {
  struct Case {
    const char* name;
    std::string script;
    bool on_terminal;
    std::string input;
  } cases[] = {
      {"pipe closed at once", "exec \"$0\"", false, ""},
      {"pipe ends after an answer out of range", "exec \"$0\"", false, "0\n"},
      {"pipe ends in the middle of a line", "exec \"$0\"", false, "1"},
      {"dev null", "exec \"$0\" </dev/null", false, ""},
      {"stdin closed", "exec \"$0\" <&-", false, ""},
      {"stdin a directory", "exec \"$0\" </", false, ""},
      {"dev null with the screen on a terminal", "exec \"$0\" </dev/null", true, ""},
      {"stdin closed with the screen on a terminal", "exec \"$0\" <&-", true, ""},
      {"answers out of range then the end on a terminal", "printf '0\\n99\\n' | exec \"$0\"", true, ""},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    dir.write_file(kColourFile, "7\r\n");
    RunResult r = run_script(dir, kColorset, c.script, c.on_terminal, c.input);
    EXPECT_EQ(r.status, ExitStatus::exited(0));
    EXPECT_NE(r.output.find(kQuestion), std::string::npos) << visible_bytes(r.output);
    EXPECT_LT(r.output_bytes, 20000u) << "asked again and again";
    EXPECT_LT(r.cpu_seconds, 0.5);
    EXPECT_TRUE(r.settings_unchanged) << r.settings_message;
    EXPECT_EQ(dir.read_file(kColourFile), "7\r\n");
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
  });
}

TEST(FaultsKeyboard, AnswerFromAPipeIsStored) {
  struct Case {
    const char* name;
    std::string script;
    bool on_terminal;
    std::string input;
    std::string stored;
  } cases[] = {
      {"echo 14 into colorset", "echo 14 | exec \"$0\"", true, "", "14\r\n"},
      {"piped with no terminal", "exec \"$0\"", false, "14\n", "14\r\n"},
      {"out of range first", "exec \"$0\"", false, "0\n32\n14\n", "14\r\n"},
      {"line ended by cr lf", "exec \"$0\"", false, "14\r\n", "14\r\n"},
      {"a fraction", "exec \"$0\"", false, "2.5\n", "2.5\r\n"},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    RunResult r = run_script(dir, kColorset, c.script, c.on_terminal, c.input);
    EXPECT_EQ(r.status, ExitStatus::exited(0));
    EXPECT_TRUE(r.settings_unchanged) << r.settings_message;
    EXPECT_EQ(dir.read_file(kColourFile), c.stored);
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
  });
}

// The terminal goes away under colorset while it waits for a key. Ignoring
// or blocking SIGHUP leaves only what the keyboard says (EIO, then end of
// file again and again): colorset must end on that within a second, not spin.
TEST(FaultsKeyboard, HangUpEndsColorsetWithoutSpinning) {
  const std::string block_hangup =
      "import os, signal, sys\n"
      "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  } cases[] = {
      {"hang up signal delivered", {kColorset}},
      {"hang up signal ignored", shell("trap '' HUP; exec \"$0\"", kColorset)},
      {"hang up signal blocked", {"python3", "-c", block_hangup, kColorset}},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    dir.write_file(kColourFile, "7\r\n");
    double cpu_before = reaped_cpu_seconds();
    VtSession s(run_in(dir, c.argv));
    ASSERT_TRUE(s.wait_for_text(kQuestion));
    s.pump(100ms);
    double cpu_at_hang_up = running_cpu_seconds(s.pid());  // the wrappers exec, so this is colorset
    s.close_master();
    auto hung_up = Clock::now();
    EXPECT_EQ(s.wait_exit(1000ms), ExitStatus::exited(0));
    EXPECT_LT(since(hung_up), 1000ms);
    EXPECT_LT(reaped_cpu_seconds() - cpu_before - cpu_at_hang_up, 0.1) << "CPU time after the hang-up";
    EXPECT_EQ(dir.read_file(kColourFile), "7\r\n");
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
  });
}

// O_NONBLOCK left on the terminal by another program: a read gives EAGAIN at
// once and a careless wait spins. The programs wait at no cost, work, and
// leave the flag as they found it.
TEST(FaultsKeyboard, NonBlockingTerminalInheritedFromTheCaller) {
  // $0 nonblock_exec, $1 the program; the flag is looked at after the run.
  const std::string script = "\"$0\" \"$1\"; status=$?; \"$0\" --query >flag; exit $status";
  struct Case {
    const char* name;
    std::string program;
    std::string keys;  // typed after a second at the question; empty: no question
  } cases[] = {
      {"colorset waits for its answer", kColorset, "14\r"},
      {"journal shows its entry", kJournal, ""},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "3\r\n"});
    double cpu_before = reaped_cpu_seconds();
    VtSession s(run_in(dir, shell(script, kNonblockExec, {c.program})));
    if (!c.keys.empty()) {
      ASSERT_TRUE(s.wait_for_text(kQuestion));
      s.pump(1000ms);
      std::vector<pid_t> program = children_of(s.pid());
      ASSERT_EQ(program.size(), 1u);
      EXPECT_LT(running_cpu_seconds(program[0]), 0.1) << "spins while it waits";
      s.send(c.keys);
    }
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_LT(reaped_cpu_seconds() - cpu_before, 0.3) << "spun on EAGAIN";
    EXPECT_TRUE(s.terminal_settings_unchanged());
    EXPECT_EQ(dir.read_file("flag"), "nonblocking\n") << "the caller's flag is given back";
    if (c.keys.empty()) {
      EXPECT_TRUE(screen_shows(s, entry_line(7))) << s.screen_dump();
      EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
    } else {
      EXPECT_TRUE(screen_shows(s, kQuestion + "14")) << s.screen_dump();
      EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
    }
  });
}

// A descriptor 0-2 closed by the caller would be the next one open() hands
// out, and the screen or an error report would be written into a settings
// file. Whatever the program prints, the files hold only their number. A
// closed standard output loses what is written there: a failed write of the
// output, so nothing is stored (its report: e2e_output_test, OutputFailure).
TEST(FaultsKeyboard, ClosedStandardDescriptorsKeepTheSettingsFilesClean) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> argv_prefix;  // before sh -c
    std::string script;
    std::string counter_before, colour_before;  // empty: no such file
    std::string keys;
    ExitStatus status;
    std::string counter_after, colour_after;
  } cases[] = {
      // clang-format off
      {"journal stdout closed fails its output", kJournal, {}, "exec \"$0\" >&-", "7\r\n", "14\r\n", "",
       ExitStatus::exited(1), "7\r\n", "14\r\n"},
      {"journal stderr closed", kJournal, {}, "exec \"$0\" 2>&-", "7\r\n", "14\r\n", "", ExitStatus::exited(0), "8\r\n",
       "14\r\n"},
      {"journal stdin closed", kJournal, {}, "exec \"$0\" <&-", "7\r\n", "14\r\n", "", ExitStatus::exited(0), "8\r\n",
       "14\r\n"},
      {"journal all three closed fails its output", kJournal, {}, "exec \"$0\" <&- >&- 2>&-", "7\r\n", "14\r\n", "",
       ExitStatus::exited(1), "7\r\n", "14\r\n"},
      {"journal stdout closed error report for a missing colour file", kJournal, {}, "exec \"$0\" >&-", "7\r\n", "",
       "", ExitStatus::exited(1), "7\r\n", ""},
      {"journal stdout closed error report for a missing counter file", kJournal, {}, "exec \"$0\" >&- 2>&-", "",
       "14\r\n", "", ExitStatus::exited(1), "", "14\r\n"},
      // The file size limit would cut the counter's write short; the lost
      // entry is reported before that, while nothing is open yet.
      {"journal stdout closed error report while storing", kJournal, {"prlimit", "--fsize=1"},
       "exec \"$0\" >&- 2>&-", "9\r\n", "14\r\n", "", ExitStatus::exited(1), "9\r\n", "14\r\n"},
      {"colorset stdout closed answer from a pipe stores nothing", kColorset, {}, "echo 14 | exec \"$0\" >&-", "",
       "7\r\n", "", ExitStatus::exited(1), "", "7\r\n"},
      {"colorset stdout closed answer typed stores nothing", kColorset, {}, "exec \"$0\" >&-", "", "7\r\n", "14\r",
       ExitStatus::exited(1), "", "7\r\n"},
      {"colorset stdin closed", kColorset, {}, "exec \"$0\" <&-", "", "7\r\n", "", ExitStatus::exited(0), "", "7\r\n"},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    if (!c.counter_before.empty()) dir.write_file(kCounterFile, c.counter_before);
    if (!c.colour_before.empty()) dir.write_file(kColourFile, c.colour_before);
    std::vector<std::string> argv = c.argv_prefix;
    for (const std::string& word : shell(c.script, c.program)) argv.push_back(word);
    VtSession s(run_in(dir, argv));
    if (!c.keys.empty()) s.send(c.keys);
    EXPECT_EQ(s.wait_exit(3000ms), c.status) << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
    auto expect_file = [&](const char* name, const std::string& bytes) {
      if (bytes.empty()) {
        EXPECT_FALSE(dir.exists(name)) << name << " holds \"" << visible_bytes(dir.read_file(name).value_or(""))
                                       << "\"";
      } else {
        EXPECT_EQ(dir.read_file(name), bytes) << name;
      }
    };
    expect_file(kCounterFile, c.counter_after);
    expect_file(kColourFile, c.colour_after);
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
  });
}

// ============================================================ signals and job control

// "LEAK" anywhere but in "echo LEAK", the keys as they were typed.
bool shows_leak(const VtSession& s) {
  for (std::string line : all_lines(s)) {
    for (std::size_t at; (at = line.find("echo LEAK")) != std::string::npos;) line.erase(at, 9);
    if (line.find("LEAK") != std::string::npos) return true;
  }
  return false;
}

// Keys typed ahead when the break comes are the program's and go with it:
// none of them may reach the shell that runs next. The quit key makes the
// terminal itself drop what was typed before it; keys the program has not
// read when a signal from outside comes are its own to drop. To have such
// keys, strace holds every write to the terminal for 100 ms, so the program
// is still printing when they are typed.
TEST(FaultsSignals, KeysTypedAheadOfABreakNeverReachTheShell) {
  struct Case {
    const char* name;
    std::string program;
    bool slowed;
    std::string typed_with_the_command;  // after the command's Enter, in the same write
    std::string shown;                   // on the screen before the keys below; empty: the cursor query
    std::string typed;                   // in one write
    int signal;                          // then sent to the program; 0: none
  } cases[] = {
      // clang-format off
      {"colorset keys right after the break key", kColorset, false, "", kQuestion, "\x1c" "echo LEAK", 0},
      {"colorset keys right before the break key", kColorset, false, "", kQuestion, "echo LEAK\x1c", 0},
      {"colorset keys typed before it started", kColorset, false, "echo LEAK", kQuestion, "\x1c", 0},
      {"colorset keys typed while it draws then sigint", kColorset, true, "", "COLOR SET-UP MENU", "echo LEAK",
       SIGINT},
      // journal writes its entry at once: the keys and the signal come once
      // it has asked where the cursor is (past its start), while its writes
      // are held back, before the entry shows.
      {"journal keys typed while it prints then sigterm", kJournal, true, "", "", "echo LEAK", SIGTERM},
      {"journal keys typed while it prints then sighup", kJournal, true, "", "", "echo LEAK", SIGHUP},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "3\r\n"});
    VtSession s(interactive_shell(dir));
    ASSERT_TRUE(s.wait_for_text("$"));
    termios shell_modes = s.termios_now();
    std::string command = c.program;
    if (c.slowed) {
      command = "strace -qq -o /dev/null " + kTracedTerminal + " -e trace=write -e inject=write:delay_enter=300000 " +
                command;
    }
    s.send(command + "\r" + c.typed_with_the_command);
    std::string name = c.slowed ? "strace" : c.program.substr(c.program.rfind('/') + 1);
    ASSERT_TRUE(wait_for_job(s, name));
    if (c.shown.empty()) {
      ASSERT_TRUE(s.wait_for_query()) << s.screen_dump();
    } else {
      ASSERT_TRUE(s.wait_for_text(c.shown)) << s.screen_dump();
    }
    pid_t program = s.foreground_pgrp();
    if (c.slowed) {
      std::vector<pid_t> traced = children_of(program);
      ASSERT_EQ(traced.size(), 1u);
      program = traced[0];
    } else {
      s.pump(100ms);
    }
    s.send(c.typed);
    if (c.signal != 0) {
      s.pump(50ms);
      ::kill(program, c.signal);
    }
    ASSERT_TRUE(wait_for_shell(s));
    s.pump(300ms);  // whatever leaked is in the shell's input by now
    // A leaked "echo LEAK" would run on this Enter and print LEAK; the
    // shell's own echo then prints the program's status.
    s.send("\r");
    s.send("echo \"DONE-$?\"\r");
    ASSERT_TRUE(s.wait_for([&] { return shows_output(s, "DONE-0"); }, kDefaultWait, "DONE-0")) << s.screen_dump();
    EXPECT_FALSE(shows_leak(s)) << s.screen_dump();
    EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "");
    EXPECT_EQ(dir.read_file(kCounterFile), "7\r\n") << "the break came before journal stored the counter";
    EXPECT_EQ(dir.read_file(kColourFile), "3\r\n");
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
    s.send("exit\r");
    EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
  });
}

// Ctrl-Z at the question: the shell gets its terminal back, and after fg
// the program is in raw mode again and draws again what it drew itself:
// colorset its whole screen (the shell's "Stopped" goes), a program that
// printed below the shell's lines only its own cells (the lines that stood
// on the screen before it started are not blanked). bash puts its own modes
// back when a job stops, which would hide a program that does not; dash
// leaves the terminal as the program left it.
TEST(FaultsSignals, SuspendAndContinueAtTheQuestion) {
  const std::vector<std::string> bash = {"bash", "--norc", "--noprofile", "--noediting", "-i"};
  const std::vector<std::string> dash = {"dash", "-i"};
  struct Case {
    const char* name;
    std::vector<std::string> shell;
    std::vector<std::string> program;  // its command and arguments
    std::string job;                   // the job's command, as /proc names it
    std::string shown;                 // at the question, and again after fg
    bool whole_screen;                 // the program draws the whole screen
    std::string before_the_stop;       // typed at the question before Ctrl-Z
    std::string after_fg;              // typed after fg
    std::string colour;                // the colour file afterwards
    std::string output;                // the end of a line the program printed ("" none)
  } cases[] = {
      // clang-format off
      {"colorset under bash draws its whole screen again", bash, {kColorset}, "colorset", kQuestion + "1", true, "1",
       "4\r", "14\r\n", ""},
      {"colorset under dash draws its whole screen again", dash, {kColorset}, "colorset", kQuestion + "1", true, "1",
       "4\r", "14\r\n", ""},
      {"text printed at the prompt drawn again alone", bash, {kDemo, "t=hello", "ask"}, "screen_demo", "hello?", false,
       "", "7\r", "7\r\n", " 7"},
      {"text after two line ends drawn again alone", bash, {kDemo, "n=2", "t=second", "ask"}, "screen_demo",
       "second?", false, "", "7\r", "7\r\n", " 7"},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    dir.write_file(kColourFile, "7\r\n");
    SessionOptions options = interactive_shell(dir);
    options.argv = c.shell;
    VtSession s(options);
    ASSERT_TRUE(s.wait_for_text("$"));
    termios shell_modes = s.termios_now();
    s.send("echo MARKER-BEFORE\r");
    ASSERT_TRUE(s.wait_for([&] { return shows_output(s, "MARKER-BEFORE"); }, kDefaultWait, "the marker"));
    std::string command;
    for (const std::string& word : c.program) command += (command.empty() ? "'" : " '") + word + "'";
    s.send(command + "\r");
    ASSERT_TRUE(wait_for_job(s, c.job));
    ASSERT_TRUE(s.wait_for_text(c.shown.substr(0, c.shown.size() - c.before_the_stop.size()))) << s.screen_dump();
    EXPECT_TRUE(s.wait_for([&] { return (s.termios_now().c_lflag & ECHO) == 0; }, 2000ms, "raw mode at the question"));
    if (!c.before_the_stop.empty()) {
      s.send(c.before_the_stop);
      ASSERT_TRUE(s.wait_for([&] { return screen_shows(s, c.shown); }, kDefaultWait, "the key typed"))
          << s.screen_dump();
    }
    s.send("\x1a");
    ASSERT_TRUE(s.wait_for_text("Stopped")) << s.screen_dump();
    ASSERT_TRUE(wait_for_shell(s));
    EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "") << "the shell's modes while it is stopped";
    EXPECT_TRUE(s.cursor().visible);
    s.send("fg\r");
    ASSERT_TRUE(wait_for_job(s, c.job));
    EXPECT_TRUE(s.wait_for([&] { return (s.termios_now().c_lflag & (ECHO | ICANON)) == 0; }, 2000ms, "raw mode again"));
    if (c.whole_screen) {
      EXPECT_TRUE(s.wait_for([&] { return !screen_shows(s, "Stopped") && screen_shows(s, c.shown); }, 2000ms,
                             "the question shown again"))
          << s.screen_dump();
    } else {
      s.pump(300ms);  // time to draw again, and so to blank what is not its own if it did
      EXPECT_NE(s.screen_text().find("MARKER-BEFORE"), std::string::npos) << s.screen_dump();
      EXPECT_NE(s.screen_text().find(c.shown), std::string::npos) << s.screen_dump();
    }
    s.send(c.after_fg);
    ASSERT_TRUE(wait_for_shell(s));
    ASSERT_TRUE(run_and_wait(s, "true", "DONE")) << s.screen_dump();
    if (!c.output.empty()) {
      EXPECT_TRUE(shows_output(s, c.output)) << s.screen_dump();
    }
    EXPECT_EQ(termios_differences(shell_modes, s.termios_now()), "");
    EXPECT_EQ(dir.read_file(kColourFile), c.colour);
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
    s.send("exit\r");
    EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
  });
}

// A pane wider than the screen's 80 columns: colorset cleared all of it, so
// after fg the columns right of the 80th are blank again, whatever the shell
// wrote or scrolled there while the program was stopped.
TEST(FaultsSignals, WholeScreenDrawnAgainAcrossAWiderPane) {
  TempDir dir;
  dir.write_file(kColourFile, "7\r\n");
  SessionOptions options = interactive_shell(dir);
  options.cols = 120;
  VtSession s(options);
  ASSERT_TRUE(s.wait_for_text("$"));
  s.send(kColorset + "\r");
  ASSERT_TRUE(wait_for_job(s, "colorset"));
  ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
  s.send("\x1a");
  ASSERT_TRUE(s.wait_for_text("Stopped")) << s.screen_dump();
  ASSERT_TRUE(wait_for_shell(s));
  // A line of 110 characters: the echo and the output cross column 80, and
  // they scroll the screen up.
  ASSERT_TRUE(run_and_wait(s, "printf '%0110d\\n' 0", "LONG")) << s.screen_dump();
  s.send("fg\r");
  ASSERT_TRUE(wait_for_job(s, "colorset"));
  // The screen alone: the shell's "Stopped" has scrolled off into the scrollback.
  const std::string question = kQuestion.substr(0, kQuestion.size() - 1);  // a row's trailing blank is not read
  ASSERT_TRUE(s.wait_for(
      [&] {
        const std::string text = s.screen_text();
        return text.find("Stopped") == std::string::npos && text.find(question) != std::string::npos;
      },
      2000ms, "the question shown again"))
      << s.screen_dump();
  s.pump(300ms);
  // Right of column 80 every cell is a blank on the cleared screen's black.
  for (int row = 1; row <= options.rows; ++row) {
    std::string right;
    for (int col = 81; col <= options.cols; ++col) {
      const Cell cell = s.cell(row, col);
      right += cell.text != " " ? cell.text : (cga_color_of(cell.bg) == 0 ? " " : "#");
    }
    EXPECT_EQ(right, std::string(static_cast<std::size_t>(options.cols - 80), ' ')) << "row " << row << "\n"
                                                                                    << s.screen_dump();
  }
  s.send("4\r");
  ASSERT_TRUE(wait_for_shell(s));
  EXPECT_EQ(dir.read_file(kColourFile), "4\r\n");
  s.send("exit\r");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
}

// Signals that are no break (a window change, a continue without a stop, a
// child's end, urgent data) wake the key wait at most: an escape sequence
// they fall into stays whole, and the line goes on.
TEST(FaultsSignals, OtherSignalsAmidAKeySequenceChangeNothing) {
  for (int signal_number : {SIGWINCH, SIGCONT, SIGCHLD, SIGURG}) {
    SCOPED_TRACE(strsignal(signal_number));
    [&] {
      TempDir dir;
      VtSession s(run_in(dir, {kColorset}));
      ASSERT_TRUE(s.wait_for_text(kQuestion));
      s.send("12\x1b");
      s.kill(signal_number);
      s.send("[D3");
      EXPECT_TRUE(s.wait_for_text(kQuestion + "13")) << s.screen_dump();
      s.send("\r");
      ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
      EXPECT_TRUE(s.terminal_settings_unchanged());
      EXPECT_EQ(dir.read_file(kColourFile), "13\r\n");
    }();
  }
}

// SIGTERM or SIGHUP while journal replaces the counter file. strace holds
// journal in the sync or the rename of the new file for 400 ms, and the
// signal comes in that window: the counter file then holds the old number or
// the new one, whole, and the temporary file is gone. The new file has no
// name during the sync, so the window is found in strace's log, which shows
// a call as it is entered and completes its line when it returns.
TEST(FaultsSignals, SignalWhileJournalStoresTheCounter) {
  struct Case {
    const char* name;
    int signal;
    std::string held;  // the call held at its entry
  } cases[] = {
      {"sigterm in the sync", SIGTERM, "fsync"},
      {"sighup in the sync", SIGHUP, "fsync"},
      {"sigterm in the rename", SIGTERM, "rename"},
      {"sighup in the rename", SIGHUP, "rename"},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir);
    std::string log = dir.path("strace.log");
    VtSession s(run_in(dir, {"strace", "-qq", "-o", log, "-e", "trace=fsync,rename,renameat,renameat2,unlink", "-e",
                             "inject=" + c.held + ":delay_enter=400000:when=1", kJournal}));
    // The held call's line, "" until it is entered.
    auto held_line = [&] {
      std::istringstream trace(read_text(log));
      for (std::string line; std::getline(trace, line);)
        if (line.starts_with(c.held + "(")) return line;
      return std::string();
    };
    ASSERT_TRUE(s.wait_for([&] { return !held_line().empty(); }, 3000ms, "the store held in " + c.held));
    std::vector<pid_t> traced = children_of(s.pid());
    ASSERT_EQ(traced.size(), 1u);
    ::kill(traced[0], c.signal);
    EXPECT_EQ(held_line().find(" = "), std::string::npos) << "the signal came after the held call returned";
    EXPECT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    std::istringstream trace(read_text(log));
    bool held = false;
    for (std::string line; std::getline(trace, line);)
      held = held || (line.starts_with(c.held + "(") && line.ends_with("(DELAYED)"));
    EXPECT_TRUE(held) << read_text(log);
    std::optional<std::string> counter = dir.read_file(kCounterFile);
    EXPECT_TRUE(counter == "7\r\n" || counter == "8\r\n") << visible_bytes(counter.value_or("(none)"));
    EXPECT_EQ(strays(dir, {"strace.log"}), std::vector<std::string>{});
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// ============================================================ writes to the terminal

// A write to the terminal that is interrupted (EINTR) or finds the terminal
// full (EAGAIN) is tried again: the screen comes out exactly as without.
// strace makes every second write to the terminal fail without writing.
TEST(FaultsTerminalWrites, InterruptedOrRefusedWritesLoseNothing) {
  struct Program {
    const char* name;
    std::string path;
    std::string keys;  // typed at the question; empty: none
  } programs[] = {{"journal", kJournal, ""}, {"colorset", kColorset, "14\r"}};
  auto run = [](const Program& program, const std::string& error, std::string& seen) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "12\r\n"});
    std::vector<std::string> argv = {program.path};
    if (!error.empty()) {
      argv = shell("exec strace -qq -o strace.log " + kTracedTerminal +
                       " -e trace=write -e inject=write:error=" + error + ":when=2+2 \"$0\"",
                   program.path);
    }
    SessionOptions options = run_in(dir, argv);
    options.start_row = 3;
    VtSession s(options);
    if (!program.keys.empty()) {
      ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
      s.send(program.keys);
    }
    ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
    if (!error.empty()) {
      std::string trace = read_text(dir.path("strace.log"));
      EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << trace;
    }
    seen = seen_screen(s);
  };
  for_each_row(programs, [&](const Program& program) {
    std::string plain;
    run(program, "", plain);
    for (const char* error : {"EINTR", "EAGAIN"}) {
      SCOPED_TRACE(error);
      std::string injected;
      run(program, error, injected);
      EXPECT_EQ(injected, plain);
    }
  });
}

// ============================================================ window sizes and environments

class FaultsEnvironment : public testing::Test {
 protected:
  // A locale with a decimal comma, built once; empty when it cannot be.
  static void SetUpTestSuite() {
    locales_ = new TempDir;
    std::string command = "localedef -i de_DE -f UTF-8 '" + locales_->path("de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      delete locales_;
      locales_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }
  static TempDir* locales_;
};
TempDir* FaultsEnvironment::locales_ = nullptr;

// Both programs work in any window size and whatever TERM and the locale
// say: journal shows its entry, colorset takes 2.5 and writes it with a
// decimal point, and the terminal is given back.
TEST_F(FaultsEnvironment, AnySizeTermAndLocale) {
  struct Case {
    const char* name;
    int rows, cols;
    std::string setup;  // shell commands before the program starts
  } cases[] = {
      {"size unknown 0x0", 25, 80, "stty rows 0 cols 0; "},
      {"size 24x80", 24, 80, ""},
      {"size 25x80", 25, 80, ""},
      {"size 50x132", 50, 132, ""},
      {"size 10x40", 10, 40, ""},
      {"term unset", 25, 80, "unset TERM; "},
      {"term dumb", 25, 80, "export TERM=dumb; "},
      {"term linux", 25, 80, "export TERM=linux; "},
      {"term xterm 256color", 25, 80, "export TERM=xterm-256color; "},
      {"lang unset", 25, 80, "unset LANG LC_ALL LC_CTYPE LC_NUMERIC LANGUAGE; "},
      {"lang c", 25, 80, "export LANG=C; unset LC_ALL; "},
      {"locale not installed", 25, 80, "export LC_ALL=xx_YY.UTF-8 LANG=xx_YY.UTF-8; "},
      {"locale with a decimal comma", 25, 80, "export LOCPATH=\"$1\" LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8; "},
  };
  for_each_row(cases, [&](const Case& c) {
    std::string locales = locales_ ? locales_->path() : "";
    if (std::string(c.name) == "locale with a decimal comma" && !locales_) {
      // The locale sources come with Debian's "locales" package.
      std::fprintf(stderr, "note: %s not run: localedef could not build de_DE.UTF-8\n", c.name);
      return;
    }
    {
      SCOPED_TRACE("journal");
      TempDir dir;
      write_settings(dir, {"7\r\n", "14\r\n"});
      SessionOptions options = run_in(dir, shell(c.setup + "exec \"$0\"", kJournal, {locales}));
      options.rows = c.rows;
      options.cols = c.cols;
      VtSession s(options);
      ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
      EXPECT_TRUE(screen_shows(s, "PERSONAL JOURNAL")) << s.screen_dump();
      EXPECT_TRUE(screen_shows(s, entry_line(7).substr(0, c.cols - 1))) << s.screen_dump();
      EXPECT_TRUE(s.terminal_settings_unchanged());
      EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
    }
    {
      SCOPED_TRACE("colorset");
      TempDir dir;
      SessionOptions options = run_in(dir, shell(c.setup + "exec \"$0\"", kColorset, {locales}));
      options.rows = c.rows;
      options.cols = c.cols;
      VtSession s(options);
      ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
      s.send("2.5\r");
      ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
      EXPECT_TRUE(screen_shows(s, kQuestion + "2.5")) << s.screen_dump();
      EXPECT_TRUE(s.terminal_settings_unchanged());
      EXPECT_EQ(dir.read_file(kColourFile), "2.5\r\n");
    }
  });
}

// ============================================================ many runs

// Two journals at once: e2e_store_paths_test.

// 1,000 runs in a row walk the counter through 1..50 twenty times: every run
// shows the entry the counter named and stores the next number.
TEST(FaultsEndurance, AThousandRunsWalkTheCounterTwentyTimes) {
  TempDir dir;
  write_settings(dir, {"1\r\n", "14\r\n"});
  int walked_to_50 = 0;
  for (int run = 0; run < 1000; ++run) {
    int shown = run % 50 + 1;
    PipedResult r = run_piped({kJournal}, dir.path());
    ASSERT_EQ(r.status, ExitStatus::exited(0)) << "run " << run << ": " << r.out;
    ASSERT_NE(r.out.find(entry_line(shown)), std::string::npos) << "run " << run << " should show entry " << shown;
    std::string expected = std::to_string(shown % 50 + 1) + "\r\n";
    ASSERT_EQ(dir.read_file(kCounterFile), expected) << "after run " << run;
    if (shown == 50) ++walked_to_50;
  }
  EXPECT_EQ(walked_to_50, 20);
  EXPECT_EQ(strays(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace termio_test
