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
  ASSERT_TRUE(wait_for_file(dir, "status"));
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
