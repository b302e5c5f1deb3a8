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
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/programs.hpp"
#include "termio/internal/os_errors.hpp"

// The replacements below pair malloc with free on purpose; GCC sees through
// them to the call sites and would take each delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Every allocation of this test program comes through here, so that a test
// can make one of them fail: g_failing_allocation counts down the
// allocations to the one that fails (-1: none fails).
namespace {
long g_failing_allocation = -1;
std::size_t g_failed_size = 0;        // the size the failed allocation asked for
bool g_asking_without_throw = false;  // inside the nothrow form, which the records use
bool g_failed_record = false;         // the failed allocation was one of a file record's
}  // namespace

void* operator new(std::size_t size) {
  if (g_failing_allocation >= 0 && g_failing_allocation-- == 0) {
    g_failed_size = size;
    g_failed_record = g_asking_without_throw;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_asking_without_throw = true;
  void* memory = nullptr;
  try {
    memory = operator new(size);
  } catch (const std::bad_alloc&) {
  }
  g_asking_without_throw = false;
  return memory;
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace termio {
namespace {

using termio_test::lacking;
using termio_test::Power;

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
bool mount_here(const char* source, const char* target, const char* type, unsigned long flags, const char* options) {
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
                         [](const auto& info) { return termio_test::row_name(info.param.name); });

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
                         [](const auto& info) { return termio_test::row_name(info.param.name); });

// ---- Error numbers --------------------------------------------------------

struct ErrorCase {
  const char* name;
  void (*setup)();
  void (*action)();
  int error;
};

const Number kInfinity = std::numeric_limits<Number>::infinity();

const ErrorCase kErrorCases[] = {
    // clang-format off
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
    // clang-format on
};

void PrintTo(const ErrorCase& row, std::ostream* out) { *out << row.name; }

class ErrorNumber : public FilesTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorNumber, Raised) {
  GetParam().setup();
  EXPECT_EQ(error_of(GetParam().action), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorNumber, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return termio_test::row_name(info.param.name); });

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
                         [](const auto& info) { return termio_test::row_name(info.param.name); });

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
  if (std::string why = lacking(Power::mount_namespace); !why.empty()) GTEST_SKIP() << why;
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
  ASSERT_NE(report, "no tmpfs") << "no tmpfs where a mount namespace can be made";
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
  if (std::string why = lacking(Power::immutable_flag); !why.empty()) GTEST_SKIP() << why;
  put_bytes("VORNEK.DAT", "7\r\n");
  ASSERT_TRUE(set_immutable("VORNEK.DAT", true));
  int error = error_of([] { open_for_output(1, "VORNEK.DAT"); });
  set_immutable("VORNEK.DAT", false);
  EXPECT_EQ(error, 75);
  EXPECT_EQ(directory_state(), "VORNEK.DAT:7\\r\\n");
}

TEST_F(FilesTest, ReadOnlyMediumGives70AndNothingIsCreated) {
  if (std::string why = lacking(Power::mount_namespace); !why.empty()) GTEST_SKIP() << why;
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
  ASSERT_NE(report, "no bind mount") << "no read-only mount where a mount namespace can be made";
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
  if (std::string why = lacking(Power::give_files_away); !why.empty()) GTEST_SKIP() << why;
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
  if (std::string why = lacking(Power::give_files_away); !why.empty()) GTEST_SKIP() << why;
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
                         [](const auto& info) { return termio_test::row_name(info.param.name); });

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

// ---- Where the kernel would not follow a link --------------------------------

// fs.protected_symlinks on for the test's length, as Debian sets it, and as it
// was afterwards; `on` is false where it cannot be set.
class ProtectedSymlinks {
 public:
  ProtectedSymlinks() {
    was_ = bytes_of(kSetting).value_or("");
    on_ = !was_.empty() && write_setting("1");
  }
  ~ProtectedSymlinks() {
    if (on_) write_setting(was_);
  }
  bool on() const { return on_; }

 private:
  static bool write_setting(const std::string& value) {
    std::FILE* file = std::fopen(kSetting, "w");
    if (file == nullptr) return false;
    bool done = std::fputs(value.c_str(), file) >= 0;
    return std::fclose(file) == 0 && done;
  }
  static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
  std::string was_;
  bool on_ = false;
};

struct PlantedLinkCase {
  const char* behaviour;
  const char* target;  // what the link in the shared directory points to
  bool target_exists;
  uid_t link_owner;
  int error;
  const char* expected;  // everything here afterwards
};

const PlantedLinkCase kPlantedLinkCases[] = {
    {"another user's link to a file is refused", "../real.dat", true, 65534, 75,
     "SHARED/ SHARED/VORNEK.DAT->../real.dat real.dat:7\\r\\n"},
    {"another user's dangling link creates nothing", "../new.dat", false, 65534, 75,
     "SHARED/ SHARED/VORNEK.DAT->../new.dat"},
    {"our own link to a file is followed", "../real.dat", true, 0, 0,
     "SHARED/ SHARED/VORNEK.DAT->../real.dat real.dat:12\\r\\n"},
    {"our own dangling link creates its target", "../new.dat", false, 0, 0,
     "SHARED/ SHARED/VORNEK.DAT->../new.dat new.dat:12\\r\\n"},
};

void PrintTo(const PlantedLinkCase& row, std::ostream* out) { *out << row.behaviour; }

class PlantedLink : public FilesTest, public ::testing::WithParamInterface<PlantedLinkCase> {};

// A link in a sticky directory anyone may write to (such as /tmp) is followed
// only as the kernel would follow it for the shell's ">".
TEST_P(PlantedLink, FollowedOnlyWhereTheKernelFollowsIt) {
  const PlantedLinkCase& row = GetParam();
  if (std::string why = lacking(Power::kernel_settings); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = lacking(Power::give_files_away); !why.empty()) GTEST_SKIP() << why;
  ProtectedSymlinks protection;
  ASSERT_TRUE(protection.on()) << "fs.protected_symlinks not turned on";
  ASSERT_EQ(::mkdir("SHARED", 0777), 0);
  ASSERT_EQ(::chmod("SHARED", 01777), 0);
  if (row.target_exists) put_bytes("real.dat", "7\r\n");
  ASSERT_EQ(::symlink(row.target, "SHARED/VORNEK.DAT"), 0);
  ASSERT_EQ(::lchown("SHARED/VORNEK.DAT", row.link_owner, row.link_owner), 0);
  EXPECT_EQ(error_of([] { store(1, "shared/vornek.dat", 12); }), row.error);
  EXPECT_EQ(directory_state(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLink, ::testing::ValuesIn(kPlantedLinkCases),
                         [](const auto& info) { return termio_test::row_name(info.param.behaviour); });

// ---- What the user set on the file -------------------------------------------

// A POSIX ACL as the kernel keeps it in system.posix_acl_access: a version,
// then entries of tag, permission and id.
std::string acl_bytes(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string bytes;
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const auto& [tag, permission, id] : entries) {
    put(tag, 2);
    put(permission, 2);
    put(id, 4);
  }
  return bytes;
}

constexpr std::uint32_t kNoId = 0xFFFFFFFF;
// Owner rw, user 1234 r, group r, mask rw, others nothing: mode 0660.
const std::string kAcl =
    acl_bytes({{0x01, 6, kNoId}, {0x02, 4, 1234}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 0, kNoId}});

std::optional<std::string> attribute_of(const char* path, const char* name) {
  char value[512];
  ssize_t length = ::getxattr(path, name, value, sizeof value);
  if (length < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(length));
}

TEST_F(FilesTest, ExtendedAttributesAndTheAclSurviveTheStore) {
  put_bytes("VORNEK.DAT", "7\r\n");
  if (::setxattr("VORNEK.DAT", "user.origin", "kept", 4, 0) != 0 ||
      ::setxattr("VORNEK.DAT", "system.posix_acl_access", kAcl.data(), kAcl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of /tmp takes no extended attributes or ACLs: " << std::strerror(errno);
  }
  struct stat before;
  ASSERT_EQ(::stat("VORNEK.DAT", &before), 0);
  store(1, "VORNEK.DAT", 12);
  struct stat after;
  ASSERT_EQ(::stat("VORNEK.DAT", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(attribute_of("VORNEK.DAT", "user.origin"), "kept");
  EXPECT_EQ(attribute_of("VORNEK.DAT", "system.posix_acl_access"), kAcl);
  EXPECT_EQ(directory_state(), "VORNEK.DAT:12\\r\\n");
}

TEST_F(FilesTest, DirectoryDefaultAclIsNotAddedToAFileWithoutOne) {
  put_bytes("VORNEK.DAT", "7\r\n");
  const std::string inherited =
      acl_bytes({{0x01, 6, kNoId}, {0x02, 6, 1234}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}});
  if (::setxattr(".", "system.posix_acl_default", inherited.data(), inherited.size(), 0) != 0) {
    GTEST_SKIP() << "the file system of /tmp takes no ACLs: " << std::strerror(errno);
  }
  store(1, "VORNEK.DAT", 12);
  EXPECT_EQ(attribute_of("VORNEK.DAT", "system.posix_acl_access"), std::nullopt)
      << "the replaced file took the directory's default ACL";
  EXPECT_EQ(directory_state(), "VORNEK.DAT:12\\r\\n");
}

// ---- The temporary file -------------------------------------------------------

// The descriptors of this process open on a file of `directory` that has no
// name (or no longer has one).
std::vector<int> nameless_files_in(const std::string& directory) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(directory + "/") && target.ends_with(" (deleted)")) {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

TEST_F(FilesTest, NewContentHasNoNameAndTheOldModeWhileItIsWritten) {
  put_bytes("VORNEK.DAT", "7\r\n");
  ASSERT_EQ(::chmod("VORNEK.DAT", 0600), 0);
  mode_t old_mask = ::umask(0);  // a new file would be 0666
  open_for_output(1, "VORNEK.DAT");
  write_number(1, 12);
  write_line_end(1);
  std::string during = directory_state();
  std::vector<int> nameless = nameless_files_in(directory_);
  ::umask(old_mask);
  EXPECT_EQ(during, "VORNEK.DAT:7\\r\\n") << "the new content has a name before it is complete";
  ASSERT_EQ(nameless.size(), 1u) << "no unnamed file holds the new content";
  struct stat st;
  ASSERT_EQ(::fstat(nameless[0], &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "others could open the new content";
  close_file(1);
  EXPECT_EQ(directory_state(), "VORNEK.DAT:12\\r\\n");
}

// A directory that may be written and searched but not read (0311): the
// store is complete once the rename is done; the directory's sync cannot be
// asked for, and that is no error.
TEST_F(FilesTest, DirectoryThatMayNotBeReadTakesTheStore) {
  ASSERT_EQ(::mkdir("D", 0755), 0);
  put_bytes("D/VORNEK.DAT", "7\r\n");
  ASSERT_EQ(::chmod("D", 0311), 0);
  std::string report = in_child([] {
    if (!drop_capabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})) return std::string("no capset");
    int replaced = error_of([] { store(1, "D/VORNEK.DAT", 12); });
    int created = error_of([] { store(2, "D/NEW.DAT", 5); });
    return "replaced " + std::to_string(replaced) + ", created " + std::to_string(created);
  });
  ::chmod("D", 0755);
  ASSERT_NE(report, "no capset");
  EXPECT_EQ(report, "replaced 0, created 0");
  EXPECT_EQ(directory_state(), "D/ D/NEW.DAT:5\\r\\n D/VORNEK.DAT:12\\r\\n");
}

// ---- Out of memory -------------------------------------------------------------

struct AllocationCase {
  const char* behaviour;
  void (*setup)();
  const char* before;  // everything here before the store, and after one that failed
  const char* after;   // after the store
};

const AllocationCase kAllocationCases[] = {
    {"replaced file keeps its old content", [] { put_bytes("VORNEK.DAT", "7\r\n"); }, "VORNEK.DAT:7\\r\\n",
     "VORNEK.DAT:8\\r\\n"},
    {"file written in place keeps its old content",
     [] {
       put_bytes("VORNEK.DAT", "7\r\n");
       ::link("VORNEK.DAT", "SECOND.DAT");
     },
     "SECOND.DAT:7\\r\\n VORNEK.DAT:7\\r\\n", "SECOND.DAT:8\\r\\n VORNEK.DAT:8\\r\\n"},
    {"counter read and a new file made", [] { put_bytes("VORNEK.DAT", "7\r\n"); }, "VORNEK.DAT:7\\r\\n",
     "NEW.DAT:8\\r\\n VORNEK.DAT:7\\r\\n"},
};

void PrintTo(const AllocationCase& row, std::ostream* out) { *out << row.behaviour; }

class FailedAllocation : public FilesTest, public ::testing::WithParamInterface<AllocationCase> {};

// Each allocation of a read and a store fails in turn: every one is error 7
// (14 for the open file's record itself), and leaves no temporary file and
// the old content.
TEST_P(FailedAllocation, EachIsError7AndLeavesTheOldFiles) {
  const AllocationCase& row = GetParam();
  const bool new_file = std::string_view(row.after).starts_with("NEW.DAT");
  int record_failures = 0;
  for (long failing = 0;; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
    std::filesystem::remove_all("VORNEK.DAT");
    std::filesystem::remove_all("SECOND.DAT");
    std::filesystem::remove_all("NEW.DAT");
    row.setup();
    g_failed_size = 0;
    g_failed_record = false;
    g_failing_allocation = failing;
    int error = error_of(new_file ? +[] { store(1, "NEW.DAT", read_one("VORNEK.DAT") + 1); }
                                  : +[] { store(1, "VORNEK.DAT", read_one("VORNEK.DAT") + 1); });
    bool reached = g_failing_allocation < 0;
    g_failing_allocation = -1;
    close_all_files();
    if (!reached) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(directory_state(), row.after);
      EXPECT_GT(failing, 0) << "nothing was allocated at all";
      break;
    }
    // The open file's record and its read stock are the allocations that may fail without a throw.
    EXPECT_EQ(error, g_failed_record ? 14 : 7) << "the failed allocation asked for " << g_failed_size;
    if (g_failed_record) ++record_failures;
    EXPECT_EQ(directory_state(), row.before);
  }
  // The read's record and its stock, and the store's record: each is error 14 when it fails.
  EXPECT_EQ(record_failures, 3);
}

INSTANTIATE_TEST_SUITE_P(Stores, FailedAllocation, ::testing::ValuesIn(kAllocationCases),
                         [](const auto& info) { return termio_test::row_name(info.param.behaviour); });

// An allocation that fails outside every library operation ends the program
// with the report of error 7, at location 0, and exit status 1.
TEST(OutOfMemory, RunProgramReportsError7) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(pipe_ends[1], 1);
    ::dup2(pipe_ends[1], 2);
    ::close(pipe_ends[0]);
    run_program([] { throw std::bad_alloc(); });
  }
  ::close(pipe_ends[1]);
  std::string output;
  char block[512];
  ssize_t count;
  while ((count = ::read(pipe_ends[0], block, sizeof block)) > 0) output.append(block, count);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(output.find("Error 7  at pgm-ctr: 0 "), std::string::npos) << termio_test::visible_bytes(output);
}

// ---- Reading ---------------------------------------------------------------------

TEST_F(FilesTest, FifoWhoseWriterStaysReadsWhatIsThereWithoutWaiting) {
  ASSERT_EQ(::mkfifo("P.DAT", 0666), 0);
  int reader = ::open("P.DAT", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int writer = ::open("P.DAT", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "7 8", 3), 3);
  ::close(reader);
  auto start = std::chrono::steady_clock::now();
  open_for_input(1, "P.DAT");
  EXPECT_EQ(read_number_field(1), 7);
  EXPECT_EQ(read_number_field(1), 8);
  EXPECT_EQ(error_of([] { read_number_field(1); }), 62);
  close_file(1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ::close(writer);
}

struct LongFileCase {
  const char* behaviour;
  std::size_t blanks;  // before the number
  Number value;        // 0: error 62, the data ends first
};

// A system read takes 64 KiB: the fields and the end lie where 128-byte
// blocks put them, whatever the reads from the system are.
const LongFileCase kLongFileCases[] = {
    {"number across the end of a system read", 64 * 1024 - 2, 1234},
    {"number right after a system read", 64 * 1024, 1234},
    {"number after a megabyte of blanks", 1 << 20, 1234},
};

void PrintTo(const LongFileCase& row, std::ostream* out) { *out << row.behaviour; }

class LongFile : public FilesTest, public ::testing::WithParamInterface<LongFileCase> {};

TEST_P(LongFile, ReadsTheNumberBehindTheBlanks) {
  put_bytes("F.DAT", std::string(GetParam().blanks, ' ') + "1234\r\n");
  EXPECT_EQ(read_one("F.DAT"), GetParam().value);
  put_bytes("E.DAT", std::string(GetParam().blanks, ' '));
  EXPECT_EQ(error_of([] { read_one("E.DAT"); }), 62) << "blanks to the end";
}

INSTANTIATE_TEST_SUITE_P(Blanks, LongFile, ::testing::ValuesIn(kLongFileCases),
                         [](const auto& info) { return termio_test::row_name(info.param.behaviour); });

// ---- The error numbers of a failed write -----------------------------------------

struct WriteErrnoCase {
  const char* name;
  int os_error;
  int error;
};

const WriteErrnoCase kWriteErrnoCases[] = {
    {"a full disk is 61", ENOSPC, 61},
    {"a full quota is 61", EDQUOT, 61},
    {"a file over the size limit is 61", EFBIG, 61},
    {"a medium fault is 72", EIO, 72},
    {"a read-only file system is 70", EROFS, 70},
    {"a refused permission is 75", EACCES, 75},
    {"a device that is gone is 71", ENXIO, 71},
    {"a reader that is gone is 51", EPIPE, 51},
};

void PrintTo(const WriteErrnoCase& row, std::ostream* out) { *out << row.name; }

class WriteErrno : public ::testing::TestWithParam<WriteErrnoCase> {};

TEST_P(WriteErrno, MapsToItsErrorNumber) {
  EXPECT_EQ(internal::write_error_number(GetParam().os_error), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Table, WriteErrno, ::testing::ValuesIn(kWriteErrnoCases),
                         [](const auto& info) { return termio_test::row_name(info.param.name); });

}  // namespace
}  // namespace termio
