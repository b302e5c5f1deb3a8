// One run of the viewer in tmux, a terminal other than the tests' own
// emulator: it answers the cursor query its own way and keeps the colours it
// was sent, so the capture shows what a user of a real terminal sees.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/programs.hpp"

namespace termio_test {
namespace {

// Standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// A tmux server of the test's own, on its own socket, gone at the end.
class TmuxServer {
 public:
  TmuxServer() : socket_("e2e-journal-" + std::to_string(::getpid())) {}
  ~TmuxServer() {
    // kill-server leaves the socket file behind.
    std::string socket_path = output_of(tmux() + " display -p '#{socket_path}' 2>/dev/null");
    std::system((tmux() + " kill-server >/dev/null 2>&1").c_str());
    if (!socket_path.empty()) ::unlink(socket_path.substr(0, socket_path.find('\n')).c_str());
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // The tmux command line for this server, without a configuration file.
  std::string tmux() const { return "env -u TMUX tmux -L " + socket_ + " -f /dev/null"; }

 private:
  std::string socket_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string without_sgr(const std::string& line) { return std::regex_replace(line, std::regex("\x1b\\[[0-9;]*m"), ""); }

struct Pane {
  const char* name;
  int columns;  // the pane's width; a narrower pane shows each line's first columns only
  friend void PrintTo(const Pane& pane, std::ostream* os) { *os << pane.name; }
};

class JournalInTmux : public testing::TestWithParam<Pane> {};

TEST_P(JournalInTmux, EntryInYellowAndTheCursorBelowIt) {
  if (!tool_installed("tmux")) GTEST_SKIP() << "tmux is not installed";
  const int columns = GetParam().columns;
  TempDir dir;
  write_settings(dir, {"7\r\n", "14\r\n"});
  // The program's status is kept in a file; the pane stays open, silent,
  // so the capture shows the screen as the program left it.
  dir.write_file("run.sh", "cd '" + dir.path() + "' && env -u COLORTERM '" + kJournal +
                               "'; echo $? > status; exec sleep 60\n");
  TmuxServer server;
  ASSERT_EQ(std::system((server.tmux() + " start-server \\; set-option -g status off \\; new-session -d -x " +
                         std::to_string(columns) + " -y 25 'sh " +
                         dir.path("run.sh") + "'")
                            .c_str()),
            0);
  auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
  while (!dir.exists("status") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(dir.read_file("status"), "0\n");
  std::string capture = output_of(server.tmux() + " capture-pane -p -e");
  std::string cursor = output_of(server.tmux() + " display -p '#{cursor_flag} #{cursor_x},#{cursor_y}'");

  std::vector<std::string> rows = lines_of(capture);
  std::vector<std::string> expected = {"", ""};
  for (const std::string& line : entry_lines(7)) expected.push_back(line.substr(0, columns));
  ASSERT_GE(rows.size(), expected.size()) << visible_bytes(capture);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(without_sgr(rows[i]), expected[i]) << "row " << i + 1 << "\n" << visible_bytes(capture);
  }
  // Yellow is the bright ANSI colour 93 (CGA 14), on black sent as black.
  EXPECT_NE(rows[2].find("\x1b[93m"), std::string::npos) << visible_bytes(rows[2]);
  EXPECT_NE(rows[2].find("\x1b[40m"), std::string::npos) << visible_bytes(rows[2]);
  EXPECT_EQ(rows[2].find("\x1b[5m"), std::string::npos) << "no blink: " << visible_bytes(rows[2]);
  // Shown, at column 1 of the line after the closing empty line (0-based).
  EXPECT_EQ(cursor, "1 0," + std::to_string(expected.size()) + "\n");
  EXPECT_EQ(dir.read_file(kCounterFile), "8\r\n");
}

INSTANTIATE_TEST_SUITE_P(Widths, JournalInTmux,
                         testing::Values(Pane{"pane_of_80_columns", 80}, Pane{"pane_of_60_columns", 60},
                                         Pane{"pane_of_50_columns", 50}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace termio_test
