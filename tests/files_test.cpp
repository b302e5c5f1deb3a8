// The settings-file operations on real files in a fresh directory: what a
// field reads as, the error numbers, the bytes written, and that replacing a
// file never loses its old content.
#include "termio/files.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/mount.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/programs.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace termio {
namespace {

// ---- Helpers --------------------------------------------------------------

void put_bytes(const std::string& name, const std::string& bytes) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr) << name;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fclose(file), 0);
}

std::optional<std::string> bytes_of(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char block[512];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, count);
  std::fclose(file);
  return bytes;
}

// Everything under the current directory, sorted: "NAME:content" for a
// file, "NAME->target" for a link, "NAME/" for a directory. A temporary file
// left behind shows up here as an entry of its own.
std::string directory_state() {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    std::string name = entry.path().lexically_relative(".").string();
    if (entry.is_symlink()) {
      entries.push_back(name + "->" + std::filesystem::read_symlink(entry.path()).string());
    } else if (entry.is_directory()) {
      entries.push_back(name + "/");
    } else {
      entries.push_back(name + ":" + termio_test::visible_bytes(bytes_of(name).value_or("?")));
    }
  }
  std::sort(entries.begin(), entries.end());
  std::string state;
  for (const std::string& entry : entries) state += (state.empty() ? "" : " ") + entry;
  return state;
}

// The error number an action raises, 0 when it raises none.
int error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ProgramError& error) {
    return error.number;
  }
  return 0;
}

// Runs `body` in a forked child and gives back the text it reports: for what
// must stay out of the test process, a mount namespace or dropped
// capabilities. The child's own files are gone with it.
std::string in_child(const std::function<std::string()>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_ends[0]);
    std::string report;
    try {
      report = body();
    } catch (const ProgramError& error) {
      report = "unexpected error " + std::to_string(error.number);
    }
    close_all_files();
    ssize_t ignored = ::write(pipe_ends[1], report.data(), report.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string report;
  char block[512];
  ssize_t count;
  while ((count = ::read(pipe_ends[0], block, sizeof block)) > 0) report.append(block, count);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child died";
  return report;
}

// Drops capabilities from this process's effective set (root without
// CAP_DAC_OVERRIDE meets permission bits like anyone else).
bool drop_capabilities(std::initializer_list<int> capabilities) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2];
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int capability : capabilities) data[capability / 32].effective &= ~(1u << (capability % 32));
  return ::syscall(SYS_capset, &header, data) == 0;
}

// mount(2) through syscall(): <sys/mount.h> brings in <sys/ioctl.h>, whose
// struct termio clashes with the library's namespace.
bool mount_here(const char* source, const char* target, const char* type, unsigned long flags,
                const char* options) {
  return ::syscall(SYS_mount, source, target, type, flags, options) == 0;
}

// A mount namespace of the child's own, so that its mounts vanish with it.
bool own_mounts() {
  return ::unshare(CLONE_NEWNS) == 0 && mount_here(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

bool set_immutable(const std::string& name, bool on) {
  int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  int flags = 0;
  // Through syscall(), like mount_here.
  bool done = ::syscall(SYS_ioctl, descriptor, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ::syscall(SYS_ioctl, descriptor, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(descriptor);
  return done;
}

void store(FileNumber number, const char* name, Number value) {
  open_for_output(number, name);
  write_number(number, value);
  write_line_end(number);
  close_file(number);
}

Number read_one(const char* name) {
  open_for_input(1, name);
  Number value = read_number_field(1);
  close_file(1);
  return value;
}

// Each test runs in a fresh directory of its own, which is the current one.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_directory_ = std::filesystem::current_path();
    char pattern[] = "/tmp/files_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    ASSERT_EQ(::chdir(pattern), 0);
  }
  void TearDown() override {
    close_all_files();
    std::filesystem::current_path(old_directory_);
    std::filesystem::remove_all(directory_);
  }
  std::string directory_;

 private:
  std::filesystem::path old_directory_;
};

std::string row_name(const char* name) {
  std::string text;
  for (const char* c = name; *c != '\0'; ++c) text += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return text;
}

// ---- What the first field of a file reads as -----------------------------

struct FieldCase {
  const char* name;
  std::string bytes;
  Number value;
};

const FieldCase kFieldCases[] = {
    {"blanks before the field are skipped", "   7", 7},
    {"plus sign is taken", "+12", 12},
    {"minus sign is kept", "-3", -3},
    {"leading zeros are read", "007", 7},
    {"exponent scales the number", "1.5E1", 15},
    {"negative exponent scales the number down", "150E-1", 15},
    {"D is an exponent letter too", "1D2", 100},
    {"radix prefix is read", "&H0C", 12},
    {"radix value is signed 16 bits", "&HFFFF", -1},
    {"letters after the number end it", "12abc", 12},
    {"comma ends the field", "12,13", 12},
    {"blank ends the field", "12 13", 12},
    {"tab after the number ends it", "12\t", 12},
    {"file without a line end is read", "12", 12},
    {"line end ends the number", "12\r\n", 12},
    {"leading CR ends an empty field", "\r12", 0},
    {"leading LF ends an empty field", "\n12", 0},
    {"leading comma ends an empty field", ",12", 0},
    {"leading tab ends an empty field", "\t12", 0},
    {"letters read as 0", "abc", 0},
    {"exponent letter without digits reads as 0", "12E", 0},
    {"lone minus sign reads as 0", "-", 0},
    {"lone point reads as 0", ".", 0},
    {"nineteen digits read as 0", "0000000000000000001", 0},
    {"byte 26 ends the data", std::string("1\x1a") + "2", 1},
    {"field cut at 255 bytes", std::string(300, '1'), 0},
    {"field across two 128 byte blocks reads whole", std::string(126, ' ') + "12345", 12345},
    {"first block full of blanks is skipped", std::string(128, ' ') + "9", 9},
};

void PrintTo(const FieldCase& row, std::ostream* out) { *out << row.name; }

class FieldValue : public FilesTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(FieldValue, FirstFieldReads) {
  put_bytes("F.DAT", GetParam().bytes);
  EXPECT_EQ(read_one("F.DAT"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldValue, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return row_name(info.param.name); });

// ---- Fields after the first: the separators behind a field ---------------

struct SeparatorCase {
  const char* name;
  std::string bytes;
  std::vector<Number> values;  // the reads in order
};

const SeparatorCase kSeparatorCases[] = {
    {"comma separates two fields", "1,2", {1, 2}},
    {"two commas hold an empty field", "1,,2", {1, 0, 2}},
    {"blanks and tabs before a comma are skipped", "1 \t ,2", {1, 2}},
    {"blanks after a comma are skipped by the next read", "1, 2", {1, 2}},
    {"CR LF after a blank ends the field", "1 \r\n2", {1, 2}},
    {"LF CR after a blank ends the field", "1 \n\r2", {1, 2}},
    {"LFs after a CR go with it", "1\r\n\n\n2", {1, 2}},
    {"second CR after a CR ends an empty field", "1\r\r2", {1, 0, 2}},
    {"CR LF after an LF go with it", "1\n\r\n2", {1, 2}},
    {"LFs after an LF go with it", "1\n\n\n2", {1, 2}},
    {"second CR after LF CR ends an empty field", "1\n\r\r2", {1, 0, 2}},
    {"rest of a field beyond 255 bytes is the next field", std::string(255, '0') + "7", {0, 7}},
};

void PrintTo(const SeparatorCase& row, std::ostream* out) { *out << row.name; }

class SecondRead : public FilesTest, public ::testing::WithParamInterface<SeparatorCase> {};

TEST_P(SecondRead, ReadsFieldsInOrder) {
  put_bytes("F.DAT", GetParam().bytes);
  open_for_input(1, "F.DAT");
  for (Number value : GetParam().values) EXPECT_EQ(read_number_field(1), value);
  EXPECT_EQ(error_of([] { read_number_field(1); }), 62) << "the data should be used up";
}

INSTANTIATE_TEST_SUITE_P(Separators, SecondRead, ::testing::ValuesIn(kSeparatorCases),
                         [](const auto& info) { return row_name(info.param.name); });

// ---- Error numbers --------------------------------------------------------

struct ErrorCase {
  const char* name;
  void (*setup)();
  void (*action)();
  int error;
};

const Number kInfinity = std::numeric_limits<Number>::infinity();

const ErrorCase kErrorCases[] = {
    {"missing file is 53", [] {}, [] { open_for_input(1, "NONE.DAT"); }, 53},
    {"missing directory for input is 76", [] {},
     [] { open_for_input(1, "NODIR/F.DAT"); }, 76},
    {"file used as a directory for input is 76", [] { put_bytes("PLAIN", "1"); },
     [] { open_for_input(1, "PLAIN/F.DAT"); }, 76},
    {"missing directory for output is 76", [] {}, [] { open_for_output(1, "NODIR/F.DAT"); }, 76},
    {"empty file is the end of data", [] { put_bytes("F.DAT", ""); }, [] { read_one("F.DAT"); }, 62},
    {"blanks only are the end of data", [] { put_bytes("F.DAT", "   "); }, [] { read_one("F.DAT"); }, 62},
    {"byte 26 first is the end of data", [] { put_bytes("F.DAT", "\x1a" "5"); }, [] { read_one("F.DAT"); }, 62},
    {"one block of blanks and nothing more is the end of data", [] { put_bytes("F.DAT", std::string(128, ' ')); },
     [] { read_one("F.DAT"); }, 62},
    {"end of data is met again by the next read",
     [] { put_bytes("F.DAT", "7"); },
     [] { open_for_input(1, "F.DAT"); read_number_field(1); read_number_field(1); }, 62},
    {"number open for input cannot be opened again", [] { put_bytes("F.DAT", "1"); },
     [] { open_for_input(1, "F.DAT"); open_for_input(1, "F.DAT"); }, 55},
    {"number open for output cannot be opened again", [] {},
     [] { open_for_output(1, "A.DAT"); open_for_input(1, "A.DAT"); }, 55},
    {"empty name for input is 64", [] {}, [] { open_for_input(1, ""); }, 64},
    {"empty name for output is 64", [] {}, [] { open_for_output(1, ""); }, 64},
    {"name checked before the open number", [] {},
     [] { open_for_output(1, "A.DAT"); open_for_output(1, ""); }, 64},
    {"read from a file open for output is 54", [] {},
     [] { open_for_output(1, "A.DAT"); read_number_field(1); }, 54},
    {"read from a number not open is 54", [] {}, [] { read_number_field(3); }, 54},
    {"number written to a file open for input is 54", [] { put_bytes("F.DAT", "1"); },
     [] { open_for_input(1, "F.DAT"); write_number(1, 5); }, 54},
    {"line end written to a file open for input is 54", [] { put_bytes("F.DAT", "1"); },
     [] { open_for_input(1, "F.DAT"); write_line_end(1); }, 54},
    {"number written to a number not open is 54", [] {}, [] { write_number(3, 5); }, 54},
    {"infinity refused before the file number is checked", [] {}, [] { write_number(3, kInfinity); }, 6},
    {"NaN refused", [] {},
     [] { open_for_output(1, "A.DAT"); write_number(1, std::numeric_limits<Number>::quiet_NaN()); }, 6},
    {"directory for input is 51", [] { ::mkdir("D.DAT", 0777); },
     [] { open_for_input(1, "D.DAT"); }, 51},
    {"directory for output is 75", [] { ::mkdir("D.DAT", 0777); },
     [] { open_for_output(1, "D.DAT"); }, 75},
    {"FIFO without a writer is the end of data at once", [] { ::mkfifo("P.DAT", 0666); }, [] { read_one("P.DAT"); }, 62},
    {"FIFO without a reader is 71 at once", [] { ::mkfifo("P.DAT", 0666); },
     [] { open_for_output(1, "P.DAT"); }, 71},
};

void PrintTo(const ErrorCase& row, std::ostream* out) { *out << row.name; }

class ErrorNumber : public FilesTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorNumber, Raised) {
  GetParam().setup();
  EXPECT_EQ(error_of(GetParam().action), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorNumber, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return row_name(info.param.name); });

TEST_F(FilesTest, FailedOpenLeavesTheNumberFree) {
  EXPECT_EQ(error_of([] { open_for_input(1, "NONE.DAT"); }), 53);
  put_bytes("F.DAT", "4\r\n");
  EXPECT_EQ(read_one("F.DAT"), 4);
}

TEST_F(FilesTest, ClosingANumberNotOpenDoesNothing) {
  put_bytes("F.DAT", "1 2");
  open_for_input(1, "F.DAT");
  EXPECT_EQ(error_of([] { close_file(2); }), 0);
  EXPECT_EQ(read_number_field(1), 1);
  close_file(1);
  EXPECT_EQ(error_of([] { close_file(1); }), 0);
  EXPECT_EQ(error_of([] { read_number_field(1); }), 54);
}

// ---- What is written --------------------------------------------------------

struct WriteCase {
  const char* name;
  float value;  // as the programs hold it
  std::string bytes;
};

const WriteCase kWriteCases[] = {
    {"whole number without blanks", 12, "12\r\n"},
    {"fraction in its shortest form", 2.5f, "2.5\r\n"},
    {"minus sign right before the digits", -2, "-2\r\n"},
    {"zero as one digit", 0, "0\r\n"},
    {"single value in 16 digits", 1.1f, "1.100000023841858\r\n"},
};

void PrintTo(const WriteCase& row, std::ostream* out) { *out << row.name; }

class Written : public FilesTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Written, ExactBytesAndReadBack) {
  store(1, "VORNEK.DAT", GetParam().value);
  EXPECT_EQ(directory_state(), "VORNEK.DAT:" + termio_test::visible_bytes(GetParam().bytes));
  EXPECT_EQ(static_cast<float>(read_one("VORNEK.DAT")), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Values, Written, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return row_name(info.param.name); });

TEST_F(FilesTest, NameIsUpperCasedOnACaseSensitiveFileSystem) {
  put_bytes("vornek2.dat", "5\r\n");
  EXPECT_EQ(error_of([] { read_one("vornek2.dat"); }), 53);
  store(1, "vornek2.dat", 14);
  EXPECT_EQ(directory_state(), "VORNEK2.DAT:14\\r\\n vornek2.dat:5\\r\\n");
  EXPECT_EQ(read_one("vornek2.dat"), 14);
}

TEST_F(FilesTest, TwoFilesOpenAtOnce) {
  put_bytes("VORNEK.DAT", "7\r\n");
  open_for_input(1, "VORNEK.DAT");
  open_for_output(2, "VORNEK2.DAT");
  write_number(2, read_number_field(1) + 1);
  write_line_end(2);
  close_file(2);
  close_file(1);
  EXPECT_EQ(directory_state(), "VORNEK.DAT:7\\r\\n VORNEK2.DAT:8\\r\\n");
}

// ---- Replacing a file keeps the old content until close_file ----------------

TEST_F(FilesTest, OldContentStaysUntilClose) {
  put_bytes("VORNEK.DAT", "7\r\n");
  open_for_output(1, "VORNEK.DAT");
  write_number(1, 12);
  write_line_end(1);
  EXPECT_EQ(bytes_of("VORNEK.DAT"), "7\r\n") << "the old content is gone before the new one is complete";
  close_all_files();
  EXPECT_EQ(directory_state(), "VORNEK.DAT:7\\r\\n") << "a program end without close_file replaced the file";
}

TEST_F(FilesTest, FullDiskKeepsTheOldContent) {
  if (!termio_test::running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
  std::string dir = directory_;
  std::string report = in_child([dir] {
    if (!own_mounts() || !mount_here("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k") || ::chdir(dir.c_str()) != 0) {
      return std::string("no tmpfs");
    }
    put_bytes("VORNEK.DAT", "7\r\n");
    int filler = ::open("FILLER", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    char block[4096] = {};
    while (::write(filler, block, sizeof block) > 0) {
    }
    std::string full = errno == ENOSPC ? "disk full" : "disk not full";
    ::close(filler);
    int error = error_of([] {
      open_for_output(1, "VORNEK.DAT");
      write_number(1, 12);
      write_line_end(1);
      close_file(1);
    });
    close_all_files();
    ::unlink("FILLER");
    return full + ", error " + std::to_string(error) + ", " + directory_state();
  });
  if (report == "no tmpfs") GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
  EXPECT_EQ(report, "disk full, error 61, VORNEK.DAT:7\\r\\n");
}

// ---- Files that may not be written ----------------------------------------

TEST_F(FilesTest, ReadOnlyFileGives75AndStaysAsItWas) {
  put_bytes("VORNEK.DAT", "7\r\n");
  ::chmod("VORNEK.DAT", 0444);
  std::string report = in_child([] {
    if (!drop_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})) return std::string("no capset");
    return "error " + std::to_string(error_of([] { open_for_output(1, "VORNEK.DAT"); }));
  });
  ASSERT_NE(report, "no capset");
  EXPECT_EQ(report, "error 75");
  EXPECT_EQ(directory_state(), "VORNEK.DAT:7\\r\\n");
}

TEST_F(FilesTest, ImmutableFileGives75AndStaysAsItWas) {
  put_bytes("VORNEK.DAT", "7\r\n");
  if (!termio_test::running_as_root()) GTEST_SKIP() << "the immutable flag needs root";
  if (!set_immutable("VORNEK.DAT", true)) {
    GTEST_SKIP() << "the file system of /tmp has no immutable flag (tmpfs or overlay)";
  }
  int error = error_of([] { open_for_output(1, "VORNEK.DAT"); });
  set_immutable("VORNEK.DAT", false);
  EXPECT_EQ(error, 75);
  EXPECT_EQ(directory_state(), "VORNEK.DAT:7\\r\\n");
}

TEST_F(FilesTest, ReadOnlyMediumGives70AndNothingIsCreated) {
  if (!termio_test::running_as_root()) GTEST_SKIP() << "a read-only bind mount needs root";
  put_bytes("VORNEK.DAT", "7\r\n");
  std::string dir = directory_;
  std::string report = in_child([dir] {
    if (!own_mounts() || !mount_here(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) ||
        !mount_here(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ||
        ::chdir(dir.c_str()) != 0) {
      return std::string("no bind mount");
    }
    int existing = error_of([] { open_for_output(1, "VORNEK.DAT"); });
    int created = error_of([] { open_for_output(2, "NEW.DAT"); });
    return "existing " + std::to_string(existing) + ", new " + std::to_string(created);
  });
  if (report == "no bind mount") GTEST_SKIP() << "cannot make a read-only bind mount here";
  EXPECT_EQ(report, "existing 70, new 70");
  EXPECT_EQ(directory_state(), "VORNEK.DAT:7\\r\\n");
}

// A replacement that could not keep what writing in place keeps falls back
// to writing in place: the file is written, as it would have been.
TEST_F(FilesTest, WritableFileInAClosedDirectoryIsWrittenInPlace) {
  put_bytes("VORNEK.DAT", "7\r\n");
  ::chmod("VORNEK.DAT", 0666);
  ::chmod(".", 0555);
  std::string report = in_child([] {
    if (!drop_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})) return std::string("no capset");
    return "error " + std::to_string(error_of([] { store(1, "VORNEK.DAT", 12); }));
  });
  ::chmod(".", 0755);
  EXPECT_EQ(report, "error 0");
  EXPECT_EQ(directory_state(), "VORNEK.DAT:12\\r\\n");
}

TEST_F(FilesTest, OwnerThatCannotBeGivenIsKeptByWritingInPlace) {
  if (!termio_test::running_as_root()) GTEST_SKIP() << "giving a file to another owner needs root";
  put_bytes("VORNEK.DAT", "7\r\n");
  ASSERT_EQ(::chown("VORNEK.DAT", 1234, 5678), 0);
  ::chmod("VORNEK.DAT", 0666);
  std::string report = in_child([] {
    if (!drop_capabilities({CAP_CHOWN})) return std::string("no capset");
    return "error " + std::to_string(error_of([] { store(1, "VORNEK.DAT", 12); }));
  });
  EXPECT_EQ(report, "error 0");
  struct stat st;
  ASSERT_EQ(::stat("VORNEK.DAT", &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(directory_state(), "VORNEK.DAT:12\\r\\n");
}

// ---- What the replacement keeps --------------------------------------------

TEST_F(FilesTest, ModeAndOwnerOfTheOldFileAreKept) {
  if (!termio_test::running_as_root()) GTEST_SKIP() << "giving a file to another owner needs root";
  put_bytes("VORNEK.DAT", "7\r\n");
  ASSERT_EQ(::chown("VORNEK.DAT", 1234, 5678), 0);
  ASSERT_EQ(::chmod("VORNEK.DAT", 0604), 0);
  struct stat before;
  ASSERT_EQ(::stat("VORNEK.DAT", &before), 0);
  store(1, "VORNEK.DAT", 12);
  struct stat after;
  ASSERT_EQ(::stat("VORNEK.DAT", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 5678u);
}

TEST_F(FilesTest, NewFileGetsTheModeOfTheUmask) {
  mode_t old_mask = ::umask(027);
  store(1, "VORNEK.DAT", 12);
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(::stat("VORNEK.DAT", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

struct LinkCase {
  const char* name;
  const char* given;     // the name as the program gives it
  const char* link;      // the link that name stands for
  const char* content;   // what the link holds
  const char* target;    // the file the link leads to, from here
  const char* expected;  // everything here afterwards
};

const LinkCase kLinkCases[] = {
    {"link stays and its target gets the number", "vornek.dat", "VORNEK.DAT", "real.dat", "real.dat",
     "SUB/ VORNEK.DAT->real.dat real.dat:12\\r\\n"},
    {"relative target taken from the link's own directory", "sub/vornek.dat", "SUB/VORNEK.DAT", "real.dat",
     "SUB/real.dat", "SUB/ SUB/VORNEK.DAT->real.dat SUB/real.dat:12\\r\\n"},
    {"target in another directory gets the number", "vornek.dat", "VORNEK.DAT", "SUB/real.dat", "SUB/real.dat",
     "SUB/ SUB/real.dat:12\\r\\n VORNEK.DAT->SUB/real.dat"},
    {"chain of links followed to its end", "vornek.dat", "VORNEK.DAT", "NEXT", "real.dat",
     "NEXT->real.dat SUB/ VORNEK.DAT->NEXT real.dat:12\\r\\n"},
};

void PrintTo(const LinkCase& row, std::ostream* out) { *out << row.name; }

class SymbolicLink : public FilesTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SymbolicLink, TargetGetsTheContentAndTheLinkStays) {
  const LinkCase& link = GetParam();
  ASSERT_EQ(::mkdir("SUB", 0777), 0);
  put_bytes(link.target, "7\r\n");
  if (std::string(link.content) == "NEXT") {
    ASSERT_EQ(::symlink("real.dat", "NEXT"), 0);
  }
  ASSERT_EQ(::symlink(link.content, link.link), 0);
  store(1, link.given, 12);
  EXPECT_EQ(directory_state(), link.expected);
}

INSTANTIATE_TEST_SUITE_P(Links, SymbolicLink, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return row_name(info.param.name); });

TEST_F(FilesTest, DanglingLinkCreatesItsTarget) {
  ASSERT_EQ(::symlink("new.dat", "VORNEK.DAT"), 0);
  store(1, "VORNEK.DAT", 12);
  EXPECT_EQ(directory_state(), "VORNEK.DAT->new.dat new.dat:12\\r\\n");
}

TEST_F(FilesTest, FullDeviceThroughALinkGives61) {
  ASSERT_EQ(::symlink("/dev/full", "VORNEK.DAT"), 0);
  open_for_output(1, "VORNEK.DAT");
  EXPECT_EQ(error_of([] { write_number(1, 12); }), 61);
  close_all_files();
  EXPECT_EQ(directory_state(), "VORNEK.DAT->/dev/full");
}

}  // namespace
}  // namespace termio
