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
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.hpp"
#include "termio/numtext.hpp"

namespace termio_test {
namespace {

int write_line() { return journal_line("write_number(1, N)"); }
int close_line() { return last_source_line_of("journal/main.cpp", "close_file(1)"); }  // the first one closes the read

// The directories of one run: the settings, a file elsewhere (what is
// bind-mounted over the counter), and strace's log.
struct Dirs {
  TempDir settings, outside, logs;
  std::string log() const { return logs.path("strace.log"); }
  std::string counter() const { return settings.path(kCounterFile); }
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
  std::vector<std::string> names;     // the settings directory's names afterwards
  bool counter_outside;               // the counter's bytes are in the mounted file
  const char* second_name = nullptr;  // another name of the counter file, one file with it afterwards
};

void PrintTo(const StorePath& path, std::ostream* out) { *out << path.name; }

std::string nothing_to_prepare(const Dirs&) { return ""; }
std::vector<std::string> no_wrapper(const Dirs&) { return {}; }

const StorePath kPaths[] = {
    // clang-format off
    {"plain file", false, nothing_to_prepare, no_wrapper, {"VORNEK.DAT", "VORNEK2.DAT"}, false},
    {"hard link", true,
     [](const Dirs& d) {
       return std::string(::link(d.counter().c_str(), d.settings.path("backup.dat").c_str()) == 0 ? "" : "link failed");
     },
     no_wrapper, {"VORNEK.DAT", "VORNEK2.DAT", "backup.dat"}, false, "backup.dat"},
    {"bind mount", true,
     [](const Dirs&) { return lacking(Power::mount_namespace); },
     [](const Dirs& d) {
       return std::vector<std::string>{"unshare", "-m", "/bin/sh", "-c",
                                       "mount --bind \"$0\" \"$1\" || exit " + std::to_string(kNoMount) +
                                           "\nshift\nexec \"$@\"",
                                       d.mounted(), d.counter()};
     },
     {"VORNEK.DAT", "VORNEK2.DAT"}, true},
    {"unwritable directory", true,
     [](const Dirs& d) {
       if (!tool_installed("setpriv")) return std::string("setpriv is not installed");
       ::chmod(d.counter().c_str(), 0666);
       ::chmod(d.settings.path().c_str(), 0555);
       return std::string();
     },
     [](const Dirs&) { return without_permission_overrides(); },
     {"VORNEK.DAT", "VORNEK2.DAT"}, false},
    {"foreign owner", true,
     [](const Dirs& d) {
       if (!tool_installed("setpriv")) return std::string("setpriv is not installed");
       if (std::string why = lacking(Power::give_files_away); !why.empty()) return why;
       if (::chown(d.counter().c_str(), 1234, 5678) != 0) return std::string("chown failed");
       ::chmod(d.counter().c_str(), 0666);
       return std::string();
     },
     [](const Dirs&) { return std::vector<std::string>{"setpriv", "--inh-caps=-all", "--bounding-set=-chown"}; },
     {"VORNEK.DAT", "VORNEK2.DAT"}, false},
    // clang-format on
};

// The settings of a run: the counter (also in the mounted file) and colour 14.
std::string prepare(const StorePath& path, const Dirs& d, const std::string& counter) {
  write_settings(d.settings, {counter, "14\r\n"});
  d.outside.write_file("real.dat", counter);
  return path.prepare(d);
}

std::string counter_bytes(const StorePath& path, const Dirs& d) {
  return (path.counter_outside ? d.outside.read_file("real.dat") : d.settings.read_file(kCounterFile))
      .value_or("(gone)");
}

ino_t inode_of(const std::string& name) {
  struct stat st {};
  ::lstat(name.c_str(), &st);
  return st.st_ino;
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
// before the program; the screen is read to its end, and `look` (when
// given) checks it before the session goes.
struct Finished {
  ExitStatus status;
  std::string screen;
};

// A run that is killed cannot give the terminal back: `killed` skips that check.
Finished run_journal(const StorePath& path, const Dirs& d, const std::vector<std::string>& inner, bool killed = false,
                     const std::function<void(const VtSession&)>& look = {}) {
  std::vector<std::string> argv = path.wrap(d);
  argv.insert(argv.end(), inner.begin(), inner.end());
  argv.push_back(kJournal);
  VtSession s(run_in(d.settings, argv));
  Finished run{s.wait_exit(), ""};
  run.screen = s.screen_text();
  if (look && run.status != ExitStatus::exited(kNoMount)) look(s);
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

// The calls strace made fail, among those whose line holds `about`.
long injected_calls(const Dirs& d, const std::string& about = "") {
  const std::vector<std::string> lines = log_lines(d);
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("(INJECTED)") != std::string::npos && line.find(about) != std::string::npos;
  });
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
    // clang-format off
    {"no fault", Fault::none, 0},
    {"short write", Fault::short_write, 61},
    {"medium fault", Fault::eio, 72},
    {"file size limit of one byte", Fault::file_size_limit, 61},
    {"full disk", Fault::enospc, 61},
    // clang-format on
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
    inner =
        strace(d, {"-y", "-e", "trace=write", "-e", "inject=write:" + inject + ":when=" + std::to_string(position)});
  }
  // Entry 12 is shown whole either way, then the report of the store or none.
  // Copies: clang 14 lets no lambda capture a structured binding.
  const int error = row.error;
  const int report_line = path.in_place ? close_line() : write_line();
  auto look = [error, report_line](const VtSession& s) {
    EXPECT_TRUE(shows_entry(s, 12));
    if (error == 0) {
      EXPECT_FALSE(shows_any_report(s)) << s.screen_dump();
    } else {
      EXPECT_TRUE(shows_report(s, error, report_line));
    }
  };
  Finished run = run_journal(path, d, inner, false, look);
  ASSERT_NE(run.status, ExitStatus::exited(kNoMount)) << "no bind mount where a mount namespace can be made";
  if (!inject.empty()) {
    EXPECT_EQ(injected_calls(d, d.settings.path() + "/"), 1) << "the fault missed the settings file";
  }
  if (row.error == 0) {
    EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.screen;
    EXPECT_EQ(counter_bytes(path, d), "13\r\n");
  } else {
    EXPECT_EQ(run.status, ExitStatus::exited(1)) << run.screen;
    EXPECT_EQ(counter_bytes(path, d), "12\r\n");
  }
  EXPECT_EQ(d.settings.read_file(kColourFile), "14\r\n");
  EXPECT_EQ(d.settings.files(), path.names);
  EXPECT_EQ(owner_and_mode(path, d), before);
  if (path.second_name != nullptr) {
    // Writing in place moves both names on; a rename would split them.
    EXPECT_EQ(d.settings.read_file(path.second_name), d.settings.read_file(kCounterFile))
        << "the second name was split from the counter file";
    EXPECT_EQ(inode_of(d.settings.path(path.second_name)), inode_of(d.counter()));
  }
}

INSTANTIATE_TEST_SUITE_P(PathsAndFaults, StoreFault,
                         ::testing::Combine(::testing::ValuesIn(kPaths), ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           return row_name(std::get<0>(info.param).name) + "_" + row_name(std::get<1>(info.param).name);
                         });

// ---------------------------------------------------------------- a kill at every call

// The programs run under the sanitizers (make sanitize).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Under the sanitizers their runtime makes calls of its own, some of them
// (close, read) as timing has it: the numbering of a traced run is then not
// always the numbering of the next run.
constexpr bool kCallsVaryFromRunToRun = kSanitized;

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
  if (!tool_installed("strace")) GTEST_SKIP() << "strace is not installed";
  std::vector<StoreCall> calls = store_calls(path);
  ASSERT_GE(calls.size(), 3u) << "the plain run did not store";
  int strays = 0;
  for (const StoreCall& call : calls) {
    SCOPED_TRACE("killed at " + call.line);
    Dirs d;
    prepare(path, d, "50\r\n");
    std::string when = std::to_string(call.number);
    Finished run = run_journal(
        path, d, strace(d, {"-e", "trace=" + call.name, "-e", "inject=" + call.name + ":signal=SIGKILL:when=" + when}),
        true);
    ASSERT_NE(run.status, ExitStatus::exited(kNoMount)) << "no bind mount where a mount namespace can be made";
    const bool killed = run.status == ExitStatus::signaled(SIGKILL) || run.status == ExitStatus::exited(128 + SIGKILL);
    if (kCallsVaryFromRunToRun && run.status == ExitStatus::exited(0)) {
      // The kill missed: an earlier call of that name came or went. The run
      // stored, so the counter must hold the new number.
      EXPECT_EQ(counter_bytes(path, d), "1\r\n");
    } else {
      EXPECT_TRUE(killed) << describe(run.status) << "\n" << run.screen;
    }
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
                         [](const auto& info) { return row_name(info.param.name); });

// ---------------------------------------------------------------- no descriptor to spare

// journal under every limit on open files from none to a few more than it
// needs: each run either stops with error 67 and leaves the counter as it
// was, or stores the next number. None ends with status 0 and nothing stored.
TEST(NoDescriptorToSpare, Error67OrTheNextNumberNeverAQuietSuccess) {
  if (!tool_installed("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  // The opens that can find no descriptor: the counter's, the colour's, the store's.
  const int kOpens[] = {journal_line("open_for_input(1"), journal_line("open_for_input(2"),
                        journal_line("open_for_output(1")};
  bool stored = false;
  for (int limit = 0; limit <= 10; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " open files");
    TempDir dir;
    write_settings(dir);
    VtSession s(run_in(dir, {"prlimit", "--nofile=" + std::to_string(limit), kJournal}));
    ExitStatus status = s.wait_exit();
    std::string counter = dir.read_file(kCounterFile).value_or("(gone)");
    EXPECT_EQ(strays(dir), std::vector<std::string>{});
    // A dynamically linked build (the sanitizers') may not even be loaded
    // under the smallest limits: the loader's own failure, status 127.
    if (status == ExitStatus::exited(127) && !stored) {
      EXPECT_EQ(counter, "7\r\n");
      continue;
    }
    if (status == ExitStatus::exited(0)) {
      EXPECT_EQ(counter, "8\r\n") << "a quiet success that stored nothing\n" << s.screen_dump();
      stored = true;
      continue;
    }
    EXPECT_EQ(status, ExitStatus::exited(1)) << s.screen_dump();
    EXPECT_EQ(counter, "7\r\n");
    // The report's text, not the report alone on its row: a program that
    // stops for want of a descriptor may be gone before the terminal's
    // answer to its question comes, and the terminal then echoes that
    // answer after the report.
    auto shows = [&](int line) {
      std::string report = error_report_text(67, line);
      return screen_shows(s, report.substr(0, report.size() - 1));
    };
    EXPECT_TRUE(std::any_of(std::begin(kOpens), std::end(kOpens), shows)) << s.screen_dump();
    EXPECT_FALSE(stored) << "a larger limit stored, a smaller one did not";
  }
  EXPECT_TRUE(stored) << "no limit up to 10 let journal store";
}

// colorset waits for its answer with poll, which a limit of no open files
// makes fail: that is error 67 at the answer's statement, never a quiet end
// that stored nothing.
TEST(NoDescriptorToSpare, ColorsetReportsError67AtItsAnswer) {
  if (!tool_installed("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  TempDir dir;
  VtSession s(run_in(dir, {"prlimit", "--nofile=0", kColorset}));
  ExitStatus status = s.wait_exit();
  // A dynamically linked build (the sanitizers') is not even loaded here.
  if (status == ExitStatus::exited(127)) GTEST_SKIP() << "the loader needs a descriptor of its own";
  EXPECT_EQ(status, ExitStatus::exited(1)) << s.screen_dump();
  EXPECT_TRUE(shows_report(s, 67, colorset_line("input_number(")));
  EXPECT_EQ(dir.files(), std::vector<std::string>{});
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

// ---------------------------------------------------------------- the rename refused

// A rename refused as busy (a file mounted over its name where the kernel
// does not say so) is written in place instead: the counter moves on, and
// the temporary file is gone.
TEST(RenameRefused, BusyFileIsWrittenInPlace) {
  if (!tool_installed("strace")) GTEST_SKIP() << "strace is not installed";
  const StorePath& plain = kPaths[0];
  Dirs d;
  prepare(plain, d, "12\r\n");
  Finished run = run_journal(plain, d, strace(d, {"-e", "trace=rename", "-e", "inject=rename:error=EBUSY:when=1"}));
  ASSERT_EQ(injected_calls(d), 1);
  EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.screen;
  EXPECT_EQ(counter_bytes(plain, d), "13\r\n");
  EXPECT_EQ(d.settings.files(), plain.names);
}

// ---------------------------------------------------------------- two at once

// Two journals started together, over and over, on a counter that is
// replaced (a plain file) and on one written in place (a hard-linked file):
// both end well, and every round leaves one number and CR LF, one or two on,
// never a mix of the two writes, and no temporary file.
TEST(TwoAtOnce, CounterIsAlwaysOneNumberOneOrTwoOn) {
  struct Case {
    const char* name;
    const StorePath& path;
    int rounds;
  } cases[] = {
      {"replaced counter file", kPaths[0], 200},
      {"counter written in place", kPaths[1], 100},
  };
  const std::string script =
      "\"$0\" >/dev/null & a=$!; \"$0\" >/dev/null & b=$!; wait $a; sa=$?; wait $b; echo \"$sa $?\"";
  for_each_row(cases, [&](const Case& c) {
    Dirs d;
    ASSERT_EQ(prepare(c.path, d, "1\r\n"), "");
    termio::Number counter = 1;
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      PipedResult r = run_piped(shell(script, kJournal), d.settings.path());
      ASSERT_EQ(r.out, "0 0\n") << r.err;
      std::string bytes = counter_bytes(c.path, d);
      ASSERT_TRUE(well_formed_counter(bytes)) << visible_bytes(bytes);
      termio::Number value = termio::parse_number(bytes).value;
      auto on = [](termio::Number n, int steps) { return std::fmod(n - 1 + steps, 50) + 1; };
      ASSERT_TRUE(value == on(counter, 1) || value == on(counter, 2)) << counter << " became " << visible_bytes(bytes);
      counter = value;
      ASSERT_EQ(d.settings.files(), c.path.names);
    }
    if (c.path.second_name != nullptr) {
      EXPECT_EQ(d.settings.read_file(c.path.second_name), d.settings.read_file(kCounterFile)) << "the names were split";
    }
  });
}

// ---------------------------------------------------------------- the syncs and the cut in place

// A counter written in place over a longer one (blanks before it): the new
// bytes are synced, then the file is cut to them and synced again. A
// failure before the cut is done puts back what the write overwrote, which
// with the old tail still there is the old file whole; after the cut the
// tail is gone, and a failed last sync leaves the new number. Each is
// reported at the closing statement.
TEST(InPlaceSyncs, EachFailureLeavesOneWholeNumber) {
  if (!tool_installed("strace")) GTEST_SKIP() << "strace is not installed";
  const StorePath& hard_link = kPaths[1];
  const std::string old_counter = "      7\r\n";
  struct Case {
    const char* name;
    const char* call;
    const char* after;
  } cases[] = {
      {"data sync fails old file back", "fdatasync", "      7\r\n"},
      {"cut fails old file back", "ftruncate", "      7\r\n"},
      {"last sync fails new number stays", "fsync", "8\r\n"},
  };
  for_each_row(cases, [&](const Case& c) {
    Dirs d;
    ASSERT_EQ(prepare(hard_link, d, old_counter), "");
    const std::string call = c.call;
    const int report_line = close_line();
    auto reported = [report_line](const VtSession& s) { EXPECT_TRUE(shows_report(s, 72, report_line)); };
    Finished run =
        run_journal(hard_link, d, strace(d, {"-e", "trace=" + call, "-e", "inject=" + call + ":error=EIO:when=1"}),
                    false, reported);
    EXPECT_EQ(injected_calls(d), 1);
    EXPECT_EQ(run.status, ExitStatus::exited(1)) << run.screen;
    EXPECT_EQ(counter_bytes(hard_link, d), c.after);
    EXPECT_EQ(d.settings.read_file("backup.dat"), c.after);
    EXPECT_EQ(d.settings.files(), hard_link.names);
  });
}

// ---------------------------------------------------------------- many at once, in place

// Colours of two lengths: a shorter one written in place over the longer
// cuts it, and a cut that lands amid another run's write leaves "30." or
// "1\r\n75\r\n".
constexpr const char* kShortColour = "1";
constexpr const char* kLongColour = "30.75";

// N journals and N colorsets started together, round after round, on a
// counter and a colour file that each have a second name, so that every
// store is written in place: each run takes the file's lock for its write,
// and no two writes mix. Every round leaves one whole number in each file:
// the counter 1 to N on (runs that read one number store the same next one;
// the store takes no lock between reading and writing), the colour one of
// the two colours as it was stored, and each second name the same file.
// More rounds: bench/concurrent_stores.sh.
TEST(ManyAtOnce, InPlaceStoresNeverMix) {
  constexpr int kEach = 4;  // journals, and colorsets, per round
  constexpr int kRounds = 300;
  const std::string script = std::string("n=$2; i=0; pids=\n") +
                             "while [ $i -lt $n ]; do\n"
                             "  \"$0\" </dev/null >/dev/null 2>&1 & pids=\"$pids $!\"\n"
                             "  if [ $((i % 2)) = 0 ]; then colour=" +
                             kShortColour + "; else colour=" + kLongColour +
                             "; fi\n"
                             "  echo $colour | \"$1\" >/dev/null 2>&1 & pids=\"$pids $!\"\n"
                             "  i=$((i + 1))\n"
                             "done\n"
                             "failed=0; for p in $pids; do wait $p || failed=$((failed + 1)); done; echo $failed\n";
  TempDir dir;
  write_settings(dir, {"1\r\n", "14\r\n"});
  ASSERT_EQ(::link(dir.path(kCounterFile).c_str(), dir.path("COUNTER.LNK").c_str()), 0);
  ASSERT_EQ(::link(dir.path(kColourFile).c_str(), dir.path("COLOUR.LNK").c_str()), 0);
  const std::vector<std::string> names = dir.files();
  const std::string colours[] = {std::string(kShortColour) + "\r\n", std::string(kLongColour) + "\r\n"};
  termio::Number counter = 1;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PipedResult r = run_piped(shell(script, kJournal, {kColorset, std::to_string(kEach)}), dir.path());
    ASSERT_EQ(r.out, "0\n") << "runs failed: " << r.err;
    std::string bytes = dir.read_file(kCounterFile).value_or("(gone)");
    ASSERT_TRUE(well_formed_counter(bytes)) << visible_bytes(bytes);
    termio::Number value = termio::parse_number(bytes).value;
    termio::Number on = std::fmod(value - counter + 50, 50);
    ASSERT_TRUE(on >= 1 && on <= kEach) << counter << " became " << visible_bytes(bytes);
    counter = value;
    std::string colour = dir.read_file(kColourFile).value_or("(gone)");
    ASSERT_TRUE(colour == colours[0] || colour == colours[1]) << visible_bytes(colour);
    ASSERT_EQ(inode_of(dir.path("COUNTER.LNK")), inode_of(dir.path(kCounterFile)));
    ASSERT_EQ(inode_of(dir.path("COLOUR.LNK")), inode_of(dir.path(kColourFile)));
    ASSERT_EQ(dir.files(), names);
  }
}

// A second run that stores while the first is between its write in place
// and its cut to length waits for the first to end: the file then holds the
// second run's colour whole, not the first one's cut across it ("30.").
TEST(ManyAtOnce, SecondWriterInPlaceWaitsForTheFirst) {
  if (!tool_installed("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir dir, logs;
  dir.write_file(kColourFile, std::string(kLongColour) + "\r\n");
  ASSERT_EQ(::link(dir.path(kColourFile).c_str(), dir.path("COLOUR.LNK").c_str()), 0);
  // The first run is held for a second before its cut.
  VtSession first(run_in(dir, shell("echo \"$1\" | exec strace -o \"$2\" -e trace=ftruncate"
                                    " -e inject=ftruncate:delay_enter=1000000 \"$0\"",
                                    kColorset, {kShortColour, logs.path("strace.log")})));
  ASSERT_TRUE(first.wait_for([&] { return dir.read_file(kColourFile).value_or("").starts_with("1\r\n"); }))
      << "the first run's write did not come";
  PipedResult second = run_piped(shell("echo \"$1\" | exec \"$0\"", kColorset, {kLongColour}), dir.path());
  EXPECT_EQ(second.status, ExitStatus::exited(0)) << second.err;
  EXPECT_EQ(first.wait_exit(), ExitStatus::exited(0)) << first.screen_dump();
  EXPECT_NE(logs.read_file("strace.log").value_or("").find("(DELAYED)"), std::string::npos)
      << logs.read_file("strace.log").value_or("");
  EXPECT_EQ(dir.read_file(kColourFile), std::string(kLongColour) + "\r\n");
  EXPECT_EQ(inode_of(dir.path("COLOUR.LNK")), inode_of(dir.path(kColourFile)));
  EXPECT_TRUE(first.terminal_settings_unchanged());
}

// Where the file system gives no lock, the write in place goes ahead without one.
TEST(ManyAtOnce, NoLockToBeHadTheWriteGoesAhead) {
  if (!tool_installed("strace")) GTEST_SKIP() << "strace is not installed";
  const StorePath& hard_link = kPaths[1];
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"no locks to spare", "ENOLCK"},  // as NFS says when its lock service is gone
      {"file system without locks", "EINVAL"},
      {"locks not supported", "EOPNOTSUPP"},
  };
  for_each_row(cases, [&](const Case& c) {
    Dirs d;
    ASSERT_EQ(prepare(hard_link, d, "12\r\n"), "");
    Finished run =
        run_journal(hard_link, d, strace(d, {"-e", "trace=flock", "-e", std::string("inject=flock:error=") + c.error}));
    EXPECT_EQ(injected_calls(d), 1);
    EXPECT_EQ(run.status, ExitStatus::exited(0)) << run.screen;
    EXPECT_EQ(counter_bytes(hard_link, d), "13\r\n");
    EXPECT_EQ(d.settings.read_file("backup.dat"), "13\r\n");
  });
}

// ---------------------------------------------------------------- a huge old file

// A settings file of 10 GiB, sparse, with the number at its start, planted
// with a second name so that it is written in place: the store keeps only
// the bytes the new number overwrites, so it runs in a few megabytes of
// address space, and the file is cut to the new number.
TEST(HugeOldFile, WrittenInPlaceInBoundedMemory) {
  // Their shadow memory needs more address space than any limit that shows a bounded store.
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limit on address space";
  if (!tool_installed("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  constexpr off_t kHuge = off_t{10} << 30;
  const std::string limit = "--as=" + std::to_string(64 << 20);  // a run needs about 2 MiB
  struct Case {
    const char* name;
    std::string program;
    const char* file;
    const char* keys;  // colorset's answer, through a pipe
    const char* after;
  } cases[] = {
      {"counter", kJournal, kCounterFile, nullptr, "8\r\n"},
      {"colour", kColorset, kColourFile, "3", "3\r\n"},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    write_settings(dir);
    ASSERT_EQ(::truncate(dir.path(c.file).c_str(), kHuge), 0) << std::strerror(errno);
    ASSERT_EQ(::link(dir.path(c.file).c_str(), dir.path("SECOND.DAT").c_str()), 0);
    std::vector<std::string> argv = {"prlimit", limit, c.program};
    if (c.keys != nullptr) argv = shell("echo \"$1\" | exec prlimit \"$2\" \"$0\"", c.program, {c.keys, limit});
    VtSession s(run_in(dir, argv));
    EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_TRUE(s.terminal_settings_unchanged());
    // Read back only once it is small again: the test has no room for 10 GiB either.
    struct stat st {};
    ASSERT_EQ(::stat(dir.path(c.file).c_str(), &st), 0);
    ASSERT_EQ(st.st_size, static_cast<off_t>(std::strlen(c.after))) << "not cut to the new number";
    EXPECT_EQ(dir.read_file(c.file), c.after);
    EXPECT_EQ(inode_of(dir.path("SECOND.DAT")), inode_of(dir.path(c.file)));
  });
}

}  // namespace
}  // namespace termio_test
