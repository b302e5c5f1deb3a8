// Keys typed ahead in a real interactive shell, in tmux: what the user types
// after the program's command (or after its answer) belongs to the shell and
// runs once the program has ended. The terminal's settings (stty -g) are the
// same before and after.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/programs.hpp"

namespace termio_test {
namespace {

// An interactive bash with line editing, as a user has it, in a tmux server
// of the test's own (its own socket, no configuration), gone at the end.
class ShellInTmux {
 public:
  explicit ShellInTmux(const TempDir& dir) {
    ok_ = std::system((tmux() + " start-server \\; set-option -g status off \\; new-session -d -x 80 -y 25 -c " +
                       quoted(dir.path()) + " " +
                       quoted("env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i"))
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

TEST(ShellTypeahead, KeysTypedAfterTheProgramRunInTheShell) {
  if (!tool_installed("tmux")) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* name;
    std::string command;
    std::string question;           // colorset's question: wait for it, then type `answer` and the line ahead
    std::vector<std::string> keys;  // typed at once with the command, or after the question
    std::string counter, colour;    // the settings files afterwards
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
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir, {"7\r\n", "3\r\n"});
    dir.write_file(kMarker, "");
    ShellInTmux shell(dir);
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.wait_for_pane("$"));
    shell.type({"stty -g > before.stty; clear", "Enter"});
    ASSERT_TRUE(wait_for_file(dir, "before.stty"));
    std::this_thread::sleep_for(100ms);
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

}  // namespace
}  // namespace termio_test
