// The programs' command line: --help and --version answer and end; any other
// argument is named on standard error, quoted so that none of its bytes acts
// on a terminal, and the status is 2. None of these
// touches the terminal (no control byte, the modes as they were, no cursor
// query) or a settings file (neither read nor written nor created).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/programs.hpp"

namespace termio_test {
namespace {

// The settings files of every run: entry 7 in yellow.
const SettingsFiles kSettings;

struct Program {
  const char* name;  // as the program calls itself
  std::string path;
};

const Program kJournalProgram{"journal", kJournal};
const Program kColorsetProgram{"colorset", kColorset};

std::string usage_of(const Program& program) {
  return std::string("Usage: ") + program.name + " [--help | --version]\n";
}

enum class Answer { help, version, usage };

struct Arguments {
  const char* name;                // the row's name
  std::vector<std::string> words;  // the arguments after the program's name
  Answer answer;
  const char* refusal = "";  // for the usage: what the program calls the argument it names
};

void PrintTo(const Arguments& row, std::ostream* os) { *os << row.name; }
void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

struct Expected {
  int status;
  std::string out, err;  // err for help and version: empty; out for a refusal: empty
};

// What the program answers on its streams. The help's summary lines are the
// program's own; the test holds it to the form: the usage first, then at least
// one line saying what the program does. The version is GNU's form: name and
// version, the copyright, the licence.
Expected expected_for(const Program& program, const Arguments& arguments) {
  const std::string name = program.name;
  switch (arguments.answer) {
    case Answer::help: return {0, usage_of(program), ""};
    case Answer::version:
      return {0, name + " " + PROGRAM_VERSION + "\n" + PROGRAM_COPYRIGHT + "\n" + PROGRAM_LICENSE + "\n", ""};
    case Answer::usage:
      return {2, "", name + ": " + arguments.refusal + "\nTry '" + name + " --help' for more information.\n"};
  }
  return {};
}

std::vector<std::string> command(const Program& program, const Arguments& arguments) {
  std::vector<std::string> argv{program.path};
  argv.insert(argv.end(), arguments.words.begin(), arguments.words.end());
  return argv;
}

void expect_settings_untouched(const TempDir& dir) {
  EXPECT_EQ(dir.read_file(kCounterFile), kSettings.counter);
  EXPECT_EQ(dir.read_file(kColourFile), kSettings.colour);
  EXPECT_EQ(dir.files(), names({kCounterFile, kColourFile}));
}

class ProgramOptions : public testing::TestWithParam<std::tuple<Program, Arguments>> {
 protected:
  const Program& program() const { return std::get<0>(GetParam()); }
  const Arguments& arguments() const { return std::get<1>(GetParam()); }
  Expected expected() const { return expected_for(program(), arguments()); }
};

TEST_P(ProgramOptions, AnswerOnTheirStreamsWithTheirStatus) {
  TempDir dir;
  write_settings(dir, kSettings);
  PipedResult result = run_piped(command(program(), arguments()), dir.path());
  Expected want = expected();
  EXPECT_EQ(result.status, ExitStatus::exited(want.status));
  EXPECT_EQ(result.err, want.err);
  if (arguments().answer == Answer::help) {
    ASSERT_TRUE(result.out.starts_with(want.out)) << visible_bytes(result.out);
    std::string summary = result.out.substr(want.out.size());
    EXPECT_FALSE(summary.empty()) << "no line on what the program does";
    EXPECT_TRUE(summary.ends_with("\n")) << visible_bytes(summary);
  } else {
    EXPECT_EQ(result.out, want.out);
  }
  expect_settings_untouched(dir);
}

// In a directory without settings files: a program that looked for one would
// end with error 53 (status 1) or create one.
TEST_P(ProgramOptions, NeedNoSettingsFile) {
  TempDir dir;
  PipedResult result = run_piped(command(program(), arguments()), dir.path());
  EXPECT_EQ(result.status, ExitStatus::exited(expected().status)) << result.out << result.err;
  EXPECT_TRUE(dir.files().empty()) << testing::PrintToString(dir.files());
}

TEST_P(ProgramOptions, LeaveTheTerminalAlone) {
  TempDir dir;
  write_settings(dir, kSettings);
  SessionOptions options = run_in(dir, command(program(), arguments()));
  options.start_row = 5;
  VtSession s(options);
  EXPECT_EQ(s.wait_exit(), ExitStatus::exited(expected().status)) << s.screen_dump();
  EXPECT_EQ(s.raw_output().find('\x1b'), std::string::npos) << visible_bytes(s.raw_output());
  EXPECT_EQ(s.queries_seen(), 0);
  EXPECT_TRUE(s.terminal_settings_unchanged());
  Expected want = expected();
  std::string first_line = (want.out.empty() ? want.err : want.out);
  first_line = first_line.substr(0, first_line.find('\n'));
  EXPECT_EQ(s.row_text(5), first_line) << s.screen_dump();
  expect_settings_untouched(dir);
}

// The refusals quote the argument as GNU programs do in the C locale: within
// apostrophes, with every byte that could act on a terminal escaped.
const Arguments kArguments[] = {
    // clang-format off
    {"help answered", {"--help"}, Answer::help},
    {"version answered", {"--version"}, Answer::version},
    {"short option not taken", {"-h"}, Answer::usage, "unrecognized option '-h'"},
    {"unknown long option refused", {"--colour=14"}, Answer::usage, "unrecognized option '--colour=14'"},
    {"option with a tail refused", {"--helpme"}, Answer::usage, "unrecognized option '--helpme'"},
    {"plain word refused", {"today"}, Answer::usage, "extra operand 'today'"},
    {"lone dash is an operand", {"-"}, Answer::usage, "extra operand '-'"},
    {"empty argument refused", {""}, Answer::usage, "extra operand ''"},
    {"help with more after it names what follows", {"--help", "--version"}, Answer::usage,
     "extra operand '--version'"},
    {"escape bytes not echoed", {"\x1b[2J\x1b]0;title\a"}, Answer::usage, "extra operand '\\033[2J\\033]0;title\\a'"},
    {"control bytes as c escapes", {"\b\f\n\r\t\v"}, Answer::usage, "extra operand '\\b\\f\\n\\r\\t\\v'"},
    {"apostrophe and backslash escaped", {"it's\\"}, Answer::usage, "extra operand 'it\\'s\\\\'"},
    // 0x9B is a one-byte CSI on a terminal that takes 8-bit controls.
    {"bytes beyond ascii escaped", {"caf\xC3\xA9\x7F\x9B[2J"}, Answer::usage,
     "extra operand 'caf\\303\\251\\177\\233[2J'"},
    // clang-format on
};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, ProgramOptions,
                         testing::Combine(testing::Values(kJournalProgram, kColorsetProgram), testing::ValuesIn(kArguments)),
                         [](const auto& info) {
                           return row_name(std::get<0>(info.param).name) + "_" + row_name(std::get<1>(info.param).name);
                           // clang-format on
                         });

// An answer that cannot be written is not a success.
TEST(ProgramOptionsOutput, HelpOnAFullDeviceEndsWithStatus1) {
  const Program programs[] = {kJournalProgram, kColorsetProgram};
  for_each_row(programs, [&](const Program& program) {
    TempDir dir;
    PipedResult result = run_piped(shell("exec \"$0\" --help > /dev/full", program.path), dir.path());
    EXPECT_EQ(result.status, ExitStatus::exited(1)) << result.err;
    EXPECT_TRUE(dir.files().empty());
  });
}

}  // namespace
}  // namespace termio_test
