// One run of the viewer in tmux, a terminal other than the tests' own
// emulator: it answers the cursor query its own way and keeps the colours it
// was sent, so the capture shows what a user of a real terminal sees.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
                               "'; echo $? > status.part; mv status.part status; exec sleep 60\n");
  TmuxServer server;
  ASSERT_EQ(std::system((server.tmux() + " start-server \\; set-option -g status off \\; new-session -d -x " +
                         std::to_string(columns) + " -y 25 'sh " + dir.path("run.sh") + "'")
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
                         testing::Values(Pane{"pane of 80 columns", 80}, Pane{"pane of 60 columns", 60},
                                         Pane{"pane of 50 columns", 50}),
                         [](const auto& info) { return row_name(info.param.name); });

// The characters of a UTF-8 line, one string each.
std::vector<std::string> characters_of(const std::string& line) {
  std::vector<std::string> characters;
  for (std::size_t at = 0; at < line.size();) {
    std::size_t length = 1;
    while (at + length < line.size() && (static_cast<unsigned char>(line[at + length]) & 0xC0) == 0x80) ++length;
    characters.push_back(line.substr(at, length));
    at += length;
  }
  return characters;
}

// A pane made narrower while colorset waits: the screen drawn again after a
// rejected answer is cut at the new width, each row the first columns of the
// same row at the old width.
TEST(ColorsetInTmux, RedrawnScreenFollowsAPaneMadeNarrower) {
  if (!tool_installed("tmux")) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  dir.write_file("run.sh", "cd '" + dir.path() + "' && env -u COLORTERM '" + kColorset +
                               "'; echo $? > status.part; mv status.part status; exec sleep 60\n");
  TmuxServer server;
  ASSERT_EQ(
      std::system((server.tmux() + " start-server \\; set-option -g status off \\; new-session -d -x 80 -y 25 'sh " +
                   dir.path("run.sh") + "'")
                      .c_str()),
      0);
  auto pane = [&] { return lines_of(output_of(server.tmux() + " capture-pane -p")); };
  auto deadline = Clock::now() + kDefaultWait;
  std::vector<std::string> wide;
  while (Clock::now() < deadline) {
    wide = pane();
    if (wide.size() >= 22 && wide[21].starts_with(kQuestion.substr(0, kQuestion.size() - 1))) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(wide.size(), 22u);
  ASSERT_EQ(std::system((server.tmux() + " resize-window -x 50 -y 25").c_str()), 0);
  std::this_thread::sleep_for(100ms);
  // The answer 0 shows at the question, then Enter rejects it: the screen
  // is drawn again, and the question stands without it.
  const std::string question = kQuestion.substr(0, kQuestion.size() - 1);
  ASSERT_EQ(std::system((server.tmux() + " send-keys 0").c_str()), 0);
  deadline = Clock::now() + kDefaultWait;
  while (Clock::now() < deadline) {
    std::vector<std::string> now = pane();
    if (now.size() >= 22 && now[21].find("? 0") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(std::system((server.tmux() + " send-keys Enter").c_str()), 0);
  std::vector<std::string> expected;
  for (std::size_t row = 0; row < 21; ++row) {
    std::vector<std::string> full = characters_of(wide[row]);
    std::string cut;
    for (std::size_t i = 0; i < full.size() && i < 50; ++i) cut += full[i];
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    expected.push_back(cut);
  }
  // The screen is drawn again once the answer is rejected: waited for until
  // it stands whole, then compared row by row.
  std::vector<std::string> narrow;
  deadline = Clock::now() + kDefaultWait;
  while (Clock::now() < deadline) {
    narrow = pane();
    if (narrow.size() >= 22 && narrow[21] == question && std::equal(expected.begin(), expected.end(), narrow.begin())) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(narrow.size(), 22u);
  EXPECT_EQ(narrow[21], question) << "the screen drawn again";
  for (std::size_t row = 0; row < 21; ++row) EXPECT_EQ(narrow[row], expected[row]) << "row " << row + 1;
  ASSERT_EQ(std::system((server.tmux() + " send-keys 14 Enter").c_str()), 0);
  ASSERT_TRUE(wait_for_file(dir, "status"));
  EXPECT_EQ(dir.read_file(kColourFile), "14\r\n");
}

}  // namespace
}  // namespace termio_test
