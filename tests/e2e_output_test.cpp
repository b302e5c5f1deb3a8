// The output side of the terminal, for real: narrow and wide terminals, a
// terminal that stops reading, signals that end the program, GNU screen,
// blink on terminals that cannot blink, output that cannot be written, plain
// text without a terminal, and how few writes a run costs. Every run on a
// terminal also checks that the terminal's modes are the same afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/programs.hpp"

namespace termio_test {
namespace {

// The report as it is printed for a statement of journal's.
std::string journal_report(int number, const std::string& statement) {
  return error_report_text(number, journal_line(statement));
}

const std::string kStoreStatement = "open_for_output(1, \"VORNEK.DAT\")";

// Every row of the screen, blanks kept.
std::vector<std::string> rows_of(const VtSession& s, int rows) {
  std::vector<std::string> text;
  for (int row = 1; row <= rows; ++row) text.push_back(s.row_text(row));
  return text;
}

// ================================================================ narrow and wide

struct SizeCase {
  const char* name;
  std::string program;
  int cols;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// The screen of a run of `program` on a terminal `cols` wide, once it has
// drawn all it draws (journal's end, colorset's question).
std::vector<std::string> screen_at_width(const std::string& program, int cols) {
  TempDir dir;
  write_settings(dir);
  SessionOptions options = run_in(dir, {program});
  options.cols = cols;
  VtSession s(options);
  std::vector<std::string> rows;
  if (program == kColorset) {
    EXPECT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
    rows = rows_of(s, 25);
    s.send("\x1c");
  }
  EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
  if (rows.empty()) rows = rows_of(s, 25);
  EXPECT_TRUE(s.terminal_settings_unchanged());
  return rows;
}

class ScreenWidth : public testing::TestWithParam<SizeCase> {};

// Each row shows what the same row shows on 80 columns, cut at the
// terminal's edge: never another character in the last column.
TEST_P(ScreenWidth, ShowsOnlyTheTextThatBelongsInEachColumn) {
  const SizeCase& c = GetParam();
  const std::vector<std::string> full = screen_at_width(c.program, 80);
  const std::vector<std::string> shown = screen_at_width(c.program, c.cols);
  ASSERT_EQ(full.size(), shown.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    // The rows compared are plain ASCII or box drawing; cut by characters.
    std::string cut;
    int characters = 0;
    for (std::size_t at = 0; at < full[i].size() && characters < c.cols; ++characters) {
      std::size_t length = 1;
      unsigned char lead = static_cast<unsigned char>(full[i][at]);
      if (lead >= 0xE0)
        length = 3;
      else if (lead >= 0xC0)
        length = 2;
      cut += full[i].substr(at, length);
      at += length;
    }
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    EXPECT_EQ(shown[i], cut) << "row " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenWidth,
                         testing::Values(SizeCase{"journal cut at 50 columns", kJournal, 50},
                                         SizeCase{"journal cut at 60 columns", kJournal, 60},
                                         SizeCase{"colorset cut at 50 columns", kColorset, 50},
                                         SizeCase{"colorset cut at 60 columns", kColorset, 60},
                                         SizeCase{"journal unchanged on 132 columns", kJournal, 132},
                                         SizeCase{"colorset unchanged on 132 columns", kColorset, 132}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return row_name(info.param.name); });

// ================================================================ a terminal nobody reads

// A terminal nobody reads, as the program's controlling terminal, read
// only when the test says so. Its buffer is filled before the program
// starts, so the program's first write to the terminal finds no room.
class StalledTerminal {
 public:
  StalledTerminal() : master_(terminal_.master()), slave_(terminal_.slave()) {
    tcgetattr(slave_, &at_start_);
    // A description of its own, so the slave the program gets stays blocking.
    int filler = open(terminal_.path().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (filler < 0) throw std::runtime_error("open pts");
    // Blocks first, then single bytes, until not one more byte fits; the
    // kernel moves bytes on towards the master a moment later, so again.
    std::string block(4096, 'x');
    for (int round = 0; round < 3; ++round) {
      for (std::size_t size : {block.size(), std::size_t{1}}) {
        while (write(filler, block.data(), size) > 0) {
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    close(filler);
  }
  ~StalledTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The program in `cwd` on the terminal, as its controlling terminal.
  void start(const std::vector<std::string>& argv, const std::string& cwd) {
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(slave_, fd);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }

  // The exit status once the program has ended within `timeout`; nothing if
  // it still runs. Reads the master meanwhile when `drain`.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout, bool drain) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (drain) read_master();
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        if (drain) read_master();
        if (WIFEXITED(status)) return ExitStatus::exited(WEXITSTATUS(status));
        return ExitStatus::signaled(WTERMSIG(status));
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }

  void signal(int number) const { ::kill(pid_, number); }
  void type(std::string_view keys) const { [[maybe_unused]] ssize_t n = write(master_, keys.data(), keys.size()); }
  // Another program makes the terminal's shared description non-blocking.
  void make_nonblocking() const { fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK); }
  // The test reads `count` bytes, making that much room.
  void read_some(std::size_t count) {
    std::string bytes(count, '\0');
    ssize_t got = read(master_, bytes.data(), count);
    if (got > 0) output_.append(bytes.data(), static_cast<std::size_t>(got));
  }
  const std::string& output() const { return output_; }
  std::string settings_changes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return termios_differences(at_start_, now);
  }

 private:
  void read_master() { output_ += terminal_.read_all(); }

  UnreadTerminal terminal_;
  int master_, slave_;
  pid_t pid_ = -1;
  termios at_start_{};
  std::string output_;
};

struct BreakCase {
  const char* name;
  std::string program;
  int signal;  // sent to the program; 0: the break key typed instead
};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BlockedTerminal : public testing::TestWithParam<BreakCase> {};

// The program waits on the full terminal; a break ends it within a second,
// with nothing stored and the terminal's modes given back.
TEST_P(BlockedTerminal, BreakEndsTheProgramAtOnceWithNothingStored) {
  const BreakCase& c = GetParam();
  TempDir dir;
  write_settings(dir);
  StalledTerminal terminal;
  terminal.start({c.program}, dir.path());
  ASSERT_EQ(terminal.wait(400ms, false), std::nullopt) << "the program did not wait for the terminal";
  auto sent = std::chrono::steady_clock::now();
  if (c.signal != 0) {
    terminal.signal(c.signal);
  } else {
    terminal.type("\x1c");  // Ctrl-\, the break key
  }
  std::optional<ExitStatus> status = terminal.wait(2000ms, false);
  ASSERT_NE(status, std::nullopt) << "a break did not end the program on a terminal that takes nothing";
  EXPECT_EQ(*status, ExitStatus::exited(0));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1000ms);
  EXPECT_EQ(dir.read_file(kCounterFile), "7\r\n");
  EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
  EXPECT_EQ(strays(dir), std::vector<std::string>{});
  EXPECT_EQ(terminal.settings_changes(), "");
}

INSTANTIATE_TEST_SUITE_P(Breaks, BlockedTerminal,
                         testing::Values(BreakCase{"journal ends at sigterm", kJournal, SIGTERM},
                                         BreakCase{"journal ends at sighup", kJournal, SIGHUP},
                                         BreakCase{"journal ends at sigint", kJournal, SIGINT},
                                         BreakCase{"journal ends at sigquit", kJournal, SIGQUIT},
                                         BreakCase{"journal ends at break key", kJournal, 0},
                                         BreakCase{"colorset ends at sigterm", kColorset, SIGTERM},
                                         BreakCase{"colorset ends at break key", kColorset, 0}),
                         [](const testing::TestParamInfo<BreakCase>& info) { return row_name(info.param.name); });

// A terminal that takes nothing for longer than any timeout: journal waits,
// and once it is read again the whole entry arrives and only then is the
// counter moved on.
TEST(BlockedTerminalWait, TheEntryArrivesWholeHoweverLongTheTerminalWaits) {
  struct Case {
    const char* name;
    std::chrono::milliseconds stalled;
    // Another program sets O_NONBLOCK on the terminal while journal waits,
    // and a few bytes are read, so journal's next write finds the terminal
    // full and non-blocking.
    bool made_nonblocking;
  } cases[] = {
      {"entry whole after 1500 ms stalled", 1500ms, false},
      {"entry whole after 2500 ms stalled and made non blocking", 2500ms, true},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir);
    StalledTerminal terminal;
    terminal.start({kJournal}, dir.path());
    std::this_thread::sleep_for(200ms);
    if (c.made_nonblocking) {
      terminal.make_nonblocking();
      terminal.read_some(16);
    }
    ASSERT_EQ(terminal.wait(c.stalled - 200ms, false), std::nullopt) << "journal gave up on the terminal";
    EXPECT_EQ(dir.read_file(kCounterFile), "7\r\n") << "the counter moved on before the entry was shown";
    std::optional<ExitStatus> status = terminal.wait(5000ms, true);
    ASSERT_NE(status, std::nullopt);
    EXPECT_EQ(*status, ExitStatus::exited(0));
    for (const std::string& line : entry_lines(7)) {
      if (line.empty()) continue;
      EXPECT_NE(terminal.output().find(line), std::string::npos) << "missing: " << line;
    }
    EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
    EXPECT_EQ(terminal.settings_changes(), "");
  });
}

// ================================================================ signals that end the program

struct SignalCase {
  const char* name;
  int signal;
  std::optional<std::string> colour = std::nullopt;  // the colour file before the run, and after it; nothing: none
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndingSignal : public testing::TestWithParam<SignalCase> {};

// colorset waits at its question, with the terminal raw, auto-wrap off, the
// scroll region set; the signal (sent from outside, a crash signal among
// them) ends it by that signal, but only after the terminal is given back:
// its modes, the cursor, the pen, auto-wrap, and the whole screen scrolling
// for the shell. Nothing is stored.
TEST_P(EndingSignal, GivesTheTerminalBackBeforeTheProgramEnds) {
  const SignalCase& c = GetParam();
  TempDir dir;
  if (c.colour) dir.write_file(kColourFile, *c.colour);
  VtSession s(run_in(dir, shell("ulimit -c 0; \"$0\"; echo \"status $?\"; seq 1 30", kColorset)));
  ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
  std::vector<pid_t> program = children_of(s.pid());
  ASSERT_EQ(program.size(), 1u);
  ::kill(program[0], c.signal);
  ASSERT_EQ(s.wait_exit(3000ms), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_TRUE(screen_shows(s, "status " + std::to_string(128 + c.signal))) << "ended by the signal\n"
                                                                           << s.screen_dump();
  EXPECT_TRUE(s.terminal_settings_unchanged());
  EXPECT_EQ(s.row_text(24), "30") << "the last row scrolls with the rest again\n" << s.screen_dump();
  EXPECT_TRUE(s.cell(24, 1).fg.is_default);
  EXPECT_TRUE(s.cell(24, 1).bg.is_default);
  EXPECT_TRUE(s.cursor().visible);
  const std::string& raw = s.raw_output();
  std::size_t wrap = raw.rfind("\x1b[?7");
  ASSERT_NE(wrap, std::string::npos);
  EXPECT_EQ(raw.substr(wrap, 5), "\x1b[?7h") << "auto-wrap left off";
  EXPECT_NE(raw.find("\x1b[r", raw.rfind("\x1b[1;")), std::string::npos) << "scroll region left set";
  EXPECT_EQ(dir.read_file(kColourFile), c.colour);
  EXPECT_EQ(strays(dir), std::vector<std::string>{});
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    testing::Values(SignalCase{"sigusr1 ends it", SIGUSR1}, SignalCase{"sigusr2 ends it", SIGUSR2},
                    SignalCase{"sigalrm ends it", SIGALRM}, SignalCase{"sigvtalrm ends it", SIGVTALRM},
                    SignalCase{"sigprof ends it", SIGPROF}, SignalCase{"sigxcpu ends it", SIGXCPU},
                    SignalCase{"sigsys ends it", SIGSYS}, SignalCase{"sigtrap ends it", SIGTRAP},
                    SignalCase{"sigio ends it", SIGIO}, SignalCase{"sigpwr ends it", SIGPWR},
                    SignalCase{"sigstkflt ends it", SIGSTKFLT},
                    SignalCase{"sigsegv ends it as before creating no file", SIGSEGV},
                    SignalCase{"sigabrt ends it as before creating no file", SIGABRT},
                    SignalCase{"sigsegv ends it keeping the colour", SIGSEGV, "7\r\n"},
                    SignalCase{"sigabrt ends it keeping the colour", SIGABRT, "7\r\n"},
                    SignalCase{"sigbus ends it keeping the colour", SIGBUS, "7\r\n"},
                    SignalCase{"sigfpe ends it keeping the colour", SIGFPE, "7\r\n"},
                    SignalCase{"sigill ends it keeping the colour", SIGILL, "7\r\n"}),
    [](const testing::TestParamInfo<SignalCase>& info) { return row_name(info.param.name); });
// clang-format on

// A signal the program was started with ignored stays ignored.
TEST(EndingSignalIgnored, StaysIgnored) {
  TempDir dir;
  VtSession s(run_in(dir, shell("trap '' USR1; exec \"$0\"", kColorset)));
  ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
  s.kill(SIGUSR1);
  s.pump(200ms);
  s.send("14\r");
  EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
  EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

// ================================================================ colours inside GNU screen

TEST(ColourDepth, SixteenColoursInsideGnuScreen) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool exact_colours;  // 24-bit: no palette index
  } cases[] = {
      {"truecolor terminal gets exact colours", {}, true},
      {"gnu_screen_named_by_STY_gets_16_colours", {"STY=1234.pts-0.host"}, false},
      {"gnu_screen_named_by_TERM_gets_16_colours", {"TERM=screen.xterm-256color"}, false},
      {"gnu_screen_256_named_by_TERM_gets_16_colours", {"TERM=screen-256color"}, false},
      // tmux also says screen in TERM, and passes 24-bit colour on.
      {"tmux naming itself screen gets exact colours", {"TERM=screen-256color", "TMUX=/tmp/tmux-0/default,1,0"}, true},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir);
    SessionOptions options = journal_in(dir);
    options.truecolor = true;
    options.env_set = c.env;
    options.env_unset = {"STY", "TMUX"};
    VtSession s(options);
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    Cell title = s.cell(3, 1);
    EXPECT_EQ(cga_color_of(title.fg), 14) << testing::PrintToString(title);
    EXPECT_EQ(title.fg.index < 0, c.exact_colours) << testing::PrintToString(title);
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// ================================================================ blink

// The first cell of a chart label on the screen.
Cell label_cell(const VtSession& s, const std::string& label) {
  for (int row = 1; row <= 25; ++row) {
    std::size_t at = s.row_text(row).find(label);
    if (at != std::string::npos) return s.cell(row, static_cast<int>(at) + 1);
  }
  ADD_FAILURE() << label << " not on the screen\n" << s.screen_dump();
  return {};
}

TEST(Blink, BlinkingLabelsLookDifferentUnderEveryTerminal) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool blinks;       // the terminal draws SGR 5; where it does not, blink itself does not count
    bool sgr5 = true;  // SGR 5 is sent: not where the terminal draws it as something worse than nothing
  } cases[] = {
      // clang-format off
      {"xterm shows blink alone", {}, true},
      {"linux console shows blink alone", {"TERM=linux"}, true},
      {"kitty marks blink another way", {"TERM=xterm-kitty"}, false},
      {"alacritty marks blink another way", {"TERM=alacritty"}, false},
      {"ghostty marks blink another way", {"TERM=xterm-ghostty"}, false},
      {"ghostty by program marks blink another way", {"TERM_PROGRAM=ghostty"}, false},
      {"editor terminal marks blink another way", {"TERM_PROGRAM=vscode"}, false},
      {"iterm2 marks blink another way", {"TERM_PROGRAM=iTerm.app"}, false},
      {"zed marks blink another way", {"TERM_PROGRAM=zed"}, false},
      {"kitty started as xterm marks blink another way", {"TERM=xterm-256color", "KITTY_WINDOW_ID=1"}, false},
      {"kitty under tmux marks blink another way",
       {"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0", "KITTY_WINDOW_ID=1"}, false},
      {"alacritty under screen marks blink another way",
       {"TERM=screen.xterm-256color", "STY=1234.pts-0.host", "ALACRITTY_WINDOW_ID=94"}, false},
      {"older alacritty under tmux marks blink another way",
       {"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0", "ALACRITTY_SOCKET=/run/a.sock"}, false},
      {"rxvt gets an underline and no blink", {"TERM=rxvt-unicode-256color"}, false, false},
      {"rxvt under tmux gets an underline and no blink",
       {"TERM=tmux-256color", "TMUX=/tmp/tmux-0/default,1,0", "COLORTERM=rxvt-xpm"}, false, false},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    SessionOptions options = colorset_in(dir);
    options.env_set = c.env;
    options.env_unset = {"TERM_PROGRAM",        "COLORTERM",       "TMUX", "STY", "KITTY_WINDOW_ID",
                         "ALACRITTY_WINDOW_ID", "ALACRITTY_SOCKET"};
    VtSession s(options);
    ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
    // Colour 4 and colour 20 are the same red, 20 blinking.
    Cell plain = label_cell(s, "Color 4");
    Cell blinking = label_cell(s, "Color  20");
    EXPECT_EQ(cga_color_of(plain.fg), cga_color_of(blinking.fg));
    EXPECT_EQ(blinking.blink, c.sgr5);
    EXPECT_FALSE(plain.blink);
    const bool differs_besides_blink =
        plain.underline != blinking.underline || plain.bold != blinking.bold || plain.reverse != blinking.reverse;
    EXPECT_TRUE(c.blinks || differs_besides_blink)
        << testing::PrintToString(plain) << " " << testing::PrintToString(blinking);
    // Where the terminal blinks, blink alone marks the text.
    if (c.blinks) {
      EXPECT_FALSE(differs_besides_blink);
    }
    s.send("\x1c");
    EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
    EXPECT_TRUE(s.terminal_settings_unchanged());
  });
}

// ================================================================ output that cannot be written

// The counter moves on only for an entry that was shown. A failed write of
// the output is the error of its errno, on standard error; a standard output
// closed at start fails as the closed descriptor (EBADF, which the errno
// mapping has no row for: any other failure, 51). A reader that
// stops reading (head -c1) or is gone before the first byte keeps the
// present behaviour: the program's writes fail with EPIPE instead of killing
// it, and it does its work to the end.
TEST(OutputFailure, TheCounterMovesOnOnlyForAnEntryThatWasShown) {
  struct Case {
    const char* name;
    std::string program;
    std::string script;  // bash -c, $0 the program
    bool needs_strace;
    int status;
    std::string counter, colour;     // the settings files afterwards
    std::string out;                 // standard output
    std::optional<std::string> err;  // standard error; nothing: not checked
  } cases[] = {
      {"output to dev full is error 61", kJournal, "\"$0\" > /dev/full", false, 1, "7\r\n", "14\r\n", "",
       journal_report(61, kStoreStatement) + "\n"},
      {"full disk on append is error 61", kJournal,
       "strace -qq -o /dev/null -P \"$PWD/OUT\" -e trace=write -e inject=write:error=ENOSPC \"$0\" >> OUT", true, 1,
       "7\r\n", "14\r\n", "", journal_report(61, kStoreStatement) + "\n"},
      {"medium fault is error 72", kJournal,
       "strace -qq -o /dev/null -P \"$PWD/OUT\" -e trace=write -e inject=write:error=EIO \"$0\" > OUT", true, 1,
       "7\r\n", "14\r\n", "", journal_report(72, kStoreStatement) + "\n"},
      // The status of journal itself, not of the pipeline's last command.
      {"journal into head c1 stores", kJournal,
       "{ \"$0\"; echo \"status $?\" >&2; } | head -c1 > /dev/null; echo \"status ${PIPESTATUS[0]}\"", false, 0,
       "8\r\n", "14\r\n", "status 0\n", "status 0\n"},
      {"journal reader gone before the first write stores", kJournal,
       "{ sleep 0.2; exec \"$0\"; } | true; echo \"status ${PIPESTATUS[0]}\"", false, 0, "8\r\n", "14\r\n",
       "status 0\n", std::nullopt},
      {"colorset reader gone before the first write stores", kColorset,
       "echo 3 | { sleep 0.2; exec \"$0\"; } | true; echo \"status ${PIPESTATUS[1]}\"", false, 0, "7\r\n", "3\r\n",
       "status 0\n", std::nullopt},
      {"written whole stores", kJournal, "\"$0\" > OUT", false, 0, "8\r\n", "14\r\n", "", ""},
      {"output closed is error 51", kJournal, "\"$0\" >&-", false, 1, "7\r\n", "14\r\n", "",
       journal_report(51, kStoreStatement) + "\n"},
      {"colorset output closed stores nothing", kColorset, "echo 3 | \"$0\" >&-", false, 1, "7\r\n", "14\r\n", "",
       error_report_text(51, colorset_line("open_for_output(1")) + "\n"},
  };
  for_each_row(cases, [&](const Case& c) {
    if (c.needs_strace && !tool_installed("strace")) {
      std::cout << "[  SKIPPED ] " << c.name << ": strace is not installed\n";
      return;
    }
    TempDir dir;
    write_settings(dir);
    auto started = Clock::now();
    PipedResult r = run_piped({"bash", "-c", c.script, c.program}, dir.path());
    EXPECT_LT(since(started), 2000ms);
    EXPECT_EQ(r.status, ExitStatus::exited(c.status)) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    if (c.err) {
      EXPECT_EQ(r.err, *c.err);
    }
    EXPECT_EQ(dir.read_file(kCounterFile), c.counter);
    EXPECT_EQ(dir.read_file(kColourFile), c.colour);
    EXPECT_EQ(strays(dir, {"OUT"}), std::vector<std::string>{});
  });
}

// ================================================================ without a terminal

// (An error report without a terminal goes to standard error:
// e2e_journal_test, JournalErrors.)

// Each line comes out as its cells hold it once it is done: an answer edited
// with Backspace or Esc shows as it was accepted.
TEST(PlainText, AnEditedAnswerShowsAsAccepted) {
  struct Case {
    const char* name;
    std::string keys;
    std::string shown;   // the question's line
    std::string stored;  // the colour file
  } cases[] = {
      // clang-format off
      {"backspace then a digit shows 13", "12\b3\r", kQuestion + "13", "13\r\n"},
      {"esc clears the answer to 5", "12\x1b" "5\r", kQuestion + "5", "5\r\n"},
      {"two backspaces leave 1", "123\b\b\r", kQuestion + "1", "1\r\n"},
      {"rejected then accepted shows 7", "40\r7\r", kQuestion + "7", "7\r\n"},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    PipedOptions options;
    options.argv = {kColorset};
    options.cwd = dir.path();
    options.stdin_bytes = c.keys;
    PipedResult r = run_piped(options);
    EXPECT_EQ(r.status, ExitStatus::exited(0)) << r.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(r.out.substr(at, end - at));
    }
    ASSERT_FALSE(lines.empty());
    std::string last_question;
    for (const std::string& line : lines) {
      if (line.starts_with(kQuestion)) last_question = line;
    }
    EXPECT_EQ(last_question, c.shown) << visible_bytes(r.out);
    EXPECT_EQ(r.out.find('\b'), std::string::npos) << visible_bytes(r.out);
    EXPECT_EQ(dir.read_file(kColourFile), c.stored);
  });
}

// ================================================================ writes per run

// The writes a program makes to its terminal, from an strace log of `-e
// trace=write` filtered by kTracedTerminal, and how many of them came up to and including the one
// that carries `text` (all of them when `text` is empty).
int writes_up_to(const std::string& log, const std::string& text) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("write(") == std::string::npos) continue;
    ++count;
    if (!text.empty() && line.find(text) != std::string::npos) return count;
  }
  return text.empty() ? count : -1;
}

// Output is gathered and sent at once: a journal run costs at most 3 writes
// to the terminal, colorset at most 4 up to its question, never one a line.
TEST(TerminalWrites, AFewWritesPerRun) {
  if (!tool_installed("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    const char* name;
    std::string program;
    std::string up_to;  // the writes counted end with the one carrying this; empty: all
    int at_most;
  } cases[] = {
      {"journal run in 3 writes", kJournal, "", 3},
      {"colorset up to its question in 4 writes", kColorset, "What color do you want", 4},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir);
    TempDir logs;
    std::string log = logs.path("strace.log");
    VtSession s(run_in(dir, shell("exec strace -qq -s 65536 -o \"$0\" -e trace=write " + kTracedTerminal + " \"$1\"",
                                  log, {c.program})));
    if (c.program == kColorset) {
      ASSERT_TRUE(s.wait_for_text(kQuestion)) << s.screen_dump();
      s.send("\x1c");
    }
    ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
    int writes = writes_up_to(log, c.up_to);
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, c.at_most);
  });
}

}  // namespace
}  // namespace termio_test
