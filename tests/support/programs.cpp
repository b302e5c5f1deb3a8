#include "support/programs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "journal/entries.hpp"
#include "termio/numtext.hpp"

namespace termio_test {

void write_settings(const TempDir& dir, const SettingsFiles& settings) {
  if (settings.counter) dir.write_file(kCounterFile, *settings.counter);
  if (settings.colour) dir.write_file(kColourFile, *settings.colour);
}

SessionOptions run_in(const TempDir& dir, std::vector<std::string> argv) {
  SessionOptions options;
  options.argv = std::move(argv);
  options.cwd = dir.path();
  return options;
}

SessionOptions journal_in(const TempDir& dir, int start_row) {
  SessionOptions options = run_in(dir, {kJournal});
  options.start_row = start_row;
  return options;
}

SessionOptions colorset_in(const TempDir& dir, bool truecolor) {
  SessionOptions options = run_in(dir, {kColorset});
  options.truecolor = truecolor;
  return options;
}

std::vector<std::string> shell(const std::string& script, const std::string& program, std::vector<std::string> more) {
  std::vector<std::string> argv = {"/bin/sh", "-c", script, program};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

std::vector<std::string> strays(const TempDir& dir, const std::vector<std::string>& also_expected) {
  std::vector<std::string> found;
  for (const std::string& name : dir.files()) {
    if (name == kCounterFile || name == kColourFile) continue;
    if (std::find(also_expected.begin(), also_expected.end(), name) != also_expected.end()) continue;
    found.push_back(name);
  }
  return found;
}

bool well_formed_counter(std::string_view bytes) {
  if (bytes.size() < 3 || !bytes.ends_with("\r\n")) return false;
  std::string_view body = bytes.substr(0, bytes.size() - 2);
  termio::ParsedNumber parsed = termio::parse_number(body);
  return parsed.used == body.size() && termio::written_form(parsed.value) == body;
}

int journal_line(std::string_view statement) { return source_line_of("journal/main.cpp", statement); }
int colorset_line(std::string_view statement) { return source_line_of("colorset/main.cpp", statement); }

// ---------------------------------------------------------------- an entry

std::vector<std::string> entry_lines(int k) {
  const journal::JournalEntry& entry = journal::kEntries[k - 1];
  std::vector<std::string> lines = {std::string(journal::title_text(entry.title)), ""};
  for (int i = 0; i < entry.line_count; ++i) lines.emplace_back(entry.body[static_cast<std::size_t>(i)]);
  lines.emplace_back("");
  return lines;
}

int entry_height(int k) { return static_cast<int>(entry_lines(k).size()); }

std::string entry_line(int k) { return std::string(journal::kEntries[k - 1].body[0]); }

testing::AssertionResult shows_entry(const VtSession& s, int k, const EntryShown& how) {
  std::string what = "entry " + std::to_string(k) + " from row " + std::to_string(how.title_row);
  if (how.empty_above) {
    for (int row = 1; row < how.title_row; ++row) {
      if (!s.row_text(row).empty())
        return testing::AssertionFailure() << "row " << row << " is not empty above " << what << "\n"
                                           << s.screen_dump();
    }
  }
  std::vector<std::string> lines = entry_lines(k);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int row = how.title_row + static_cast<int>(i);
    if (s.row_text(row) != lines[i]) {
      return testing::AssertionFailure() << what << ": row " << row << " reads \"" << s.row_text(row) << "\", not \""
                                         << lines[i] << "\"\n"
                                         << s.screen_dump();
    }
    if (how.fg < 0) continue;
    for (int col = 1; col <= static_cast<int>(lines[i].size()); ++col) {
      Cell cell = s.cell(row, col);
      if (cell.text == " ") continue;  // blanks between words look alike in any colour
      if (cga_color_of(cell.fg) != how.fg || cga_color_of(cell.bg) != 0 || cell.blink != how.blink) {
        return testing::AssertionFailure()
               << what << ": row " << row << " column " << col << " is " << testing::PrintToString(cell) << ", not CGA "
               << how.fg << (how.blink ? " blinking" : "") << " on black";
      }
    }
  }
  return testing::AssertionSuccess();
}

bool shows_any_entry(const VtSession& s) { return s.screen_text().find("PERSONAL JOURNAL OF") != std::string::npos; }

// ---------------------------------------------------------------- an error report

namespace {

bool is_report_row(const VtSession& s, int row) { return s.row_text(row).rfind("Error", 0) == 0; }

}  // namespace

testing::AssertionResult shows_report(const VtSession& s, int number, int line, int row) {
  std::string want = error_report_text(number, line);
  int found = 0;
  for (int r = 1; r <= 25; ++r) {
    if (!is_report_row(s, r)) continue;
    if (found != 0) return testing::AssertionFailure() << "two error reports\n" << s.screen_dump();
    found = r;
  }
  if (found == 0) return testing::AssertionFailure() << "no error report, wanted " << want << "\n" << s.screen_dump();
  if (row != 0 && found != row) {
    return testing::AssertionFailure() << "the report stands on row " << found << ", not " << row << "\n"
                                       << s.screen_dump();
  }
  std::string text = s.row_text(found, VtSession::Blanks::keep).substr(0, want.size());
  if (text != want || s.row_text(found) + " " != want) {
    return testing::AssertionFailure() << "report \"" << s.row_text(found) << "\", wanted \"" << want << "\"\n"
                                       << s.screen_dump();
  }
  for (int col = 1; col <= static_cast<int>(want.size()); ++col) {
    int attribute = cga_attribute_of(s.cell(found, col));
    if (attribute != 0x07) {
      return testing::AssertionFailure() << "report cell " << col << " has attribute " << attribute
                                         << ", not 7 (light grey on black)";
    }
  }
  return testing::AssertionSuccess();
}

bool shows_any_report(const VtSession& s) {
  for (int row = 1; row <= 25; ++row)
    if (is_report_row(s, row)) return true;
  return false;
}

// ---------------------------------------------------------------- colorset's question

bool shows_question(const VtSession& s, const std::string& answer) {
  std::string text = kQuestion + answer;
  VtSession::Cursor at = kAtAnswer;
  at.col += static_cast<int>(answer.size());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return s.row_text(kQuestionRow) == text && s.cursor() == at;
}

testing::AssertionResult wait_for_question(VtSession& s, const std::string& answer) {
  return s.wait_for([&] { return shows_question(s, answer); }, kDefaultWait,
                    "the question with \"" + answer + "\" typed after it");
}

// ---------------------------------------------------------------- the screen

std::string seen_screen(const VtSession& s) {
  std::string seen;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      Cell cell = s.cell(row, col);
      seen += cell.text;
      if (cell.text == " ") continue;
      // Piece by piece: "{" + std::string&& trips g++ 12's false -Wrestrict.
      seen += '{';
      seen += std::to_string(cga_attribute_of(cell));
      seen += '}';
    }
    seen += "\n";
  }
  return seen;
}

bool screen_shows(const VtSession& s, std::string_view text) {
  if (s.screen_text().find(text) != std::string::npos) return true;
  for (const std::string& line : s.scrollback())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::vector<std::string> all_lines(const VtSession& s) {
  std::vector<std::string> lines = s.scrollback();
  std::istringstream rows(s.screen_text());
  for (std::string line; std::getline(rows, line);) lines.push_back(line);
  return lines;
}

int row_of(const VtSession& s, std::string_view text) {
  for (int row = 1; row <= 25; ++row)
    if (s.row_text(row).find(text) != std::string::npos) return row;
  return 0;
}

// ---------------------------------------------------------------- an interactive shell

SessionOptions interactive_shell(const TempDir& dir) {
  SessionOptions options = run_in(dir, {"bash", "--norc", "--noprofile", "--noediting", "-i"});
  options.env_set = {"PS1=$ ", "PS2=> ", "HISTFILE=/dev/null"};
  return options;
}

testing::AssertionResult wait_for_shell(VtSession& s) {
  return s.wait_for([&] { return s.foreground_pgrp() == s.pid(); }, kDefaultWait, "the shell in the foreground");
}

testing::AssertionResult wait_for_job(VtSession& s, const std::string& command) {
  return s.wait_for([&] { return s.foreground_command() == command; }, kDefaultWait, "the job " + command);
}

bool shows_output(const VtSession& s, const std::string& text) {
  for (const std::string& line : all_lines(s))
    if (line.ends_with(text)) return true;
  return false;
}

testing::AssertionResult run_and_wait(VtSession& s, const std::string& command, const std::string& mark) {
  s.send(command + "; echo \"" + mark + "-$?\"\r");
  return s.wait_for([&] { return shows_output(s, mark + "-0"); }, kDefaultWait, mark);
}

// ---------------------------------------------------------------- tmux

TmuxServer::TmuxServer() {
  static int servers = 0;
  socket_ = "e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++servers);
}

TmuxServer::~TmuxServer() {
  // kill-server leaves the socket file behind.
  std::string socket_path = output_of(tmux() + " display -p '#{socket_path}' 2>/dev/null");
  [[maybe_unused]] int status = std::system((tmux() + " kill-server >/dev/null 2>&1").c_str());
  if (!socket_path.empty()) ::unlink(socket_path.substr(0, socket_path.find('\n')).c_str());
}

std::string TmuxServer::tmux() const { return "env -u TMUX tmux -L " + socket_ + " -f /dev/null"; }

// ---------------------------------------------------------------- processes and time

Millis since(Clock::time_point start) { return std::chrono::duration_cast<Millis>(Clock::now() - start); }

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool wait_for_file(const TempDir& dir, const std::string& name, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (!dir.exists(name) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  return dir.exists(name);
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> found;
  for (pid_t child; list >> child;) found.push_back(child);
  return found;
}

pid_t child_running(pid_t parent, const std::string& name) {
  for (pid_t child : children_of(parent)) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string command;
    if (std::getline(comm, command) && command == name) return child;
  }
  return 0;
}

// ---------------------------------------------------------------- this machine

bool tool_installed(const std::string& name) {
  PipedResult r = run_piped({"/bin/sh", "-c", "command -v \"$0\" >/dev/null", name});
  return r.status == ExitStatus::exited(0);
}

std::vector<std::string> without_permission_overrides() {
  return {"setpriv", "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search"};
}

std::vector<std::string> on_read_only_mount(const TempDir& dir, const std::string& program) {
  std::string script = "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && cd \"$0\" || exit " +
                       std::to_string(kNoMount) + "\nexec \"$1\"";
  return {"unshare", "-m", "/bin/sh", "-c", script, dir.path(), program};
}

}  // namespace termio_test
