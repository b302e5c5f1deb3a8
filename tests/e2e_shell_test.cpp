// A real interactive shell in tmux, bash with its line editing and dash
// without: keys typed after the program's command (or after its answer)
// belong to the shell and run once the program has ended, and a window
// resized while colorset asks gets the menu drawn again. The terminal's
// settings (stty -g) are the same before and after.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/programs.hpp"

namespace termio_test {
namespace {

// The shells, as a user starts them interactively.
struct Shell {
  const char* name;
  const char* command;
};
const Shell kShells[] = {
    {"bash", "env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i"},
    // dash leaves the line to the terminal's own line discipline: keys that
    // reach it in any other form than typed show at once.
    {"dash", "env PS1='$ ' ENV= dash -i"},
};

// An interactive shell in a tmux server of the test's own (its own socket,
// no configuration), gone at the end.
class ShellInTmux {
 public:
  explicit ShellInTmux(const TempDir& dir, const Shell& shell = kShells[0], int columns = 80, int rows = 25) {
    ok_ = std::system((tmux() + " start-server \\; set-option -g status off \\; new-session -d -x " +
                       std::to_string(columns) + " -y " + std::to_string(rows) + " -c " + quoted(dir.path()) + " " +
                       quoted(shell.command))
                          .c_str()) == 0;
  }
  ShellInTmux(const ShellInTmux&) = delete;
  ShellInTmux& operator=(const ShellInTmux&) = delete;

  bool started() const { return ok_; }
  std::string tmux() const { return server_.tmux(); }
  std::string pane() const { return output_of(tmux() + " capture-pane -p"); }

  // Keys in one tmux command, so they reach the terminal together: each
  // word is typed as it is, "Enter" is the Enter key.
  void type(const std::vector<std::string>& keys) const {
    std::string command = tmux();
    const char* separator = "";
    for (const std::string& key : keys) {
      command += separator;
      command += key == "Enter" ? " send-keys Enter" : " send-keys -l " + quoted(key);
      separator = " \\;";
    }
    std::system(command.c_str());
  }

  // The shell's prompt shows, its terminal's settings are in before.stty in
  // `dir`, and the pane is clear.
  bool ready(const TempDir& dir) const {
    if (!ok_ || !wait_for_pane("$")) return false;
    type({"stty -g > before.stty; touch before.done; clear", "Enter"});
    if (!wait_for_file(dir, "before.done")) return false;
    std::this_thread::sleep_for(100ms);
    return true;
  }

  // The window made `columns` wide and `rows` high, as when a user resizes it.
  void resize(int columns, int rows) const {
    std::system((tmux() + " resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows)).c_str());
  }

  // The pane's rows, trailing blanks dropped, as many as it has.
  std::vector<std::string> rows() const {
    std::vector<std::string> rows;
    std::string text = pane();
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      rows.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return rows;
  }

  bool wait_for_pane(const std::string& text, Millis timeout = kDefaultWait) const {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  TmuxServer server_;
  bool ok_ = false;
};

// The line typed ahead: ls (whose output names the marker file, which its
// echo does not), then the terminal's settings, then a sign that all ran.
const std::string kTypedAhead = "ls; stty -g > after.stty; touch all.done";
const std::string kMarker = "LS-SEES-THIS-FILE";

// The question as tmux's capture shows it: without the trailing blank.
const std::string kQuestionOnThePane = kQuestion.substr(0, kQuestion.size() - 1);

// Keys typed while the program still had the terminal raw go back into its
// input once the modes are given back: dash sees them echoed, with Enter as
// its line end, and runs the line without a second Enter.
TEST(ShellTypeahead, KeysTypedAfterTheProgramRunInTheShell) {
  if (!tool_installed("tmux")) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    std::string command;
    std::string question;           // colorset's question: wait for it, then type `answer` and the line ahead
    std::vector<std::string> keys;  // typed at once with the command, or after the question
    std::string counter, colour;    // the settings files afterwards
    // clang-format off
  } cases[] = {
      {"journal then ls typed at once", kJournal, "", {"Enter", kTypedAhead, "Enter"}, "8\r\n", "3\r\n"},
      {"journal with its keyboard on dev null then ls", kJournal + " </dev/null", "",
       {"Enter", kTypedAhead, "Enter"}, "8\r\n", "3\r\n"},
      // Not its controlling terminal and no CAP_SYS_ADMIN: the kernel would
      // not take keys back, so journal does not ask past them.
      {"journal where keys cannot be given back then ls", "setpriv --bounding-set=-sys_admin setsid -w " + kJournal,
       "", {"Enter", kTypedAhead, "Enter"}, "8\r\n", "3\r\n"},
      {"colorset answer 14 then ls", kColorset, kQuestionOnThePane, {"14", "Enter", kTypedAhead, "Enter"},
       "7\r\n", "14\r\n"},
      {"colorset answers 0 and 14 then ls", kColorset, kQuestionOnThePane,
       {"0", "Enter", "14", "Enter", kTypedAhead, "Enter"}, "7\r\n", "14\r\n"},
  };
  // clang-format on
  for (const Shell& in : kShells) {
    SCOPED_TRACE(in.name);
    for_each_row(cases, [&](const Case& c) {
      TempDir dir;
      write_settings(dir, {"7\r\n", "3\r\n"});
      dir.write_file(kMarker, "");
      ShellInTmux shell(dir, in);
      ASSERT_TRUE(shell.ready(dir)) << shell.pane();
      if (c.question.empty()) {
        std::vector<std::string> keys = {c.command};
        keys.insert(keys.end(), c.keys.begin(), c.keys.end());
        shell.type(keys);
      } else {
        shell.type({c.command, "Enter"});
        ASSERT_TRUE(shell.wait_for_pane(c.question)) << shell.pane();
        shell.type(c.keys);
      }
      ASSERT_TRUE(wait_for_file(dir, "all.done")) << "the keys typed ahead did not run\n" << shell.pane();
      std::string pane = shell.pane();
      EXPECT_NE(pane.find(kMarker), std::string::npos) << "ls ran\n" << pane;
      EXPECT_EQ(dir.read_file("after.stty"), dir.read_file("before.stty"));
      EXPECT_EQ(dir.read_file(kCounterFile), c.counter);
      EXPECT_EQ(dir.read_file(kColourFile), c.colour);
    });
  }
}

// The window resized while colorset waits at its question: the menu is
// cleared and drawn again at once, cut at a narrower width; on a shorter
// window its top lines go and the rest moves up with the question, on a
// taller one it stays where it was. What was typed so far is kept.
TEST(ShellResize, MenuDrawnAgainWhenTheWindowIsResizedAtTheQuestion) {
  if (!tool_installed("tmux")) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    int columns, rows;  // the window's new size
  } cases[] = {
      {"narrower", 50, 25},
      {"wider", 110, 25},
      {"shorter", 80, 19},
      {"taller", 80, 32},
      {"narrower and shorter", 60, 20},
  };
  for (const Shell& in : kShells) {
    SCOPED_TRACE(in.name);
    for_each_row(cases, [&](const Case& c) {
      TempDir dir;
      ShellInTmux shell(dir, in);
      ASSERT_TRUE(shell.ready(dir)) << shell.pane();
      shell.type({kColorset + "; stty -g > after.stty; touch all.done", "Enter"});
      ASSERT_TRUE(shell.wait_for_pane(kQuestionOnThePane)) << shell.pane();
      shell.type({"1"});
      ASSERT_TRUE(shell.wait_for_pane(kQuestionOnThePane + " 1")) << shell.pane();
      const std::vector<std::string> before = shell.rows();
      shell.resize(c.columns, c.rows);
      // The menu as it stood, its top lines gone on a shorter window, each row
      // cut at the new width.
      const int dropped = c.rows < 25 ? 25 - c.rows : 0;
      std::vector<std::string> expected;
      for (int row = dropped; row < 22; ++row) {
        std::string line = before[row];
        std::size_t cut = 0;
        for (int column = 0; cut < line.size() && column < c.columns; ++column) {
          do ++cut;
          while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80);
        }
        line.resize(cut);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        expected.push_back(line);
      }
      auto drawn_again = [&] {
        const std::vector<std::string> now = shell.rows();
        if (now.size() < expected.size()) return false;
        return std::equal(expected.begin(), expected.end(), now.begin());
      };
      auto deadline = Clock::now() + kDefaultWait;
      while (!drawn_again() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(drawn_again()) << "expected the question on row " << 22 - dropped << "\n" << shell.pane();
      shell.type({"4"});
      ASSERT_TRUE(shell.wait_for_pane(kQuestionOnThePane + " 14")) << "the answer kept\n" << shell.pane();
      shell.type({"Enter"});
      ASSERT_TRUE(wait_for_file(dir, "all.done")) << shell.pane();
      EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
      EXPECT_EQ(dir.read_file("after.stty"), dir.read_file("before.stty"));
    });
  }
}

}  // namespace
}  // namespace termio_test
