// The words the end-to-end tests use for journal and colorset: running a
// program in a scratch directory, its two settings files, what a person sees
// of an entry, of an error report and of colorset's question, and what this
// machine can do for a test (a tool installed; the powers beyond an ordinary
// user's are asked of support/powers.hpp).
//
//   TempDir dir;
//   write_settings(dir, {"7\r\n", "14\r\n"});
//   VtSession s(journal_in(dir));
//   ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
//   EXPECT_TRUE(shows_entry(s, 7, {.fg = 14}));
//   EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/powers.hpp"
#include "support/program_source.hpp"
#include "support/rows.hpp"
#include "support/vt_session.hpp"

namespace termio_test {

// ---------------------------------------------------------------- programs and files

inline const std::string kJournal = JOURNAL_PATH;
inline const std::string kColorset = COLORSET_PATH;

inline constexpr const char* kCounterFile = "VORNEK.DAT";
inline constexpr const char* kColourFile = "VORNEK2.DAT";

// The bytes of the two settings files; nothing: no such file.
struct SettingsFiles {
  std::optional<std::string> counter = "7\r\n";
  std::optional<std::string> colour = "14\r\n";
};

// Writes the files of `settings` into `dir` (by default: entry 7 in yellow).
void write_settings(const TempDir& dir, const SettingsFiles& settings = {});

// `argv` run on the pseudo-terminal in `dir`.
SessionOptions run_in(const TempDir& dir, std::vector<std::string> argv);
// journal in `dir`, started on row `start_row` below lines "shell line N".
SessionOptions journal_in(const TempDir& dir, int start_row = 1);
// colorset in `dir`; `truecolor` sets COLORTERM=truecolor.
SessionOptions colorset_in(const TempDir& dir, bool truecolor = false);

// A program of the tests' own that runs screen operations given as its
// arguments ("t=text", "n", "c=14", "ask"...).
inline const std::string kDemo = std::string(TOOLS_DIR) + "/screen_demo";
// colorset clears the screen first and never asks where the cursor stands: a
// program that does ask, then shows colorset's question and reads an answer,
// for the cases of the cursor question.
inline const std::vector<std::string> kAskingProgram = {kDemo, "t=What color do you want", "ask"};

// strace's path filter for the writes to the session's terminal, under both
// the names the programs write it by: the terminal's own and /dev/tty.
inline const std::string kTracedTerminal = "-P \"$(tty)\" -P /dev/tty";

// `script` for /bin/sh -c, with `program` as $0 and `more` as $1...
std::vector<std::string> shell(const std::string& script, const std::string& program,
                               std::vector<std::string> more = {});

// The names in a list, as TempDir::files() gives them.
std::vector<std::string> names(std::initializer_list<const char*> list);

// Files in `dir` other than the two settings files and `also_expected`: a
// temporary file left by an interrupted store, say.
std::vector<std::string> strays(const TempDir& dir, const std::vector<std::string>& also_expected = {});

// One number in its written form and CR LF, as the programs store it.
bool well_formed_counter(std::string_view bytes);

// ---------------------------------------------------------------- the source lines of reports

// The line of the first statement of journal/main.cpp (colorset/main.cpp)
// that holds `statement`: the location an error report there names.
int journal_line(std::string_view statement);
int colorset_line(std::string_view statement);

// ---------------------------------------------------------------- an entry

// Entry k as it is shown: the title, an empty line, the body, an empty line.
std::vector<std::string> entry_lines(int k);
int entry_height(int k);
// The first body line of entry k: it tells one entry from another.
std::string entry_line(int k);

// Where and how an entry is to be shown. A run from row 1 prints two empty
// lines first (six for a counter that matches no entry: title on row 7).
struct EntryShown {
  int title_row = 3;
  bool empty_above = true;  // every row above the title is empty
  int fg = -1;              // every printed character in CGA colour fg on black; -1: not checked
  bool blink = false;       // and blinking or not (checked with fg)
};

// Entry k stands on the screen as `how` says: each of its lines alone on its
// row, in its colour.
testing::AssertionResult shows_entry(const VtSession& s, int k, const EntryShown& how = {});
// The title of some entry anywhere on the screen.
bool shows_any_entry(const VtSession& s);

// ---------------------------------------------------------------- an error report

// The error report as a person sees it: "Error 61  at pgm-ctr: 40 ", alone
// on its row from column 1 (row `row`, or any row when 0), every cell of it
// light grey on black, and no other report on the screen.
testing::AssertionResult shows_report(const VtSession& s, int number, int line, int row = 0);
bool shows_any_report(const VtSession& s);

// ---------------------------------------------------------------- colorset's question

// The question with its trailing blank, as it stands on its row.
inline const std::string kQuestion = "What color do you want? ";
inline constexpr int kQuestionRow = 22;
// Where the cursor waits for the answer.
inline constexpr VtSession::Cursor kAtAnswer{kQuestionRow, 25, true};

// The question on its row with `answer` typed after it, the cursor behind it.
bool shows_question(const VtSession& s, const std::string& answer = {});
testing::AssertionResult wait_for_question(VtSession& s, const std::string& answer = {});

// ---------------------------------------------------------------- the screen

// Every cell as a person sees it, a row a line: its character, and after
// each character that is not a blank its attribute in braces.
std::string seen_screen(const VtSession& s);
// `text` on the screen or on a line that scrolled off it.
bool screen_shows(const VtSession& s, std::string_view text);

// Every line on the screen and the lines that scrolled off above it.
std::vector<std::string> all_lines(const VtSession& s);
// The first screen row that holds `text`, 0 if none.
int row_of(const VtSession& s, std::string_view text);

// ---------------------------------------------------------------- an interactive shell

// An interactive bash with job control, without line editing, so that it
// reads in the terminal's own cooked mode and what reaches its input shows
// as the terminal echoes it. Its prompt is "$ ".
SessionOptions interactive_shell(const TempDir& dir);
// The shell itself is in the foreground again.
testing::AssertionResult wait_for_shell(VtSession& s);
// The job `command` (as /proc names it) is in the foreground.
testing::AssertionResult wait_for_job(VtSession& s, const std::string& command);
// A line that ends with `text`: a command's output, not its echo (the echo
// of typed keys and the next prompt may stand on the same line).
bool shows_output(const VtSession& s, const std::string& text);
// Runs `command` in the shell and waits for the line "`mark`-0" it prints
// after it when it succeeds.
testing::AssertionResult run_and_wait(VtSession& s, const std::string& command, const std::string& mark);

// ---------------------------------------------------------------- a terminal nobody reads

// A pseudo-terminal that nobody reads until the test asks: what is written
// to it stays in its buffer, and a question asked on it gets no answer.
class UnreadTerminal {
 public:
  explicit UnreadTerminal(int rows = 25, int cols = 80);  // throws when no pseudo-terminal can be had
  ~UnreadTerminal();
  UnreadTerminal(const UnreadTerminal&) = delete;
  UnreadTerminal& operator=(const UnreadTerminal&) = delete;

  const std::string& path() const { return path_; }  // as /dev/pts/N
  int master() const { return master_; }
  int slave() const { return slave_; }  // kept open, so the terminal stays
  // What was written to the terminal and not read yet, without waiting.
  std::string read_all();

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

// ---------------------------------------------------------------- tmux

// A tmux server of the test's own, on its own socket and without a
// configuration file; killed, and its socket file removed, at the end.
class TmuxServer {
 public:
  TmuxServer();
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // The tmux command line for this server, for /bin/sh.
  std::string tmux() const;

 private:
  std::string socket_;
};

// ---------------------------------------------------------------- processes and time

using Clock = std::chrono::steady_clock;
Millis since(Clock::time_point start);

// Standard output of a /bin/sh command.
std::string output_of(const std::string& command);
// `text` as one word for /bin/sh.
std::string quoted(const std::string& text);

// `name` exists in `dir` within `timeout` (a file a shell writes when done).
bool wait_for_file(const TempDir& dir, const std::string& name, Millis timeout = kDefaultWait);

// The direct children of a process (the program a wrapper such as strace runs).
std::vector<pid_t> children_of(pid_t pid);
// The child of `parent` whose command (as /proc names it) is `name`, or 0:
// the program a wrapper runs, once it runs it (strace first probes the
// kernel with short-lived children of its own).
pid_t child_running(pid_t parent, const std::string& name);

// ---------------------------------------------------------------- this machine

// The command `name` is found in PATH.
bool tool_installed(const std::string& name);
// A command that runs what follows it without the powers that override file
// permissions, as an ordinary user would run it: the owner's permission
// bits hold even for root. Needs setpriv, and no power: anyone may drop them.
std::vector<std::string> without_permission_overrides();

// The exit status of a test's shell that could not make its mount, where
// lacking(Power::mount_namespace) said it could: a failure, not a skip.
inline constexpr int kNoMount = 90;
// `program` run in `dir` made read-only by a bind mount in a mount namespace
// of its own; the run enters the directory after the mount, since a
// directory entered before it is still the writable one underneath. Needs
// Power::mount_namespace; exits kNoMount when the mount cannot be made.
std::vector<std::string> on_read_only_mount(const TempDir& dir, const std::string& program);

}  // namespace termio_test
