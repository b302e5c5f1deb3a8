// End-to-end harness: runs a real program on a pseudo-terminal and feeds
// everything it writes into a terminal emulator (libvterm), so that a test
// checks what a person would see: the characters, colours, blink and cursor
// of each cell, and the terminal's modes before and after the run.
//
//   TempDir dir;
//   dir.write_file("VORNEK.DAT", "7\r\n");
//   dir.write_file("VORNEK2.DAT", "14\r\n");
//   VtSession s({.argv = {JOURNAL_PATH}, .cwd = dir.path(), .start_row = 10});
//   ASSERT_EQ(s.wait_exit(), ExitStatus::exited(0));
//   EXPECT_EQ(cga_color_of(s.cell(12, 1).fg), 14);
//   EXPECT_TRUE(s.terminal_settings_unchanged());
//   EXPECT_EQ(dir.read_file("VORNEK.DAT"), "8\r\n");
//
// Session (VtSession, configured by SessionOptions)
//   - The program gets the pty's slave as descriptors 0, 1 and 2 and as its
//     controlling terminal, in a session of its own; TERM=xterm-256color,
//     COLORTERM only with `truecolor`, no LINES or COLUMNS; the window size is
//     rows x cols. `argv` is any command (`{"/bin/sh", "-c", "..."}`,
//     `{"bash", "--norc", "-i"}`); a bare name is looked up in PATH.
//   - Rows and columns are 1-based everywhere, as in the screen model.
//   - The program runs on its own, but its output is read, and the scheduled
//     answers are written, only inside the harness's waits: the wait_*
//     functions and pump. The screen readers show the state of the last wait.
//     Every wait has a timeout; nothing blocks forever.
//   - wait_for_text / wait_for / wait_for_query give a testing::AssertionResult
//     that carries the screen in its message: use them in EXPECT_TRUE or
//     ASSERT_TRUE. They give up early when the program has ended.
//   - wait_exit gives the exit status; after its timeout the program is killed
//     with SIGKILL and the test fails with the screen in the message.
//   - The cursor-position query ESC[6n (and ESC[?6n) is answered by the
//     emulator with its real cursor position, routed through
//     SessionOptions::reply: as it is (default), never, late, replaced, split,
//     or any list of timed writes (CursorReply::steps). queries_seen() counts
//     the queries; every other answer of the emulator goes back at once.
//     Keys typed before the answer: reply = never(), then wait_for_query(),
//     send(keys), send(cursor_report()).
//   - Where the program starts: start_row / start_col put the emulator's
//     cursor there, below lines "shell line N" (initial_screen for any other
//     screen); adjust_termios sets the user's own modes first.
//   - Keys: send() writes bytes to the master as typed; Enter is "\r". While
//     the terminal is in its cooked mode, the terminal itself echoes them.
//   - Hang-up: close_master(); signals: kill(sig) to the program. Under a
//     job-control shell, foreground_pgrp() is the job in the foreground; wait
//     for foreground_command() to name the program before signalling it.
//
// Screen readers: row_text, cell, cursor, screen_text, scrollback (lines that
// scrolled off the top), raw_output (the bytes as the terminal received
// them, after the pty's own output processing, which turns "\n" into
// "\r\n" while ONLCR is on; for the few byte checks such as "no ESC at all").
//
// Colours: cga_color_of(cell.fg) maps a cell colour back to the CGA number
// 0..15 from either encoding the display may use: the 16 indexed ANSI colours
// (SGR 30-37 / 90-97 and 40-47 / 100-107, in ANSI order, so CGA 1 blue is
// ANSI 4 and CGA 6 brown is ANSI 3) or 24-bit colour with the exact CGA RGB
// values. It is -1 for the terminal's default colour, for other palette
// entries and for any other RGB value. cga_attribute_of(cell) gives the whole
// 8-bit attribute as a person sees it (reverse video swaps the colours).
//
// Terminal modes: termios_at_start() is taken before the program starts,
// termios_now() at any time, also after the program ended (the master reports
// the slave's modes); terminal_settings_unchanged() compares the input,
// output, control and local flags, the control characters and the speeds and
// names every difference.
//
// Also: TempDir (a scratch directory for settings files, removed at the end)
// and run_piped (the program with its output on a pipe, no terminal at all).
// The words for journal and colorset themselves (their settings files, an
// entry, a report, the question) are in support/programs.hpp.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace termio_test {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Long enough for a sanitizer build on a busy machine; a test that means
// "promptly" passes its own, shorter time.
inline constexpr Millis kDefaultWait = 5000ms;

// ---------------------------------------------------------------- colours

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The exact 24-bit value of CGA colour n (0..15): 0 000000, 1 0000AA, ...
Rgb cga_rgb(int n);
// The indexed ANSI colour that shows CGA colour n (0..15): the colour bits 0
// and 2 swap places, 8..15 are the bright colours 8..15 (SGR 90-97).
int cga_to_ansi(int n);
// How the emulator renders CGA colour n when it is sent as its ANSI index.
Rgb emulator_rgb_of_cga(int n);

struct CellColor {
  Rgb rgb;                  // as the emulator renders it
  bool is_default = false;  // the terminal's default colour: no colour was set
  int index = -1;           // palette index when set as an indexed colour, else -1
};

// CGA number 0..15 of a cell colour, or -1 (see the top of this file).
int cga_color_of(const CellColor& color);

struct Cell {
  std::string text = " ";  // UTF-8; an empty cell reads as a blank
  CellColor fg, bg;
  bool blink = false, bold = false, reverse = false, underline = false;
  int width = 1;  // 2 for a wide character, 0 for its second half
};

// The CGA attribute (foreground | background << 4 | blink << 7) a person
// sees in the cell, or -1 when a colour is not a CGA colour or the
// background is not one of 0..7.
int cga_attribute_of(const Cell& cell);

// ---------------------------------------------------------------- process status

struct ExitStatus {
  enum class Kind { running, exited, signaled, timed_out };
  Kind kind = Kind::running;
  int code = 0;    // exit code when exited
  int signal = 0;  // signal number when signaled

  static ExitStatus exited(int code) { return {Kind::exited, code, 0}; }
  static ExitStatus signaled(int signal) { return {Kind::signaled, 0, signal}; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::string describe(const ExitStatus& status);
void PrintTo(const ExitStatus& status, std::ostream* os);
void PrintTo(const Rgb& rgb, std::ostream* os);
void PrintTo(const Cell& cell, std::ostream* os);

// ---------------------------------------------------------------- cursor answers

// One write of an answer, `after` the previous step (the first: after the
// query was seen).
struct ReplyStep {
  Millis after{0};
  std::string bytes{};
};

// What the harness sends when the program asks for the cursor position. The
// plan gets the emulator's own answer (e.g. "\x1b[5;1R") and the number of
// the query (1 for the first) and gives the writes to make; an empty list
// answers nothing.
struct CursorReply {
  using Plan = std::function<std::vector<ReplyStep>(const std::string& answer, int query)>;
  Plan plan{};  // empty: the emulator's answer at once

  static CursorReply emulator();
  static CursorReply never();
  static CursorReply delayed(Millis delay);
  // `bytes` instead of the emulator's answer, after `delay`.
  static CursorReply custom(std::string bytes, Millis delay = 0ms);
  // The answer in two writes: its first `at` bytes, then `gap` later
  // `between` (keys typed in the middle, may be empty) and the rest.
  static CursorReply split(std::size_t at, Millis gap = 50ms, std::string between = {});
  static CursorReply steps(Plan plan);
};

// ---------------------------------------------------------------- the session

struct SessionOptions {
  std::vector<std::string> argv{};  // the command; argv[0] a path or a name in PATH
  std::string cwd{};                // empty: the test's own
  int rows = 25, cols = 80;
  std::vector<std::string> env_set{};    // "NAME=value", applied last
  std::vector<std::string> env_unset{};  // names
  bool truecolor = false;                // sets COLORTERM=truecolor
  CursorReply reply = CursorReply::emulator();
  // The emulator answers a mode request (DECRQM, CSI ? n $ p); false: a
  // terminal that leaves it unanswered.
  bool mode_reports = true;
  // Where the emulator's cursor stands when the program starts. The lines
  // above it read "shell line N" (N the line number) and the start line
  // holds the first start_col - 1 characters of "shell line N" padded with
  // blanks, like a shell's prompt; the program may then overwrite them.
  int start_row = 1, start_col = 1;
  // Fed to the emulator before the program starts, instead of the lines
  // above (for a screen of one's own: colours, cursor hidden, ...).
  std::string initial_screen{};
  // Changes the pty's modes before the program starts (the user's own stty);
  // termios_at_start() is taken after it.
  std::function<void(termios&)> adjust_termios{};
};

class VtSession {
 public:
  // Starts the program; throws std::runtime_error when it cannot be started.
  explicit VtSession(SessionOptions options);
  ~VtSession();  // kills the program with SIGKILL if it still runs
  VtSession(const VtSession&) = delete;
  VtSession& operator=(const VtSession&) = delete;

  // Keys: the bytes are written to the master as they are.
  void send(std::string_view bytes);

  // Waits until `text` shows anywhere on one screen row.
  testing::AssertionResult wait_for_text(std::string_view text, Millis timeout = kDefaultWait);
  // Waits until `done()` holds; `what` names the condition in the failure.
  testing::AssertionResult wait_for(const std::function<bool()>& done, Millis timeout = kDefaultWait,
                                    std::string_view what = "condition");
  // Waits until the program has asked for the cursor position `count` times.
  testing::AssertionResult wait_for_query(int count = 1, Millis timeout = kDefaultWait);
  // Waits for the program to end; after `timeout` kills it and fails.
  ExitStatus wait_exit(Millis timeout = kDefaultWait);
  // Reads output for `duration`, or until the program has ended and all of
  // its output has been read.
  void pump(Millis duration);

  // The screen, 1-based. Text is UTF-8.
  enum class Blanks { trim, keep };
  std::string row_text(int row, Blanks blanks = Blanks::trim) const;
  Cell cell(int row, int col) const;
  struct Cursor {
    int row = 1, col = 1;
    bool visible = true;
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };
  Cursor cursor() const;
  friend void PrintTo(const Cursor& c, std::ostream* os) {
    *os << "row " << c.row << " column " << c.col << (c.visible ? " shown" : " hidden");
  }
  // Every row, trailing blanks trimmed, one per line.
  std::string screen_text() const;
  // The rows with their numbers and the cursor, for failure messages.
  std::string screen_dump() const;
  // The lines that scrolled off the top of the whole screen, oldest first.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // The emulator's answer to a cursor query now, e.g. "\x1b[5;1R".
  std::string cursor_report() const;

  const std::string& raw_output() const { return raw_; }
  int queries_seen() const { return queries_; }

  const termios& termios_at_start() const { return termios_at_start_; }
  // The slave's modes now; fails the test after close_master().
  termios termios_now() const;
  testing::AssertionResult terminal_settings_unchanged() const;

  pid_t pid() const { return pid_; }
  // The foreground process group of the terminal (the job a shell runs), or -1.
  pid_t foreground_pgrp() const;
  // The name (/proc/PID/comm) of that group's leader, empty if none. A job
  // is worth signalling only once this is the program: before its exec, a
  // job-control shell's child still ignores SIGTSTP.
  std::string foreground_command() const;
  void kill(int signal) const;
  // Hang-up: the terminal goes away under the program.
  void close_master();

 private:
  struct VTermDeleter {
    void operator()(VTerm* vt) const;
  };
  using Clock = std::chrono::steady_clock;

  void start(const SessionOptions& options);
  void prepare_screen(const SessionOptions& options);
  // Runs the session until `done()` holds (true), the program has ended and
  // its output is read, or the deadline passes; `done` is looked at after
  // every event, and every `recheck` if that is not zero.
  bool run_until(Clock::time_point deadline, const std::function<bool()>& done, Millis recheck = 0ms);
  testing::AssertionResult wait_until(const std::function<bool()>& done, Millis timeout, std::string_view what,
                                      Millis recheck);
  void read_available();
  void feed(const char* bytes, std::size_t length);
  void write_due_replies();
  void write_master(std::string_view bytes, Clock::time_point deadline);
  void try_reap(bool block);
  bool finished() const;

  friend struct EmulatorCallbacks;

  std::unique_ptr<VTerm, VTermDeleter> vt_;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  int rows_ = 25, cols_ = 80;
  bool cursor_visible_ = true;

  int master_ = -1;
  int pidfd_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool eof_ = false;                   // the master reads end of file: every slave descriptor is closed
  Clock::time_point last_activity_{};  // the program's end or its last output since
  ExitStatus status_;

  CursorReply reply_;
  bool mode_reports_ = true;
  int queries_ = 0;
  struct Scheduled {
    Clock::time_point due;
    std::string bytes;
  };
  std::vector<Scheduled> scheduled_;          // kept in order of `due`, ties in order of scheduling
  std::vector<std::string> pending_answers_;  // the emulator's answers not yet routed

  std::string raw_;
  std::vector<std::string> scrollback_;
  termios termios_at_start_{};
};

// Names every difference between two sets of terminal modes; empty if none.
std::string termios_differences(const termios& before, const termios& after);

// Bytes made readable for messages: ESC as \e, other controls as \xNN.
std::string visible_bytes(std::string_view bytes);

// ---------------------------------------------------------------- without a terminal

struct PipedResult {
  std::string out{}, err{};  // standard output and standard error
  ExitStatus status;
};

struct PipedOptions {
  std::vector<std::string> argv{};
  std::string cwd{};
  std::string stdin_bytes{};  // then end of file
  std::vector<std::string> env_set{}, env_unset{};
  Millis timeout = kDefaultWait;
};

// Runs the program with standard input, output and error on pipes, in a
// session of its own with no controlling terminal; kills it after the
// timeout and fails the test.
PipedResult run_piped(const PipedOptions& options);
PipedResult run_piped(std::vector<std::string> argv, std::string cwd = {}, std::string stdin_bytes = {});

// ---------------------------------------------------------------- scratch directory

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds at the
// end of the test. Names are relative to it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string path(std::string_view name) const;
  void write_file(std::string_view name, std::string_view bytes) const;
  // The file's bytes; nothing when it does not exist or cannot be read.
  std::optional<std::string> read_file(std::string_view name) const;
  bool exists(std::string_view name) const;
  // The names in the directory, sorted.
  std::vector<std::string> files() const;

 private:
  std::string path_;
};

}  // namespace termio_test
