// Fuzz target for reading a settings file: the input bytes become a file,
// which is opened for input and read up to three fields deep. Besides "no
// crash" it checks:
// - the only error a read may raise is 62, the end of the data, and the first
//   read raises it exactly when nothing but blanks comes before the end;
// - a first field of nothing but digits reads as its whole number (0 beyond
//   18 digits), whatever stands behind it.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "termio/files.hpp"

namespace {

using termio::Number;

constexpr const char* kFileName = "FUZZ.DAT";  // upper case, as the name is used
std::string g_scratch;

void fail(const char* what) {
  std::fprintf(stderr, "fuzz_read_number_field: %s\n", what);
  std::abort();
}

#define CHECK(condition)                \
  do {                                  \
    if (!(condition)) fail(#condition); \
  } while (0)

void remove_scratch() {
  ::unlink(kFileName);
  ::rmdir(g_scratch.c_str());
}

void put_file(const std::uint8_t* data, std::size_t size) {
  int descriptor = ::open(kFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  CHECK(descriptor >= 0);
  CHECK(::write(descriptor, data, size) == static_cast<ssize_t>(size));
  CHECK(::close(descriptor) == 0);
}

// What the first read must give, worked out from the bytes directly.
struct Expected {
  bool at_end = false;       // only blanks before the end of data: error 62
  bool only_digits = false;  // the first field is made of digits alone
  Number value = 0;          // its value when only_digits
};

Expected expected_first(std::string_view data) {
  Expected expected;
  std::size_t end = data.find('\x1a');  // byte 26 ends the data
  if (end != std::string_view::npos) data = data.substr(0, end);
  std::size_t start = data.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    expected.at_end = true;
    return expected;
  }
  std::string_view rest = data.substr(start);
  std::size_t digits = rest.find_first_not_of("0123456789");
  if (digits == std::string_view::npos) digits = rest.size();
  if (digits == 0) return expected;
  bool separated = digits >= static_cast<std::size_t>(termio::kFieldMax) || digits == rest.size() ||
                   rest[digits] == ',' || rest[digits] == ' ' || rest[digits] == '\r' || rest[digits] == '\n';
  if (!separated) return expected;
  expected.only_digits = true;
  if (digits <= 18) {
    std::uint64_t whole = 0;
    for (char c : rest.substr(0, digits)) whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
    expected.value = static_cast<Number>(whole);
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz_read_number_field.XXXXXX";
  if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) fail("no scratch directory");
  g_scratch = pattern;
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  put_file(data, size);
  Expected expected = expected_first(std::string_view(reinterpret_cast<const char*>(data), size));
  termio::open_for_input(1, kFileName);
  for (int read = 0; read < 3; ++read) {
    try {
      Number value = termio::read_number_field(1);
      if (read == 0) {
        CHECK(!expected.at_end);
        if (expected.only_digits) CHECK(value == expected.value);
      }
    } catch (const termio::ProgramError& error) {
      CHECK(error.number == 62);
      if (read == 0) CHECK(expected.at_end);
    }
  }
  termio::close_file(1);
  return 0;
}
