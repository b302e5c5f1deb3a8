// journal storing its counter on every path a settings file can take, crossed
// with the faults of a store: one row per path (a plain file, a hard-linked
// file, a file bind-mounted over its name, a directory that takes no new
// file, an owner that cannot be given) and per fault (a short write, EIO,
// a file size limit of one byte, ENOSPC, a kill at each system call of the
// store). Each row checks the counter's bytes afterwards, the names in the
// directory, and the error number and exit status.
//
// The paths that cannot rename write the file in place, whole, at close_file,
// so their write faults are reported there; the plain file's at write_number.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_source.hpp"
#include "support/vt_session.hpp"
#include "termio/numtext.hpp"

namespace termio_test {
namespace {

const std::string kJournal = JOURNAL_PATH;

// The exit status of a wrapper that could not set its path up.
constexpr int kNoSetup = 90;

int write_line() { return source_line_of("journal/main.cpp", "write_number(1, N)"); }
int close_line() { return last_source_line_of("journal/main.cpp", "close_file(1)"); }

bool have(const std::string& tool) {
  PipedResult r = run_piped({"/bin/sh", "-c", "command -v \"$0\" >/dev/null", tool});
  return r.status == ExitStatus::exited(0);
}

// The directories of one run: the settings, a file elsewhere (what is
// bind-mounted over the counter), and strace's log.
struct Dirs {
  TempDir settings, outside, logs;
  std::string log() const { return logs.path("strace.log"); }
  std::string counter() const { return settings.path("VORNEK.DAT"); }
  std::string mounted() const { return outside.path("real.dat"); }
  ~Dirs() { ::chmod(settings.path().c_str(), 0700); }  // the unwritable directory's row
};

// ---------------------------------------------------------------- the paths

struct StorePath {
  const char* name;
  bool in_place;  // written where it stands at close, not replaced
  // Readies the directories; a reason to skip, or "".
  std::string (*prepare)(const Dirs&);
  // The command that runs what follows it on this path.
  std::vector<std::string> (*wrap)(const Dirs&);
  std::vector<std::string> names;  // the settings directory's names afterwards
  bool counter_outside;            // the counter's bytes are in the mounted file
};

void PrintTo(const StorePath& path, std::ostream* out) { *out << path.name; }

std::string nothing_to_prepare(const Dirs&) { return ""; }
std::vector<std::string> no_wrapper(const Dirs&) { return {}; }

const StorePath kPaths[] = {
    {"plain_file", false, nothing_to_prepare, no_wrapper, {"VORNEK.DAT", "VORNEK2.DAT"}, false},
    {"hard_link", true,
     [](const Dirs& d) {
       return std::string(::link(d.counter().c_str(), d.settings.path("backup.dat").c_str()) == 0 ? "" : "link failed");
     },
     no_wrapper, {"VORNEK.DAT", "VORNEK2.DAT", "backup.dat"}, false},
    {"bind_mount", true,
     [](const Dirs&) { return have("unshare") ? std::string() : std::string("unshare is not installed"); },
     [](const Dirs& d) {
       return std::vector<std::string>{"unshare", "-m", "/bin/sh", "-c",
                                       "mount --bind \"$0\" \"$1\" || exit " + std::to_string(kNoSetup) +
                                           "\nshift\nexec \"$@\"",
                                       d.mounted(), d.counter()};
     },
     {"VORNEK.DAT", "VORNEK2.DAT"}, true},
    {"unwritable_directory", true,
     [](const Dirs& d) {
       if (!have("setpriv")) return std::string("setpriv is not installed");
       ::chmod(d.counter().c_str(), 0666);
       ::chmod(d.settings.path().c_str(), 0555);
       return std::string();
     },
     [](const Dirs&) {
       return std::vector<std::string>{"setpriv", "--inh-caps=-all",
                                       "--bounding-set=-dac_override,-dac_read_search"};
     },
     {"VORNEK.DAT", "VORNEK2.DAT"}, false},
    {"foreign_owner", true,
     [](const Dirs& d) {
       if (!have("setpriv")) return std::string("setpriv is not installed");
       if (::chown(d.counter().c_str(), 1234, 5678) != 0) return std::string("chown failed");
       ::chmod(d.counter().c_str(), 0666);
       return std::string();
     },
     [](const Dirs&) { return std::vector<std::string>{"setpriv", "--inh-caps=-all", "--bounding-set=-chown"}; },
     {"VORNEK.DAT", "VORNEK2.DAT"}, false},
};

// The settings of a run: the counter (also in the mounted file) and colour 14.
std::string prepare(const StorePath& path, const Dirs& d, const std::string& counter) {
  d.settings.write_file("VORNEK.DAT", counter);
  d.settings.write_file("VORNEK2.DAT", "14\r\n");
  d.outside.write_file("real.dat", counter);
  return path.prepare(d);
}

std::string counter_bytes(const StorePath& path, const Dirs& d) {
  return (path.counter_outside ? d.outside.read_file("real.dat") : d.settings.read_file("VORNEK.DAT"))
      .value_or("(gone)");
}

// What the user set on the counter file: owner, group, mode.
std::string owner_and_mode(const StorePath& path, const Dirs& d) {
  struct stat st {};
  ::stat((path.counter_outside ? d.mounted() : d.counter()).c_str(), &st);
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %o", st.st_uid, st.st_gid, st.st_mode & 07777);
  return text;
}

// journal on `path`, with `inner` (strace or prlimit and its options) just
// before the program; the screen is read to its end.
struct Finished {
  ExitStatus status;
  std::string screen;
};

// A run that is killed cannot give the terminal back: `killed` skips that check.
Finished run_journal(const StorePath& path, const Dirs& d, const std::vector<std::string>& inner,
                     bool killed = false) {
  SessionOptions options;
  options.argv = path.wrap(d);
  options.argv.insert(options.argv.end(), inner.begin(), inner.end());
  options.argv.push_back(kJournal);
  options.cwd = d.settings.path();
  VtSession s(options);
  Finished run{s.wait_exit(), ""};
  run.screen = s.screen_text();
  if (!killed) {
    EXPECT_TRUE(s.terminal_settings_unchanged());
  }
  return run;
}

std::vector<std::string> strace(const Dirs& d, std::vector<std::string> options) {
  std::vector<std::string> argv = {"strace", "-o", d.log()};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

std::vector<std::string> log_lines(const Dirs& d) {
  std::vector<std::string> lines;
  std::istringstream in(d.logs.read_file("strace.log").value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The position among journal's write() calls of the first that writes into
// the settings directory (the temporary file, or the counter in place),
// from a plain run of the path; strace's when= counts the same way.
int first_settings_write(const StorePath& path) {
  static std::map<std::string, int> found;
  if (found.count(path.name) != 0) return found[path.name];
  Dirs d;
  if (!prepare(path, d, "12\r\n").empty()) return 0;
  run_journal(path, d, strace(d, {"-y", "-e", "trace=write"}));
  int position = 0;
  for (const std::string& line : log_lines(d)) {
    if (!line.starts_with("write(")) continue;
    ++position;
    if (line.find(d.settings.path() + "/") != std::string::npos) return found[path.name] = position;
  }
  ADD_FAILURE() << "no write into the settings directory on " << path.name;
  return found[path.name] = 0;
}

// ---------------------------------------------------------------- faults at the write

enum class Fault { none, short_write, eio, file_size_limit, enospc };

struct FaultRow {
  const char* name;
  Fault fault;
  int error;  // 0: the store succeeds
};

const FaultRow kFaults[] = {
    {"no_fault", Fault::none, 0},
    {"short_write", Fault::short_write, 61},
    {"medium_fault", Fault::eio, 72},
    {"file_size_limit_of_one_byte", Fault::file_size_limit, 61},
    {"full_disk", Fault::enospc, 61},
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class StoreFault : public ::testing::TestWithParam<std::tuple<StorePath, FaultRow>> {};

TEST_P(StoreFault, OldOrNewCounterAndTheRightReport) {
  const auto& [path, row] = GetParam();
  Dirs d;
  std::string skip = prepare(path, d, "12\r\n");
  if (!skip.empty()) GTEST_SKIP() << skip;
  std::string before = owner_and_mode(path, d);
  std::vector<std::string> inner;
  std::string inject;
  switch (row.fault) {
    case Fault::none: break;
    case Fault::file_size_limit: inner = {"prlimit", "--fsize=1"}; break;
    case Fault::short_write: inject = "retval=1"; break;
    case Fault::eio: inject = "error=EIO"; break;
    case Fault::enospc: inject = "error=ENOSPC"; break;
  }
  if (!inject.empty()) {
    int position = first_settings_write(path);
    ASSERT_GT(position, 0);
    inner = strace(d, {"-y", "-e", "trace=write", "-e",
                       "inject=write:" + inject + ":when=" + std::to_string(position)});
  }
  Finished run = run_journal(path, d, inner);
  if (run.status == ExitStatus::exited(kNoSetup)) GTEST_SKIP() << "cannot bind-mount a file here";
  if (!inject.empty()) {
    std::vector<std::string> lines = log_lines(d);
    auto injected = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find("(INJECTED)") != std::string::npos && line.find(d.settings.path() + "/") != std::string::npos;
    });
    EXPECT_EQ(injected, 1) << "the fault missed the settings file";
  }
  if (row.error == 0) {
    EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.screen;
    EXPECT_EQ(run.screen.find("Error"), std::string::npos) << run.screen;
    EXPECT_EQ(counter_bytes(path, d), "13\r\n");
  } else {
    EXPECT_EQ(run.status, ExitStatus::exited(1)) << run.screen;
    std::string report = error_report_text(row.error, path.in_place ? close_line() : write_line());
    // Trailing blanks are trimmed from the screen's rows.
    EXPECT_NE(run.screen.find(report.substr(0, report.size() - 1)), std::string::npos)
        << "wanted \"" << report << "\"\n" << run.screen;
    EXPECT_EQ(counter_bytes(path, d), "12\r\n");
  }
  EXPECT_EQ(d.settings.files(), path.names);
  EXPECT_EQ(owner_and_mode(path, d), before);
}

INSTANTIATE_TEST_SUITE_P(PathsAndFaults, StoreFault,
                         ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------- a kill at every call

// One system call of the store: its name and its number among journal's
// calls of that name, as strace's when= counts them.
struct StoreCall {
  std::string name;
  int number;
  std::string line;  // as the plain run logged it
};

// The store's calls from a plain run of the path: from the counter's open
// for output to the end, exit_group left out.
std::vector<StoreCall> store_calls(const StorePath& path) {
  Dirs d;
  if (!prepare(path, d, "50\r\n").empty()) return {};
  run_journal(path, d, strace(d, {"-e", "trace=all"}));
  std::vector<StoreCall> calls;
  std::map<std::string, int> seen;
  bool storing = false;
  for (const std::string& line : log_lines(d)) {
    std::size_t paren = line.find('(');
    if (paren == std::string::npos || line.starts_with("+++") || line.starts_with("---")) continue;
    std::string name = line.substr(0, paren);
    int number = ++seen[name];
    storing = storing || (line.find("\"VORNEK.DAT\", O_WRONLY") != std::string::npos);
    if (storing && name != "exit_group") calls.push_back({name, number, line});
  }
  return calls;
}

class StoreKilled : public ::testing::TestWithParam<StorePath> {};

// Killed at any call of the store, the counter reads as the old number (50)
// or the new one (1, the wrap), and in all of them together at most one
// temporary file stays behind: the one killed between naming the new file
// and renaming it.
TEST_P(StoreKilled, AtEveryCallOldOrNewAndAtMostOneStray) {
  const StorePath& path = GetParam();
  {
    Dirs d;
    std::string skip = prepare(path, d, "50\r\n");
    if (!skip.empty()) GTEST_SKIP() << skip;
  }
  if (!have("strace")) GTEST_SKIP() << "strace is not installed";
  std::vector<StoreCall> calls = store_calls(path);
  ASSERT_GE(calls.size(), 3u) << "the plain run did not store";
  int strays = 0;
  for (const StoreCall& call : calls) {
    SCOPED_TRACE("killed at " + call.line);
    Dirs d;
    prepare(path, d, "50\r\n");
    std::string when = std::to_string(call.number);
    Finished run = run_journal(path, d, strace(d, {"-e", "trace=" + call.name, "-e",
                                              "inject=" + call.name + ":signal=SIGKILL:when=" + when}),
                                 true);
    if (run.status == ExitStatus::exited(kNoSetup)) GTEST_SKIP() << "cannot bind-mount a file here";
    EXPECT_TRUE(run.status == ExitStatus::signaled(SIGKILL) || run.status == ExitStatus::exited(128 + SIGKILL))
        << describe(run.status) << "\n" << run.screen;
    std::string bytes = counter_bytes(path, d);
    termio::Number value = termio::parse_number(bytes).value;
    EXPECT_TRUE(value == 50 || value == 1) << termio_test::visible_bytes(bytes);
    EXPECT_TRUE(bytes.ends_with("\r\n") || bytes.ends_with("\n")) << termio_test::visible_bytes(bytes);
    for (const std::string& name : d.settings.files()) {
      if (std::find(path.names.begin(), path.names.end(), name) == path.names.end()) ++strays;
    }
  }
  EXPECT_LE(strays, 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, StoreKilled, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- no descriptor to spare

// journal under every limit on open files from none to a few more than it
// needs: each run either stops with error 67 and leaves the counter as it
// was, or stores the next number. None ends with status 0 and nothing stored.
TEST(NoDescriptorToSpare, Error67OrTheNextNumberNeverAQuietSuccess) {
  if (!have("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  const std::string kOpenCounter = error_report_text(67, source_line_of("journal/main.cpp", "open_for_input(1"));
  const std::string kOpenColour = error_report_text(67, source_line_of("journal/main.cpp", "open_for_input(2"));
  const std::string kOpenStore = error_report_text(67, source_line_of("journal/main.cpp", "open_for_output(1"));
  bool stored = false;
  for (int limit = 0; limit <= 10; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " open files");
    TempDir dir;
    dir.write_file("VORNEK.DAT", "7\r\n");
    dir.write_file("VORNEK2.DAT", "14\r\n");
    SessionOptions options;
    options.argv = {"prlimit", "--nofile=" + std::to_string(limit), kJournal};
    options.cwd = dir.path();
    VtSession s(options);
    ExitStatus status = s.wait_exit();
    std::string screen = s.screen_text();
    std::string counter = dir.read_file("VORNEK.DAT").value_or("(gone)");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"VORNEK.DAT", "VORNEK2.DAT"}));
    // A dynamically linked build (the sanitizers') may not even be loaded
    // under the smallest limits: the loader's own failure, status 127.
    if (status == ExitStatus::exited(127) && !stored) {
      EXPECT_EQ(counter, "7\r\n");
      continue;
    }
    if (status == ExitStatus::exited(0)) {
      EXPECT_EQ(counter, "8\r\n") << "a quiet success that stored nothing\n" << screen;
      stored = true;
      continue;
    }
    EXPECT_EQ(status, ExitStatus::exited(1)) << screen;
    EXPECT_EQ(counter, "7\r\n");
    auto shows = [&](const std::string& report) {
      return screen.find(report.substr(0, report.size() - 1)) != std::string::npos;
    };
    EXPECT_TRUE(shows(kOpenCounter) || shows(kOpenColour) || shows(kOpenStore)) << screen;
    EXPECT_FALSE(stored) << "a larger limit stored, a smaller one did not";
  }
  EXPECT_TRUE(stored) << "no limit up to 10 let journal store";
}

// colorset waits for its answer with poll, which a limit of no open files
// makes fail: that is error 67 at the answer's statement, never a quiet end
// that stored nothing.
TEST(NoDescriptorToSpare, ColorsetReportsError67AtItsAnswer) {
  if (!have("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  TempDir dir;
  SessionOptions options;
  options.argv = {"prlimit", "--nofile=0", COLORSET_PATH};
  options.cwd = dir.path();
  VtSession s(options);
  ExitStatus status = s.wait_exit();
  // A dynamically linked build (the sanitizers') is not even loaded here.
  if (status == ExitStatus::exited(127)) GTEST_SKIP() << "the loader needs a descriptor of its own";
  EXPECT_EQ(status, ExitStatus::exited(1)) << s.screen_dump();
  const std::string report = error_report_text(67, source_line_of("colorset/main.cpp", "input_number("));
  EXPECT_NE(s.screen_text().find(report.substr(0, report.size() - 1)), std::string::npos) << s.screen_dump();
  EXPECT_EQ(dir.files(), std::vector<std::string>{});
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

// ---------------------------------------------------------------- the rename refused

// A rename refused as busy (a file mounted over its name where the kernel
// does not say so) is written in place instead: the counter moves on, and
// the temporary file is gone.
TEST(RenameRefused, BusyFileIsWrittenInPlace) {
  if (!have("strace")) GTEST_SKIP() << "strace is not installed";
  const StorePath& plain = kPaths[0];
  Dirs d;
  prepare(plain, d, "12\r\n");
  Finished run = run_journal(plain, d, strace(d, {"-e", "trace=rename", "-e", "inject=rename:error=EBUSY:when=1"}));
  std::vector<std::string> lines = log_lines(d);
  ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("(INJECTED)") != std::string::npos; }),
            1);
  EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.screen;
  EXPECT_EQ(counter_bytes(plain, d), "13\r\n");
  EXPECT_EQ(d.settings.files(), plain.names);
}

// ---------------------------------------------------------------- two at once

// Two journals at once on a counter written in place: every round leaves a
// number one or two on, read whole, never a mix of the two writes.
TEST(TwoAtOnce, CounterWrittenInPlaceIsNeverMixed) {
  const StorePath& linked = kPaths[1];
  Dirs d;
  prepare(linked, d, "1\r\n");
  termio::Number counter = 1;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PipedResult r = run_piped({"/bin/sh", "-c", "\"$0\" & \"$0\" & wait", kJournal}, d.settings.path());
    ASSERT_EQ(r.status, ExitStatus::exited(0)) << r.err;
    std::string bytes = counter_bytes(linked, d);
    termio::ParsedNumber parsed = termio::parse_number(bytes);
    ASSERT_GT(parsed.used, 0u) << termio_test::visible_bytes(bytes);
    ASSERT_EQ(bytes.substr(parsed.used, 2), "\r\n") << termio_test::visible_bytes(bytes);
    auto on = [](termio::Number n, int steps) { return std::fmod(n - 1 + steps, 50) + 1; };
    ASSERT_TRUE(parsed.value == on(counter, 1) || parsed.value == on(counter, 2))
        << counter << " became " << termio_test::visible_bytes(bytes);
    counter = parsed.value;
  }
  EXPECT_EQ(d.settings.read_file("backup.dat"), d.settings.read_file("VORNEK.DAT")) << "the names were split";
}

}  // namespace
}  // namespace termio_test
