// The settings files: sequential files of number fields, named by small file
// numbers of the program's own choosing.
//
// An input file is read in blocks of 128 bytes (kInputBlockSize); byte 26
// (kEndOfData, the old end-of-file mark) after a short block marks the end of
// its data. The blocks are handed out of larger reads from the system, so
// that a file of a megabyte of blanks costs 17 reads, not 8192, with the same
// blocks and the same end.
//
// An output file is written through termio/internal/replace.hpp, which never
// leaves a settings file torn: a program that stops before close_file (a full
// disk, an error, a break, a kill) leaves the old file as it was, so the
// journal keeps its place instead of stopping at kErrorInputPastEnd on every
// later run. A file that cannot be replaced (another name links to it, it is
// mounted over its name, its owner cannot be kept, its directory takes no new
// file) is written in place, whole, at close_file, and its errors name that
// statement. Before a file is opened for output, the screen's bytes are sent
// (flush_screen), so a counter moves on only for an entry that was shown.
// Every wait while a file is stored ends at a break.
//
// This file keeps the number fields and the list of open files; the
// operating system's failures become error numbers in os_errors.cpp.

#include "termio/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "termio/errors.hpp"
#include "termio/internal/os_errors.hpp"
#include "termio/internal/replace.hpp"
#include "termio/numtext.hpp"
#include "termio/screen.hpp"

namespace termio {
namespace {

using internal::OsStage;

constexpr unsigned char kEndOfData = 26;
constexpr int kEnd = -1;  // what next_byte gives once the data has ended
// The size of one read from the system: 512 blocks of 128 bytes, for a
// file that turns out large; the first read takes one page (32 blocks),
// all of a settings file as the programs write it, so that reading one
// touches a page of memory, not the sixteen of a large stock.
constexpr std::size_t kSystemReadSize = 64 * 1024;
constexpr std::size_t kFirstReadSize = 4 * 1024;

enum class FileMode { input, output };

// One open file number. The records form a list in the order of opening.
struct OpenFile {
  FileNumber number = 0;                                // the program's own number for the file
  FileMode mode = FileMode::input;                      // input or output
  int descriptor = -1;                                  // input: the OS descriptor; -1 once closed
  std::array<unsigned char, kInputBlockSize> buffer{};  // input: the current block, 26 after a short one
  int position = 0;                                     // input: index of the next byte to take, 0 to 128
  std::size_t stock_start = 0;                          // input: the first byte of `stock` not yet in a block
  std::size_t stock_end = 0;                            // input: the end of what the last system read gave
  std::unique_ptr<unsigned char[]> stock;  // input: the last system read, `stock_size` bytes left uninitialised
  std::size_t stock_size = 0;              // input: kFirstReadSize, or kSystemReadSize once a read filled it
  internal::Output output;                 // output: how its bytes reach the file
  std::unique_ptr<OpenFile> next;          // the record opened after this one

  ~OpenFile();
};

std::unique_ptr<OpenFile> g_open_files;  // head of the list: the earliest opened

// A dropped record gives up its file as it stands: an output not finished
// leaves the file it was to replace with its old content.
OpenFile::~OpenFile() {
  if (descriptor >= 0) ::close(descriptor);  // nothing more can be done about a failure here
}

// A failure as replace.hpp reports it (an errno, or a short write) at
// `stage`, raised as its error number. A wait of the store that a break cut
// short ends the program as every break does, with nothing stored: the
// output's record goes with the program's end.
[[noreturn]] void raise_os_error(int failure, OsStage stage, Where where) {
  if (failure == internal::kBrokenOff) {
    request_break();
    act_on_break();  // throws ProgramEnd: the request was just raised
  }
  raise_error(failure == internal::kShortWrite ? kErrorDiskFull : internal::os_error_number(failure, stage), where);
}

// ---- Names ----------------------------------------------------------------

// The name cut to 255 bytes, "a" to "z" upper-cased, every other byte as given.
std::string file_name(std::string_view given) {
  std::string name(given.substr(0, kFileNameMax));
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// A file that cannot be found may stand in a directory that does not exist;
// that is kErrorPathNotFound, not kErrorFileNotFound.
bool missing_directory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  std::string directory = path.substr(0, slash + 1);
  struct stat st;
  return ::stat(directory.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// ---- The list of open files ---------------------------------------------

OpenFile* find_file(FileNumber number) {
  for (OpenFile* file = g_open_files.get(); file != nullptr; file = file->next.get()) {
    if (file->number == number) return file;
  }
  return nullptr;
}

OpenFile& file_in_mode(FileNumber number, FileMode mode, Where where) {
  OpenFile* file = find_file(number);
  if (file == nullptr || file->mode != mode) raise_error(kErrorBadFileMode, where);
  return *file;
}

void append_file(std::unique_ptr<OpenFile> file) {
  std::unique_ptr<OpenFile>* link = &g_open_files;
  while (*link) link = &(*link)->next;
  *link = std::move(file);
}

// Takes the record of `number` out of the list; null when it is not open.
std::unique_ptr<OpenFile> remove_file(FileNumber number) {
  for (std::unique_ptr<OpenFile>* link = &g_open_files; *link; link = &(*link)->next) {
    if ((*link)->number == number) {
      std::unique_ptr<OpenFile> file = std::move(*link);
      *link = std::move(file->next);
      return file;
    }
  }
  return nullptr;
}

// ---- Input ----------------------------------------------------------------

// Reads from the system into the stock; the count, 0 at the end of the file.
// A file that filled the first stock gets the large one for its later reads
// (or keeps the small one where no memory is left for it).
ssize_t read_stock(OpenFile& file) {
  if (file.stock_size < kSystemReadSize && file.stock_end == file.stock_size) {
    if (unsigned char* large = new (std::nothrow) unsigned char[kSystemReadSize]) {
      file.stock.reset(large);
      file.stock_size = kSystemReadSize;
    }
  }
  ssize_t count;
  do {
    count = ::read(file.descriptor, file.stock.get(), file.stock_size);
  } while (count < 0 && errno == EINTR);
  file.stock_start = 0;
  file.stock_end = count > 0 ? static_cast<std::size_t>(count) : 0;
  return count;
}

// Takes the next block of up to 128 bytes out of the stock, reading from the
// system as often as it takes; the end-of-data marker goes after a short one.
// A block is short only where the data ends: a system read that gives fewer
// bytes than asked is read on from. A FIFO or device with nothing more ready
// (EAGAIN) ends a block that has bytes already; it never makes the program
// wait, and before the first byte of a block it is the failure it always was.
void read_block(OpenFile& file, OsStage stage, Where where) {
  std::size_t count = 0;
  while (count < file.buffer.size()) {
    if (file.stock_start == file.stock_end) {
      ssize_t got = read_stock(file);
      if (got == 0) break;
      if (got < 0) {
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && count > 0) break;
        raise_os_error(errno, stage, where);
      }
    }
    std::size_t take = std::min(file.buffer.size() - count, file.stock_end - file.stock_start);
    std::memcpy(file.buffer.data() + count, file.stock.get() + file.stock_start, take);
    file.stock_start += take;
    count += take;
  }
  if (count < file.buffer.size()) file.buffer[count] = kEndOfData;
  file.position = 0;
}

// The byte at the read position, or kEnd; the position does not move, so once
// the data has ended every later look meets the end again without a read.
int next_byte(OpenFile& file, Where where) {
  if (file.position == kInputBlockSize) read_block(file, OsStage::transfer, where);
  unsigned char byte = file.buffer[static_cast<std::size_t>(file.position)];
  return byte == kEndOfData ? kEnd : byte;
}

void take_byte(OpenFile& file) { ++file.position; }

// The count of bytes from `from` on, up to `to`, equal to `byte`: eight at a
// time while they all match, then one at a time.
std::size_t count_run(const unsigned char* from, const unsigned char* to, unsigned char byte) {
  const std::uint64_t run = 0x0101010101010101u * byte;
  const unsigned char* at = from;
  for (std::uint64_t eight; to - at >= 8; at += 8) {
    std::memcpy(&eight, at, 8);
    if (eight != run) break;
  }
  while (at < to && *at == byte) ++at;
  return static_cast<std::size_t>(at - from);
}

// Takes every byte equal to `byte` (a blank or LF) that comes next: a
// megabyte of blanks is a tight loop, not a million calls. Whole blocks of
// them still in the stock are passed over there, without being copied into
// the block first; taking all of a block's bytes is all reading it would do.
// The end-of-data marker is neither, so it stops the run.
void take_all(OpenFile& file, int byte, Where where) {
  const auto wanted = static_cast<unsigned char>(byte);
  for (;;) {
    if (file.position == kInputBlockSize) {
      const unsigned char* stock = file.stock.get();
      const std::size_t whole_blocks = (file.stock_end - file.stock_start) / kInputBlockSize * kInputBlockSize;
      const std::size_t run = count_run(stock + file.stock_start, stock + file.stock_start + whole_blocks, wanted);
      file.stock_start += run / kInputBlockSize * kInputBlockSize;
      read_block(file, OsStage::transfer, where);
    }
    const unsigned char* block = file.buffer.data();
    const std::size_t run = count_run(block + file.position, block + kInputBlockSize, wanted);
    file.position += static_cast<int>(run);
    if (file.position < kInputBlockSize) return;
  }
}

// Takes the separators behind a field that ended at a blank, CR or LF.
void take_separators(OpenFile& file, int ended_at, Where where) {
  if (ended_at == ' ') {
    int byte = next_byte(file, where);
    while (byte == ' ' || byte == '\t') {
      take_byte(file);
      byte = next_byte(file, where);
    }
    if (byte == ',') {
      take_byte(file);
      return;
    }
    if (byte != '\r' && byte != '\n') return;
    take_byte(file);
    ended_at = byte;
  }
  if (ended_at == '\n') {
    int byte = next_byte(file, where);
    if (byte != '\r' && byte != '\n') return;
    take_byte(file);
  }
  take_all(file, '\n', where);
}

// Opens `name` for input and reads its first block. O_NONBLOCK stays set, so a
// FIFO or terminal named like a settings file never makes the program wait:
// with no data ready the read fails (kErrorNotReady); a regular file is unaffected.
void open_input_file(OpenFile& file, const std::string& name, Where where) {
  file.descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.descriptor < 0) {
    int os_error = errno;
    if (os_error == ENOENT && missing_directory(name)) os_error = ENOTDIR;
    raise_os_error(os_error, OsStage::open_input, where);
  }
  read_block(file, OsStage::open_input, where);
}

// ---- Both -----------------------------------------------------------------

// Opens a file number, in this order:
//   1. an empty name is kErrorBadFileName; the name is cut and upper-cased;
//   2. a file number already open is kErrorFileAlreadyOpen;
//   3. the record is set up; no memory for it is kErrorNoRecordMemory;
//   4. the operating system is asked, and for input the first block read;
//   5. the record joins the list.
// When step 4 fails the record is dropped, and with it whatever it had
// opened or created; the file number stays free.
void open_file(FileNumber number, std::string_view given, FileMode mode, Where where) {
  if (given.empty()) raise_error(kErrorBadFileName, where);
  std::string name = file_name(given);
  if (find_file(number) != nullptr) raise_error(kErrorFileAlreadyOpen, where);
  std::unique_ptr<OpenFile> file(new (std::nothrow) OpenFile);
  // Only a file being read has a stock: an output record that carried 64 KiB
  // it never uses touched pages for nothing at every counter write.
  if (file && mode == FileMode::input) {
    file->stock.reset(new (std::nothrow) unsigned char[kFirstReadSize]);
    file->stock_size = kFirstReadSize;
  }
  if (!file || (mode == FileMode::input && !file->stock)) raise_error(kErrorNoRecordMemory, where);
  file->number = number;
  file->mode = mode;
  if (mode == FileMode::input) {
    open_input_file(*file, name, where);
  } else if (int failure = internal::open_output(name, file->output)) {
    raise_os_error(failure, OsStage::open_output, where);
  }
  append_file(std::move(file));
}

// Runs a library operation; an allocation that fails inside it is kErrorOutOfMemory,
// raised at the statement like any other error.
template <typename Operation>
auto guarded(Where where, Operation operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    raise_error(kErrorOutOfMemory, where);
  }
}

}  // namespace

void open_for_input(FileNumber number, std::string_view name, int /*record_length*/, Where where) {
  guarded(where, [&] { open_file(number, name, FileMode::input, where); });
}

void open_for_output(FileNumber number, std::string_view name, int /*record_length*/, Where where) {
  // What the program printed is on the screen before anything is stored: a
  // counter moves on only for an entry that was shown.
  flush_screen(where);
  guarded(where, [&] { open_file(number, name, FileMode::output, where); });
}

// The field's steps: blanks before it skipped (tab, CR and LF are not); the
// field up to a separator, the end of data or 255 bytes; the separators
// behind it taken for the next read; its value, 0 for a field that is not a
// number.
Number read_number_field(FileNumber number, Where where) {
  return guarded(where, [&] {
    OpenFile& file = file_in_mode(number, FileMode::input, where);
    take_all(file, ' ', where);
    if (next_byte(file, where) == kEnd) raise_error(kErrorInputPastEnd, where);
    std::string field;
    int ended_at = kEnd;
    while (field.size() < static_cast<std::size_t>(kFieldMax)) {
      int byte = next_byte(file, where);
      if (byte == kEnd) break;
      take_byte(file);
      if (byte == ',' || byte == ' ' || byte == '\r' || byte == '\n') {
        ended_at = byte;
        break;
      }
      field += static_cast<char>(byte);
    }
    if (ended_at == ' ' || ended_at == '\r' || ended_at == '\n') take_separators(file, ended_at, where);
    return parse_number(field).value;
  });
}

void write_number(FileNumber number, Number value, Where where) {
  guarded(where, [&] {
    if (!std::isfinite(value)) raise_error(kErrorOverflow, where);
    OpenFile& file = file_in_mode(number, FileMode::output, where);
    if (int failure = internal::write_output(file.output, written_form(value))) {
      raise_os_error(failure, OsStage::transfer, where);
    }
  });
}

void write_line_end(FileNumber number, Where where) {
  guarded(where, [&] {
    OpenFile& file = file_in_mode(number, FileMode::output, where);
    if (int failure = internal::write_output(file.output, "\r\n")) raise_os_error(failure, OsStage::transfer, where);
  });
}

void close_file(FileNumber number, Where where) {
  std::unique_ptr<OpenFile> file = remove_file(number);
  if (!file) return;
  int failure = 0;
  if (file->mode == FileMode::output) {
    failure = internal::finish_output(file->output);
  } else if (::close(file->descriptor) != 0) {
    failure = errno;
  }
  file->descriptor = -1;
  // The record goes first, so the number is free when the error ends the program.
  file.reset();
  if (failure != 0) raise_os_error(failure, OsStage::transfer, where);
}

void close_all_files() {
  // Failures are ignored: this runs at the program's end, and after an error
  // report. A file still open for output is given up, not put in place.
  while (g_open_files) g_open_files = std::move(g_open_files->next);
}

}  // namespace termio
