// File-system faults met by the real programs, end to end: a full disk, a
// file that may not be written, a missing directory, failures of open, read,
// write and close, things that are not plain files standing where a settings
// file should be, and counter files no program wrote. Each case checks what
// the user sees (the entry, or the error report in light grey and exit
// status 1), the terminal's modes afterwards, and the settings files on disk
// byte for byte, with no temporary file left beside them.
//
// Faults come from the real thing where this machine can make it (a full
// tmpfs, a read-only mount, an immutable file, /dev/full, a FIFO) and from
// strace's fault injection otherwise; every injected case checks that the
// fault really was injected.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "journal/entries.hpp"
#include "support/programs.hpp"

namespace termio_test {
namespace {

// ---------------------------------------------------------------- program lines

struct JournalLines {
  int open_counter = journal_line("open_for_input(1, \"VORNEK.DAT\")");
  int read_counter = journal_line("read_number_field(1)");
  int open_color = journal_line("open_for_input(2, \"VORNEK2.DAT\")");
  int read_color = journal_line("read_number_field(2)");
  int open_store = journal_line("open_for_output(1, \"VORNEK.DAT\")");
  int write_store = journal_line("write_number(1, N)");
  int line_end_store = journal_line("write_line_end(1)");
  int close_store = last_source_line_of("journal/main.cpp", "close_file(1)");  // the first one closes the read
};

const JournalLines& journal_lines() {
  static const JournalLines lines;
  return lines;
}

int colorset_open_line() { return colorset_line("open_for_output(1, \"vornek2.dat\")"); }
int colorset_write_line() { return colorset_line("write_number(1, C)"); }

// ---------------------------------------------------------------- what the user sees

// How a run is to end: normally (error 0, exit status 0) or with the report
// of `error` at program line `line` (exit status 1).
struct Outcome {
  int error = 0;
  int line = 0;
};

// Entry k as a run from row 1 shows it: after two empty lines, or after six
// for a counter that matches no entry.
EntryShown from_the_top(bool counter_matched = true) { return {.title_row = counter_matched ? 3 : 7}; }

// Waits for the end and checks the exit status and the report (or that there
// is none), and that the terminal got its modes back.
void expect_end(VtSession& s, const Outcome& want, Millis timeout = kDefaultWait) {
  ExitStatus status = s.wait_exit(timeout);
  if (want.error == 0) {
    EXPECT_EQ(status, ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_FALSE(shows_any_report(s)) << s.screen_dump();
  } else {
    EXPECT_EQ(status, ExitStatus::exited(1)) << s.screen_dump();
    EXPECT_TRUE(shows_report(s, want.error, want.line));
  }
  EXPECT_TRUE(s.terminal_settings_unchanged());
}

// ---------------------------------------------------------------- files

// A directory with the two settings files of a run that shows entry 7 in yellow.
struct Settings {
  TempDir dir;
  Settings(std::string counter = "7\r\n", std::string color = "14\r\n") { write_settings(dir, {counter, color}); }
  // The counter file holds these bytes, the colour file its own, and the
  // directory nothing else: no temporary file was left.
  void expect_files(const std::string& counter = "7\r\n") const {
    EXPECT_EQ(dir.read_file("VORNEK.DAT"), counter);
    EXPECT_EQ(dir.read_file("VORNEK2.DAT"), "14\r\n");
    EXPECT_EQ(dir.files(), names({"VORNEK.DAT", "VORNEK2.DAT"}));
  }
};

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
  return st;
}

// Runs a command with no terminal; its exit code, or -1.
int run_command(std::vector<std::string> argv) {
  PipedResult r = run_piped(std::move(argv));
  return r.status.kind == ExitStatus::Kind::exited ? r.status.code : -1;
}

// A journal run in `dir` that checks the entry it shows and its end.
void run_journal_expecting(const TempDir& dir, int entry, const Outcome& want) {
  VtSession s(journal_in(dir));
  expect_end(s, want);
  EXPECT_TRUE(shows_entry(s, entry, from_the_top()));
}

// Types `answer` once colorset asks for the colour.
void answer_colorset(VtSession& s, std::string_view answer) {
  ASSERT_TRUE(wait_for_question(s));
  s.send(answer);
}

// ---------------------------------------------------------------- strace

// A run under strace: the log goes to a directory of its own, so that the
// settings directory holds only what the program left there. strace's own
// messages go to a file too, so the screen shows only the program.
// LeakSanitizer cannot work under a tracer and would end a sanitizer build's
// run with status 1, so it is turned off there.
class Traced {
 public:
  Traced() : log_(logs_.path("strace.log")) {}

  std::vector<std::string> argv(std::vector<std::string> strace_options, const std::string& program) const {
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"\n"
                                     "exec strace -o \"$0\" \"$@\" 2>\"$0.err\"",
                                     log_};
    argv.insert(argv.end(), strace_options.begin(), strace_options.end());
    argv.push_back(program);
    return argv;
  }

  std::string log() const { return logs_.read_file("strace.log").value_or(""); }
  std::string messages() const { return logs_.read_file("strace.log.err").value_or(""); }

  // The log lines of the calls strace tampered with: "INJECTED" for an
  // error or a return value, "DELAYED" for a delay.
  std::vector<std::string> tampered(std::string_view tag = "INJECTED") const {
    // Built piece by piece: "(" + std::string&& trips g++ 12's false
    // -Wrestrict in optimised builds.
    std::string marked = "(";
    marked += tag;
    marked += ')';
    std::vector<std::string> lines;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      if (line.find(marked) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // Exactly one call was tampered with, and its log line holds `mark`.
  testing::AssertionResult injected_once(std::string_view mark, std::string_view tag = "INJECTED") const {
    return injected_on(mark, 1, tag);
  }
  // `calls` calls tampered with, each on `mark`.
  testing::AssertionResult injected_on(std::string_view mark, std::size_t calls,
                                       std::string_view tag = "INJECTED") const {
    std::vector<std::string> lines = tampered(tag);
    bool all_on_mark = std::all_of(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.find(mark) != std::string::npos; });
    if (lines.size() == calls && all_on_mark) return testing::AssertionSuccess();
    return testing::AssertionFailure() << lines.size() << " calls " << tag << ", wanted " << calls << " on " << mark
                                       << "\nlog:\n"
                                       << log() << "\nstrace: " << messages();
  }

  // The position (1-based) among the logged calls of `call` of the first
  // one whose line holds `mark`, or 0; strace's when= counts the same way.
  int position_of(std::string_view call, std::string_view mark) const {
    std::istringstream in(log());
    int position = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(std::string(call) + "(", 0) != 0) continue;
      ++position;
      if (line.find(mark) != std::string::npos) return position;
    }
    return 0;
  }

 private:
  TempDir logs_;
  std::string log_;
};

// The counter file's name in the log: relative in openat (strace's -P
// matches the name as given), absolute for calls on its descriptor (-y).
constexpr std::string_view kCounterOpened = "\"VORNEK.DAT\"";
// The temporary file beside the counter file: created unnamed, it shows in
// the log as a deleted file until it is named ".VORNEK.DAT." and a suffix.
constexpr std::string_view kTemporaryCreated = "O_TMPFILE";
constexpr std::string_view kTemporaryWritten = ">(deleted)";

// Which call of a plain journal run (counter 7) is the first write to the
// temporary file, counting every write(), and which is the openat that
// creates it, counting every openat(). The temporary file's name is new
// every run, so strace cannot pick its calls by name; journal's calls come
// in the same order every time, so their positions can be.
struct TemporaryCalls {
  int first_write = 0;
  int creation = 0;
};

const TemporaryCalls& temporary_calls() {
  static const TemporaryCalls calls = [] {
    TemporaryCalls found;
    Settings settings;
    Traced writes, opens;
    {
      VtSession s(run_in(settings.dir, writes.argv({"-y", "-e", "trace=write"}, kJournal)));
      EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
      found.first_write = writes.position_of("write", kTemporaryWritten);
    }
    {
      VtSession s(run_in(settings.dir, opens.argv({"-e", "trace=openat"}, kJournal)));
      EXPECT_EQ(s.wait_exit(), ExitStatus::exited(0));
      found.creation = opens.position_of("openat", kTemporaryCreated);
    }
    EXPECT_GT(found.first_write, 0) << writes.log();
    EXPECT_GT(found.creation, 0) << opens.log();
    return found;
  }();
  return calls;
}

bool strace_missing() { return !tool_installed("strace"); }

// ================================================================ a full disk

// A file size limit of one byte, and a full disk where the counter is written
// in place: e2e_store_paths_test, on every path a counter file can take.

TEST(FullDisk, InjectedOnTheTemporaryFileKeepsTheOldCounter) {
  if (strace_missing()) GTEST_SKIP() << "strace is not installed";
  const JournalLines& lines = journal_lines();
  const TemporaryCalls& calls = temporary_calls();
  ASSERT_GT(calls.first_write, 0);
  struct Case {
    const char* name;
    int write;  // which write to the temporary file fails: 0 the number, 1 the line end
    int line;
    std::string action;  // strace's injection
  } cases[] = {
      {"number not written", 0, lines.write_store, "error=ENOSPC"},
      {"line end not written", 1, lines.line_end_store, "error=ENOSPC"},
      {"number written short", 0, lines.write_store, "retval=0"},
      {"line end written short", 1, lines.line_end_store, "retval=1"},
  };
  for_each_row(cases, [&](const Case& c) {
    Settings settings;
    Traced trace;
    std::string inject = "inject=write:" + c.action + ":when=" + std::to_string(calls.first_write + c.write);
    {
      VtSession s(run_in(settings.dir, trace.argv({"-y", "-e", "trace=write", "-e", inject}, kJournal)));
      expect_end(s, {61, c.line});
      EXPECT_TRUE(shows_entry(s, 7, from_the_top()));
    }
    EXPECT_TRUE(trace.injected_once(kTemporaryWritten));
    settings.expect_files();
    // The next run shows the same entry, and this time moves on.
    run_journal_expecting(settings.dir, 7, {});
    settings.expect_files("8\r\n");
  });
}

TEST(FullDisk, FullTmpfsTakesNoNewCounter) {
  if (std::string why = lacking(Power::mount_namespace); !why.empty()) GTEST_SKIP() << why;
  // The tmpfs is mounted on fs/ inside a mount namespace of the run's own,
  // filled up to the last block, and what journal left there is copied to
  // out/ on the ordinary file system before the namespace goes away.
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.path("fs").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.path("out").c_str(), 0755), 0);
  const std::string script =
      "mount -t tmpfs -o size=16k tmpfs \"$0/fs\" || exit " + std::to_string(kNoMount) +
      "\n"
      "cd \"$0/fs\" && printf '7\\r\\n' >VORNEK.DAT && printf '14\\r\\n' >VORNEK2.DAT || exit 91\n"
      "cat /dev/zero >FILLER 2>/dev/null\n"
      "printf x >PROBE 2>/dev/null && exit 92\n"  // not full after all
      "\"$1\"; status=$?\n"
      "rm -f FILLER PROBE; cp -a . \"$0/out\"; exit $status\n";
  VtSession s(run_in(dir, {"unshare", "-m", "/bin/sh", "-c", script, dir.path(), kJournal}));
  ExitStatus status = s.wait_exit();
  ASSERT_NE(status, ExitStatus::exited(kNoMount)) << "no tmpfs where a mount namespace can be made";
  ASSERT_NE(status, ExitStatus::exited(92)) << "the tmpfs did not fill up";
  EXPECT_EQ(status, ExitStatus::exited(1)) << s.screen_dump();
  EXPECT_TRUE(shows_report(s, 61, journal_lines().write_store));
  EXPECT_TRUE(shows_entry(s, 7, from_the_top()));
  EXPECT_TRUE(s.terminal_settings_unchanged());
  EXPECT_EQ(dir.read_file("out/VORNEK.DAT"), "7\r\n");
  EXPECT_EQ(dir.read_file("out/VORNEK2.DAT"), "14\r\n");
  PipedResult listing = run_piped({"ls", "-A", dir.path("out")});
  EXPECT_EQ(listing.out, "VORNEK.DAT\nVORNEK2.DAT\n");
}

TEST(FullDisk, DevFullIsWrittenInPlace) {
  const JournalLines& lines = journal_lines();
  // colorset stores its colour in a device: written in place, and the link stays.
  [&] {
    SCOPED_TRACE("colour_file_linked_to_dev_full");
    TempDir dir;
    ASSERT_EQ(::symlink("/dev/full", dir.path("VORNEK2.DAT").c_str()), 0);
    VtSession s(run_in(dir, {kColorset}));
    answer_colorset(s, "14\r");
    expect_end(s, {61, colorset_write_line()});
    EXPECT_TRUE(S_ISLNK(lstat_of(dir.path("VORNEK2.DAT")).st_mode));
    EXPECT_EQ(dir.files(), names({"VORNEK2.DAT"}));
  }();
  // journal reads the device's endless zeros as a counter that is no number:
  // entry 1 after four empty lines; then the store finds the device full.
  [&] {
    SCOPED_TRACE("counter_file_linked_to_dev_full");
    TempDir dir;
    ASSERT_EQ(::symlink("/dev/full", dir.path("VORNEK.DAT").c_str()), 0);
    dir.write_file("VORNEK2.DAT", "14\r\n");
    VtSession s(journal_in(dir));
    expect_end(s, {61, lines.write_store});
    EXPECT_TRUE(shows_entry(s, 1, from_the_top(false)));
    EXPECT_TRUE(S_ISLNK(lstat_of(dir.path("VORNEK.DAT")).st_mode));
    EXPECT_EQ(dir.files(), names({"VORNEK.DAT", "VORNEK2.DAT"}));
  }();
}

// ================================================================ a file that may not be written

// Clears the immutable flag at the end, whatever happened.
struct Immutable {
  std::string path;
  ~Immutable() { run_command({"chattr", "-i", path}); }
};

// A counter file journal may not write: the entry is shown in full, the
// report follows it on the next line but one, and the counter file is the
// same file with the same bytes and mode, no temporary file beside it.
struct StoreRefused {
  const char* name;
  int error;
  // Readies the directory; gives the reason the row cannot run here, or "".
  std::function<std::string(const TempDir&)> prepare;
  std::function<std::vector<std::string>(const TempDir&)> argv;
  friend void PrintTo(const StoreRefused& row, std::ostream* os) { *os << row.name; }
};

class ReadOnlyCounter : public testing::TestWithParam<StoreRefused> {};

TEST_P(ReadOnlyCounter, KeptWhenTheStoreMayNotWrite) {
  const StoreRefused& c = GetParam();
  Settings settings;
  Immutable guard{settings.dir.path("VORNEK.DAT")};
  std::string missing = c.prepare(settings.dir);
  if (!missing.empty()) GTEST_SKIP() << missing;
  struct stat before = lstat_of(settings.dir.path("VORNEK.DAT"));
  {
    VtSession s(run_in(settings.dir, c.argv(settings.dir)));
    ASSERT_NE(s.wait_exit(), ExitStatus::exited(kNoMount)) << "no read-only mount where a mount namespace can be made";
    expect_end(s, {c.error, journal_lines().open_store});
    EXPECT_TRUE(shows_entry(s, 7, {.fg = 14}));
    int after = 3 + entry_height(7);
    EXPECT_EQ(s.row_text(after), "");
    EXPECT_TRUE(shows_report(s, c.error, journal_lines().open_store, after + 1));
  }
  run_command({"chattr", "-i", guard.path});
  settings.expect_files();
  struct stat after = lstat_of(settings.dir.path("VORNEK.DAT"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadOnlyCounter,
    testing::Values(
        StoreRefused{"counter of mode 0444 kept without the power to override it", 75,
                     [](const TempDir& dir) {
                       if (!tool_installed("setpriv")) return std::string("setpriv is not installed");
                                    // clang-format on
                                    ::chmod(dir.path("VORNEK.DAT").c_str(), 0444);
                                    return std::string();
                                  },
                                  [](const TempDir&) {
                                    std::vector<std::string> argv = without_permission_overrides();
                                    argv.push_back(kJournal);
                                    return argv;
                                  }},
                     StoreRefused{"immutable counter kept", 75,
                                  [](const TempDir& dir) {
                                    if (std::string why = lacking(Power::immutable_flag); !why.empty()) return why;
                                    if (run_command({"chattr", "+i", dir.path("VORNEK.DAT")}) != 0)
                                      return std::string("chattr +i failed");
                                    return std::string();
                                  },
                                  [](const TempDir&) { return std::vector<std::string>{kJournal}; }},
                     StoreRefused{"counter on a read only mount kept", 70,
                                  [](const TempDir&) { return lacking(Power::mount_namespace); },
                                  [](const TempDir& dir) { return on_read_only_mount(dir, kJournal); }}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(ReadOnly, ColourNotCreatedOnAReadOnlyMount) {
  if (std::string why = lacking(Power::mount_namespace); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  VtSession s(run_in(dir, on_read_only_mount(dir, kColorset)));
  ASSERT_TRUE(s.wait_for_text(kQuestion) || s.wait_exit() != ExitStatus::exited(kNoMount))
      << "no read-only mount where a mount namespace can be made";
  answer_colorset(s, "14\r");
  expect_end(s, {70, colorset_open_line()});
  EXPECT_TRUE(dir.files().empty());
}

// ================================================================ a missing directory

TEST(MissingDirectory, DirectoryRemovedWhileJournalRuns) {
  if (strace_missing()) GTEST_SKIP() << "strace is not installed";
  // journal's names have no directory part, so the directory can only go
  // missing under it: the current directory is removed after the counter
  // and the colour were read, while the store's open is held back.
  Settings settings;
  Traced trace;
  std::vector<std::string> argv = trace.argv(
      {"-P", "VORNEK.DAT", "-e", "trace=openat", "-e", "inject=openat:delay_enter=1000000:when=2"}, kJournal);
  VtSession s(run_in(settings.dir, argv));
  const journal::JournalEntry& entry = journal::kEntries[6];
  ASSERT_TRUE(s.wait_for_text(entry.body[static_cast<std::size_t>(entry.line_count - 1)]));
  ASSERT_EQ(::unlink(settings.dir.path("VORNEK.DAT").c_str()), 0);
  ASSERT_EQ(::unlink(settings.dir.path("VORNEK2.DAT").c_str()), 0);
  ASSERT_EQ(::rmdir(settings.dir.path().c_str()), 0) << std::strerror(errno);
  expect_end(s, {76, journal_lines().open_store});
  EXPECT_TRUE(shows_entry(s, 7, from_the_top()));
  EXPECT_TRUE(trace.injected_once(kCounterOpened, "DELAYED"));
  EXPECT_FALSE(settings.dir.exists(""));  // nothing brought the directory back
}

// ================================================================ failures of open, read, write, close

// The errno each call meets, and the error number it must give: in
// open_for_input (its first read included), in open_for_output, and in a
// later read, write or close.
struct ErrnoRow {
  const char* name;
  int in, out, later;
};

constexpr ErrnoRow kErrnoTable[] = {
    // clang-format off
    {"ENOENT", 53, 76, 76},      {"ENOTDIR", 76, 76, 76},  {"EISDIR", 51, 75, 51},
    {"EACCES", 75, 75, 75},      {"EPERM", 75, 75, 75},    {"ETXTBSY", 75, 75, 75},
    {"EROFS", 70, 70, 70},       {"ENOMEDIUM", 71, 71, 71}, {"ENXIO", 71, 71, 71},
    {"ENODEV", 71, 71, 71},      {"EAGAIN", 71, 71, 71},   {"EIO", 72, 72, 72},
    {"EMEDIUMTYPE", 57, 57, 57}, {"EMFILE", 67, 67, 67},   {"ENFILE", 67, 67, 67},
    {"ENOMEM", 7, 7, 7},         {"ENOSPC", 61, 61, 61},   {"EDQUOT", 61, 61, 61},
    {"EFBIG", 61, 61, 61},
    // Anything else is error 51.
    {"ENAMETOOLONG", 51, 51, 51}, {"ELOOP", 51, 51, 51},   {"EINVAL", 51, 51, 51},
    // clang-format on
};

// Where in journal's run the errno is injected.
enum class Site {
  open_counter,      // openat of VORNEK.DAT for input
  first_read,        // its first read, part of the open
  later_read,        // a read behind the first (the counter after 70,000 blanks)
  open_store,        // openat of VORNEK.DAT for output: the check that it may be written
  create_temporary,  // openat of the temporary file beside it
  write_store,       // the write of the number into the temporary file
};

struct SiteRun {
  Outcome outcome;
  bool entry_shown;
  std::string counter_after;  // the counter file's bytes afterwards
};

TEST(InjectedErrno, EveryRowOfTheMappingAtEveryCall) {
  if (strace_missing()) GTEST_SKIP() << "strace is not installed";
  const JournalLines& lines = journal_lines();
  const TemporaryCalls& calls = temporary_calls();
  ASSERT_GT(calls.first_write, 0);
  ASSERT_GT(calls.creation, 0);
  // More blanks than one read from the system takes, so that a read comes after the first.
  const std::string padded = std::string(70000, ' ') + "7\r\n";
  struct SiteCase {
    const char* name;
    Site site;
  } sites[] = {
      // clang-format off
      {"open counter", Site::open_counter},   {"first read", Site::first_read},
      {"later read", Site::later_read},       {"open store", Site::open_store},
      {"create temporary", Site::create_temporary}, {"write store", Site::write_store},
      // clang-format on
  };
  for (const ErrnoRow& row : kErrnoTable) {
    for (const SiteCase& site : sites) {
      SCOPED_TRACE(std::string(row.name) + " at " + site.name);
      std::string e = row.name;
      std::string counter = site.site == Site::later_read ? padded : "7\r\n";
      Settings settings(counter);
      Traced trace;
      std::vector<std::string> options;
      std::string_view mark;
      std::size_t injections = 1;
      SiteRun want;
      switch (site.site) {
        case Site::open_counter:
          options = {"-P", "VORNEK.DAT", "-e", "trace=openat", "-e", "inject=openat:error=" + e + ":when=1"};
          mark = kCounterOpened;
          want = {{row.in, lines.open_counter}, false, counter};
          break;
        case Site::first_read:
        case Site::later_read: {
          int when = site.site == Site::first_read ? 1 : 2;
          options = {"-y",
                     "-P",
                     settings.dir.path("VORNEK.DAT"),
                     "-e",
                     "trace=read",
                     "-e",
                     "inject=read:error=" + e + ":when=" + std::to_string(when)};
          mark = "/VORNEK.DAT>";
          want = site.site == Site::first_read ? SiteRun{{row.in, lines.open_counter}, false, counter}
                                               : SiteRun{{row.later, lines.read_counter}, false, counter};
          break;
        }
        case Site::open_store:
          // Calls 2 and 3: the store opens the name as no link first, and
          // after ELOOP once more following it, where a real ELOOP comes again.
          options = {"-P", "VORNEK.DAT", "-e", "trace=openat", "-e", "inject=openat:error=" + e + ":when=2..3"};
          mark = kCounterOpened;
          injections = e == "ELOOP" ? 2 : 1;
          // A counter file gone since it was read is simply made anew.
          want = e == "ENOENT" ? SiteRun{{}, true, "8\r\n"} : SiteRun{{row.out, lines.open_store}, true, counter};
          break;
        case Site::create_temporary:
          options = {"-e", "trace=openat", "-e",
                     "inject=openat:error=" + e + ":when=" + std::to_string(calls.creation)};
          mark = kTemporaryCreated;
          // A directory that takes no new file while the file may be
          // written: the file is written in place. A kernel without
          // unnamed files (EISDIR): a named temporary file instead.
          want = e == "EACCES" || e == "EPERM" || e == "EISDIR" ? SiteRun{{}, true, "8\r\n"}
                                                                : SiteRun{{row.out, lines.open_store}, true, counter};
          break;
        case Site::write_store:
          options = {"-y", "-e", "trace=write", "-e",
                     "inject=write:error=" + e + ":when=" + std::to_string(calls.first_write)};
          mark = kTemporaryWritten;
          want = {{row.later, lines.write_store}, true, counter};
          break;
      }
      {
        VtSession s(run_in(settings.dir, trace.argv(options, kJournal)));
        expect_end(s, want.outcome);
        if (want.entry_shown) {
          EXPECT_TRUE(shows_entry(s, 7, from_the_top()));
        } else {
          EXPECT_FALSE(shows_any_entry(s)) << s.screen_dump();
        }
      }
      EXPECT_TRUE(trace.injected_on(mark, injections));
      settings.expect_files(want.counter_after);
    }
  }
}

TEST(InjectedErrno, TooManyFilesAndReadErrorOnTheColourFile) {
  if (strace_missing()) GTEST_SKIP() << "strace is not installed";
  const JournalLines& lines = journal_lines();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    Outcome outcome;
  } cases[] = {
      {"too many files opening the colour",
       {"-y", "-P", "VORNEK2.DAT", "-e", "trace=openat", "-e", "inject=openat:error=EMFILE:when=1"},
       {67, lines.open_color}},
      {"read fault in the colour",
       {"-y", "-P", "VORNEK2.DAT", "-e", "trace=read", "-e", "inject=read:error=EIO:when=1"},
       {72, lines.open_color}},
  };
  for_each_row(cases, [&](const Case& c) {
    Settings settings;
    Traced trace;
    {
      VtSession s(run_in(settings.dir, trace.argv(c.options, kJournal)));
      expect_end(s, c.outcome);
      EXPECT_FALSE(shows_any_entry(s)) << s.screen_dump();
    }
    EXPECT_TRUE(trace.injected_once("VORNEK2.DAT"));
    settings.expect_files();
  });
}

TEST(InjectedErrno, FailuresOfTheCloseAreReported) {
  if (strace_missing()) GTEST_SKIP() << "strace is not installed";
  const int line = journal_lines().close_store;
  struct Case {
    const char* name;
    std::string inject;
    int error;
    std::string mark;     // in the tampered call's log line
    std::string counter;  // the counter file afterwards
  } cases[] = {
      {"temporary file not synced", "fsync:error=EIO:when=1", 72, "(deleted)", "7\r\n"},
      {"temporary file not renamed", "rename:error=EIO:when=1", 72, ".VORNEK.DAT.", "7\r\n"},
      {"rename refused across file systems", "rename:error=EXDEV:when=1", 51, ".VORNEK.DAT.", "7\r\n"},
      // The new counter is in place by then; only its lasting through a
      // crash is in doubt, and that is reported.
      {"directory not synced after the rename", "fsync:error=EIO:when=2", 72, "fsync(", "8\r\n"},
  };
  for_each_row(cases, [&](const Case& c) {
    Settings settings;
    Traced trace;
    std::string call = c.inject.substr(0, c.inject.find(':'));
    {
      VtSession s(
          run_in(settings.dir, trace.argv({"-y", "-e", "trace=" + call, "-e", "inject=" + c.inject}, kJournal)));
      expect_end(s, {c.error, line});
      EXPECT_TRUE(shows_entry(s, 7, from_the_top()));
    }
    EXPECT_TRUE(trace.injected_once(c.mark));
    settings.expect_files(c.counter);
  });
}

// ================================================================ not a plain file

TEST(NotAPlainFile, DirectoriesAndFifosGiveAnErrorNeverAHang) {
  const JournalLines& lines = journal_lines();
  enum class Kind { directory, fifo };
  struct Case {
    const char* name;
    const char* program;  // "journal" or "colorset"
    const char* file;     // what stands there instead of a file
    Kind kind;
    Outcome outcome;
  } cases[] = {
      // A directory opens for input; reading it is no end of data (62) but a failure.
      {"directory as counter", "journal", "VORNEK.DAT", Kind::directory, {51, lines.open_counter}},
      {"directory as colour", "journal", "VORNEK2.DAT", Kind::directory, {51, lines.open_color}},
      {"directory where the colour goes", "colorset", "VORNEK2.DAT", Kind::directory, {75, colorset_open_line()}},
      // A FIFO nobody writes to holds no data: the input never waits for one.
      {"fifo as counter", "journal", "VORNEK.DAT", Kind::fifo, {62, lines.read_counter}},
      {"fifo as colour", "journal", "VORNEK2.DAT", Kind::fifo, {62, lines.read_color}},
      // A FIFO nobody reads: the output does not wait for a reader either.
      {"fifo where the colour goes", "colorset", "VORNEK2.DAT", Kind::fifo, {71, colorset_open_line()}},
  };
  for_each_row(cases, [&](const Case& c) {
    bool journal = std::string_view(c.program) == "journal";
    TempDir dir;
    if (journal) {
      dir.write_file("VORNEK.DAT", "7\r\n");
      dir.write_file("VORNEK2.DAT", "14\r\n");
    }
    std::string path = dir.path(c.file);
    ::unlink(path.c_str());
    ASSERT_EQ(c.kind == Kind::directory ? ::mkdir(path.c_str(), 0755) : ::mkfifo(path.c_str(), 0644), 0);
    std::vector<std::string> before = dir.files();
    {
      VtSession s(run_in(dir, {journal ? kJournal : kColorset}));
      if (!journal) answer_colorset(s, "14\r");
      expect_end(s, c.outcome, 3000ms);
      EXPECT_FALSE(shows_any_entry(s)) << s.screen_dump();
    }
    struct stat st = lstat_of(path);
    EXPECT_TRUE(c.kind == Kind::directory ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.files(), before);
    if (journal && std::string_view(c.file) != "VORNEK.DAT") {
      EXPECT_EQ(dir.read_file("VORNEK.DAT"), "7\r\n");
    }
  });
}

TEST(NotAPlainFile, FifoWithAReaderTakesTheColour) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.path("VORNEK2.DAT").c_str(), 0644), 0);
  // The test is the reader: its open does not wait for a writer, and the
  // FIFO has a reader from then on.
  int reader = ::open(dir.path("VORNEK2.DAT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  {
    VtSession s(run_in(dir, {kColorset}));
    answer_colorset(s, "14\r");
    expect_end(s, {}, 3000ms);
  }
  char buffer[64];
  ssize_t count = ::read(reader, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "14\r\n");
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0) << "the writer did not close the FIFO";
  ::close(reader);
  EXPECT_TRUE(S_ISFIFO(lstat_of(dir.path("VORNEK2.DAT")).st_mode));
  EXPECT_EQ(dir.files(), names({"VORNEK2.DAT"}));
}

// ================================================================ a store that waits

// What keeps a store waiting: a FIFO whose reader never reads and is full, a
// terminal nobody reads whose buffer is full, another program holding the
// lock of a file written in place. The test holds each itself.
enum class Hold { fifo, terminal, lock };

struct HoldRow {
  const char* name;
  Hold hold;
  bool journal;  // journal stores its counter; otherwise colorset its colour
};

struct BreakRow {
  const char* name;
  int signal;  // sent to the program; 0: the quit key typed
};

void PrintTo(const HoldRow& row, std::ostream* out) { *out << row.name; }
void PrintTo(const BreakRow& row, std::ostream* out) { *out << row.name; }

const HoldRow kHolds[] = {
    {"colour fifo nobody reads", Hold::fifo, false},
    {"colour terminal nobody reads", Hold::terminal, false},
    {"colour locked by another program", Hold::lock, false},
    {"counter locked by another program", Hold::lock, true},
};

const BreakRow kBreaks[] = {
    {"sigterm", SIGTERM}, {"sighup", SIGHUP}, {"sigint", SIGINT}, {"sigquit", SIGQUIT}, {"quit key", 0},
};

// Writes `byte` into `descriptor`, opened without waiting, until it takes no
// more; the count. A terminal makes room again as the kernel moves what it
// holds on to the other side, a while after a write, so the writes go on
// until a pause has made no room.
std::size_t fill(int descriptor, char byte) {
  const std::string block(4096, byte);
  std::size_t count = 0;
  for (bool took = true; took; std::this_thread::sleep_for(20ms)) {
    took = false;
    for (std::size_t size : {block.size(), std::size_t{1}}) {
      for (ssize_t written; (written = ::write(descriptor, block.data(), size)) > 0;) {
        count += static_cast<std::size_t>(written);
        took = true;
      }
    }
  }
  return count;
}

// Whether the program has `target` open and waits in poll, where a break
// reaches it: a store that waits there, not a key wait (no settings file is
// open at one).
bool waiting_in_store(pid_t pid, const std::string& target) {
  std::string call = output_of("cat /proc/" + std::to_string(pid) + "/syscall 2>/dev/null");
  call = call.substr(0, call.find(' '));
  bool in_poll = call == std::to_string(SYS_ppoll);
#ifdef SYS_poll
  in_poll = in_poll || call == std::to_string(SYS_poll);
#endif
  std::string fds = output_of("for fd in /proc/" + std::to_string(pid) + "/fd/*; do readlink \"$fd\"; done");
  return in_poll && fds.find(target + "\n") != std::string::npos;
}

class StoreWait : public testing::TestWithParam<std::tuple<HoldRow, BreakRow>> {};

// Each break ends the wait at once: exit status 0, the terminal's modes
// given back, and nothing stored.
TEST_P(StoreWait, EachBreakEndsItWithNothingStored) {
  const auto& [hold, brk] = GetParam();
  Settings settings;
  const TempDir& dir = settings.dir;
  const char* file = hold.journal ? kCounterFile : kColourFile;
  std::optional<UnreadTerminal> terminal;
  int holder = -1;
  std::size_t filled = 0;
  std::string target = dir.path(file);
  switch (hold.hold) {
    case Hold::fifo:
      ::unlink(target.c_str());
      ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
      // The test is the FIFO's reader: opened both ways, it never waits.
      holder = ::open(target.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(holder, 0) << std::strerror(errno);
      filled = fill(holder, 'x');
      break;
    case Hold::terminal: {
      terminal.emplace();
      ::unlink(target.c_str());
      ASSERT_EQ(::symlink(terminal->path().c_str(), target.c_str()), 0);
      int writer = ::open(terminal->path().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(writer, 0) << std::strerror(errno);
      filled = fill(writer, 'x');
      ::close(writer);
      target = terminal->path();
      break;
    }
    case Hold::lock:
      ASSERT_EQ(::link(target.c_str(), dir.path("SECOND.DAT").c_str()), 0);
      holder = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(holder, LOCK_EX), 0) << std::strerror(errno);
      break;
  }
  ASSERT_GT(filled + (hold.hold == Hold::lock ? 1 : 0), 0u);
  std::vector<std::string> before = dir.files();
  {
    VtSession s(run_in(dir, {hold.journal ? kJournal : kColorset}));
    if (!hold.journal) answer_colorset(s, "14\r");
    // Not waiting there, it is sent the break all the same: a program that
    // waits where the break cannot reach it hangs.
    EXPECT_TRUE(s.wait_for([&] { return waiting_in_store(s.pid(), target); }))
        << "the store does not wait where a break can end it\n"
        << s.screen_dump();
    if (brk.signal != 0) {
      ::kill(s.pid(), brk.signal);
    } else {
      s.send("\x1c");
    }
    EXPECT_EQ(s.wait_exit(2000ms), ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_FALSE(shows_any_report(s)) << s.screen_dump();
    if (hold.journal) {
      EXPECT_TRUE(shows_entry(s, 7, from_the_top()));
    }
    EXPECT_TRUE(s.terminal_settings_unchanged());
  }
  switch (hold.hold) {
    case Hold::fifo: {
      std::string held(filled + 64, '\0');
      ssize_t got = ::read(holder, held.data(), held.size());
      EXPECT_EQ(std::string(held.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))), std::string(filled, 'x'))
          << "the FIFO took bytes of the store";
      break;
    }
    case Hold::terminal:
      EXPECT_EQ(terminal->read_all(), std::string(filled, 'x')) << "the terminal took bytes of the store";
      break;
    case Hold::lock:
      EXPECT_EQ(dir.read_file(file), hold.journal ? "7\r\n" : "14\r\n");
      EXPECT_EQ(dir.read_file("SECOND.DAT"), dir.read_file(file));
      break;
  }
  if (holder >= 0) ::close(holder);
  EXPECT_EQ(dir.files(), before);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(HoldsAndBreaks, StoreWait,
                         testing::Combine(testing::ValuesIn(kHolds), testing::ValuesIn(kBreaks)),
                         [](const auto& info) {
                           return row_name(std::get<0>(info.param).name) + "_" + row_name(std::get<1>(info.param).name);
                           // clang-format on
                         });

// ================================================================ a file system that keeps no owner or mode

// Why a FAT file system cannot be mounted through FUSE here, or "": it
// takes a mount namespace of the test's own and the FUSE device.
std::string fat_through_fuse_missing() {
  if (std::string why = lacking(Power::mount_namespace); !why.empty()) return why;
  for (const char* tool : {"fusefat", "mkfs.fat", "unshare"}) {
    if (!tool_installed(tool)) return std::string(tool) + " is not installed";
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse may not be opened";
  return "";
}

// FAT through FUSE answers ENOSYS to giving a file an owner or a mode: the
// temporary file cannot be dressed like the old one, so the file is written
// in place, and a new file gets the mode FAT gives every file. Each store
// succeeds, and no temporary file is left. $0 is the test's directory, $1
// the program, $2 the commands that make the settings.
TEST(FileSystemWithoutOwners, FatThroughFuseStores) {
  if (std::string missing = fat_through_fuse_missing(); !missing.empty()) GTEST_SKIP() << missing;
  constexpr const char* kScript = R"(cd "$0" || exit 91
fusefat -o rw+ fat.img mnt >fuse.log 2>&1 || exit 90
cd mnt && eval "$2" || exit 92
"$1"
status=$?
ls -A > ../names.txt
for file in VORNEK.DAT VORNEK2.DAT; do if [ -e "$file" ]; then cp "$file" ../out/; fi; done
cd .. && umount mnt
exit $status
)";
  struct Case {
    const char* name;
    std::string program;
    std::string settings;
    const char* file;   // the file stored
    const char* after;  // its bytes afterwards
    const char* names;  // on the file system afterwards, as ls lists them
  } cases[] = {
      {"counter stored", kJournal, "printf '7\\r\\n' > VORNEK.DAT; printf '14\\r\\n' > VORNEK2.DAT", kCounterFile,
       "8\r\n", "VORNEK.DAT\nVORNEK2.DAT\n"},
      {"colour made", kColorset, ":", kColourFile, "14\r\n", "VORNEK2.DAT\n"},
      {"colour replaced", kColorset, "printf '7\\r\\n' > VORNEK2.DAT", kColourFile, "14\r\n", "VORNEK2.DAT\n"},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.path("mnt").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.path("out").c_str(), 0755), 0);
    const std::string make_fat = "truncate -s 8M \"$0\" && mkfs.fat \"$0\" >/dev/null";
    ASSERT_EQ(run_command({"/bin/sh", "-c", make_fat, dir.path("fat.img")}), 0);
    VtSession s(run_in(dir, {"unshare", "-m", "/bin/sh", "-c", kScript, dir.path(), c.program, c.settings}));
    if (c.program == kColorset) answer_colorset(s, "14\r");
    ExitStatus status = s.wait_exit();
    ASSERT_NE(status, ExitStatus::exited(kNoMount))
        << "fusefat did not mount: " << dir.read_file("fuse.log").value_or("");
    EXPECT_EQ(status, ExitStatus::exited(0)) << s.screen_dump();
    EXPECT_FALSE(shows_any_report(s)) << s.screen_dump();
    if (c.program == kJournal) {
      EXPECT_TRUE(shows_entry(s, 7, from_the_top()));
    }
    EXPECT_TRUE(s.terminal_settings_unchanged());
    EXPECT_EQ(dir.read_file(std::string("out/") + c.file), c.after);
    EXPECT_EQ(dir.read_file("names.txt"), c.names) << "a temporary file was left";
  });
}

// ================================================================ counter files no program wrote

TEST(StrangeCounter, HugeFilesAreReadQuickly) {
  const std::string blanks(4 << 20, ' ');
  struct Case {
    const char* name;
    std::string counter;
  } cases[] = {
      {"megabytes of blanks before the number", blanks + "7\r\n"},
      {"megabytes of text after the number", "7\r\n" + std::string(4 << 20, 'x')},
  };
  for_each_row(cases, [&](const Case& c) {
    Settings settings(c.counter);
    auto start = std::chrono::steady_clock::now();
    run_journal_expecting(settings.dir, 7, {});
    auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 2000) << "reading the counter took " << took.count() << " ms";
    settings.expect_files("8\r\n");
  });
}

TEST(StrangeCounter, GarbageReadsByTheRulesAndLeavesAWellFormedFile) {
  const JournalLines& lines = journal_lines();
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string counter;
    int entry;     // 0: no entry, an error
    bool matched;  // the counter matched an entry (no four extra empty lines)
    std::string after;
  } cases[] = {
      // clang-format off
      {"binary bytes", "\x00\xff\xfe\x80\x01\x02"s, 1, false, "1\r\n"},
      {"executable header", "\x7f" "ELF\x02\x01\x01\x00"s, 1, false, "1\r\n"},
      {"utf8 byte order mark", "\xef\xbb\xbf" "7\r\n"s, 1, false, "1\r\n"},
      {"utf16 text", "\xff\xfe" "7\x00\r\x00\n\x00"s, 1, false, "1\r\n"},
      {"nul bytes after the number", "12\x00\x00\xff"s, 12, true, "13\r\n"},
      {"end of data marker first", "\x1a" "7\r\n"s, 0, false, "\x1a" "7\r\n"s},
      // clang-format on
  };
  for_each_row(cases, [&](const Case& c) {
    Settings settings(c.counter);
    VtSession s(journal_in(settings.dir));
    if (c.entry == 0) {
      expect_end(s, {62, lines.read_counter});
      EXPECT_FALSE(shows_any_entry(s));
    } else {
      expect_end(s, {});
      EXPECT_TRUE(shows_entry(s, c.entry, from_the_top(c.matched)));
    }
    settings.expect_files(c.after);
  });
  // Random bytes: whatever they read as, never a crash, and the file left
  // either as it was (after an error) or holding one number and CR LF.
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("random bytes, seed " + std::to_string(seed));
    std::mt19937 random(seed);
    [&] {
      std::string counter(300, '\0');
      for (char& byte : counter) byte = static_cast<char>(random() & 0xFF);
      Settings settings(counter);
      VtSession s(journal_in(settings.dir));
      ExitStatus status = s.wait_exit();
      ASSERT_EQ(status.kind, ExitStatus::Kind::exited) << describe(status);
      EXPECT_TRUE(s.terminal_settings_unchanged());
      std::string after = settings.dir.read_file("VORNEK.DAT").value_or("(gone)");
      if (status.code == 0) {
        EXPECT_TRUE(shows_any_entry(s)) << s.screen_dump();
        EXPECT_TRUE(well_formed_counter(after)) << visible_bytes(after);
      } else {
        EXPECT_EQ(status.code, 1);
        EXPECT_TRUE(shows_any_report(s)) << s.screen_dump();
        EXPECT_EQ(after, counter);
      }
      EXPECT_EQ(settings.dir.files(), names({"VORNEK.DAT", "VORNEK2.DAT"}));
    }();
  }
}

// ================================================================ what the replacement keeps

// A hard-linked counter stays one file: e2e_store_paths_test.

TEST(Replacement, KeepsLinksModeAndOwner) {
  struct Case {
    const char* name;
    const char* link;                // VORNEK.DAT links to this, or nullptr for a plain file
    const char* target;              // the file that holds the counter
    std::vector<std::string> files;  // every name in the directory afterwards
  } cases[] = {
      {"plain file", nullptr, "VORNEK.DAT", names({"VORNEK.DAT", "VORNEK2.DAT"})},
      {"link beside it", "real.dat", "real.dat", names({"VORNEK.DAT", "VORNEK2.DAT", "real.dat"})},
      {"link into a subdirectory", "sub/real.dat", "sub/real.dat", names({"VORNEK.DAT", "VORNEK2.DAT", "sub"})},
      {"absolute link", "ABSOLUTE", "real.dat", names({"VORNEK.DAT", "VORNEK2.DAT", "real.dat"})},
  };
  for_each_row(cases, [&](const Case& c) {
    TempDir dir;
    dir.write_file("VORNEK2.DAT", "14\r\n");
    if (std::string_view(c.target).starts_with("sub/")) {
      ASSERT_EQ(::mkdir(dir.path("sub").c_str(), 0755), 0);
    }
    dir.write_file(c.target, "7\r\n");
    std::string target = dir.path(c.target);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // A process that cannot give the file away keeps it, and the check of
    // the owner then holds trivially.
    const bool give_away = lacking(Power::give_files_away).empty();
    const uid_t owner = give_away ? 65534 : ::geteuid();
    const gid_t group = give_away ? 65534 : ::getegid();
    ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
    std::string link;
    if (c.link != nullptr) {
      link = std::string_view(c.link) == "ABSOLUTE" ? target : c.link;
      ASSERT_EQ(::symlink(link.c_str(), dir.path("VORNEK.DAT").c_str()), 0);
    }
    run_journal_expecting(dir, 7, {});
    EXPECT_EQ(dir.read_file(c.target), "8\r\n");
    EXPECT_EQ(dir.files(), c.files);
    if (std::string_view(c.target).starts_with("sub/")) {
      PipedResult listing = run_piped({"ls", "-A", dir.path("sub")});
      EXPECT_EQ(listing.out, "real.dat\n") << "a temporary file left beside the target";
    }
    struct stat st = lstat_of(target);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    if (c.link != nullptr) {
      ASSERT_TRUE(S_ISLNK(lstat_of(dir.path("VORNEK.DAT")).st_mode)) << "the link was replaced by a file";
      char buffer[4096] = {};
      ASSERT_GT(::readlink(dir.path("VORNEK.DAT").c_str(), buffer, sizeof buffer - 1), 0);
      EXPECT_EQ(std::string(buffer), link);
    }
  });
}

}  // namespace
}  // namespace termio_test
