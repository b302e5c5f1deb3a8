// The settings files: sequential files of number fields.
//
// An input file is read in blocks of 128 bytes; byte 26 after a short block
// marks the end of its data. An output file is never buffered: every
// write_number and write_line_end is one write() of exactly its bytes.
//
// Replacing a settings file never loses its old content. A regular file is
// not emptied at open_for_output: the new content goes to a temporary file
// beside it, and close_file renames that over the name. A program that stops
// before close_file (a full disk, an error, a break) leaves the old file as
// it was, so the journal keeps its place instead of stopping at error 62 on
// every later run.

#include "termio/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "termio/internal/write_errors.hpp"
#include "termio/numtext.hpp"
#include "termio/screen.hpp"

namespace termio {
namespace {

constexpr unsigned char kEndOfData = 26;
constexpr int kEnd = -1;  // what next_byte gives once the data has ended

enum class FileMode { input, output };

// One open file number. The records form a list in the order of opening.
struct OpenFile {
  FileNumber number = 0;                 // the program's own number for the file
  int descriptor = -1;                   // the OS descriptor; -1 once closed
  FileMode mode = FileMode::input;       // input or output
  std::array<unsigned char, kInputBlockSize> buffer{};  // input: the current block, 26 after a short one
  int position = 0;                      // input: index of the next byte to take, 0 to 128
  std::string temporary;                 // output by replacement: the file being written; empty otherwise
  std::string replaced;                  // output by replacement: the name the temporary file goes to
  bool cut_at_close = false;             // output in place into a regular file: cut to what was written at close
  std::unique_ptr<OpenFile> next;        // the record opened after this one

  ~OpenFile();
};

std::unique_ptr<OpenFile> g_open_files;  // head of the list: the earliest opened

// A dropped record gives up its file as it stands. A temporary file that was
// never renamed goes with it, so the file it was to replace keeps its content.
OpenFile::~OpenFile() {
  if (descriptor >= 0) ::close(descriptor);  // nothing more can be done about a failure here
  if (!temporary.empty()) ::unlink(temporary.c_str());
}

// ---- OS failures --------------------------------------------------------

// Which operation met the failure: ENOENT and EISDIR mean different things
// when a file is opened for input, opened for output, or read and written.
enum class Stage { open_input, open_output, transfer };

struct OsErrorRow {
  int os_error;     // errno
  int open_input;   // error number in open_for_input (its first read included)
  int open_output;  // error number in open_for_output
  int transfer;     // error number in a later read, write or close
};

// Anything not listed is error 51. When a file to be read is not found in a
// directory that is itself missing, ENOTDIR is looked up instead of ENOENT
// (see missing_directory).
constexpr OsErrorRow kOsErrors[] = {
    // errno        in  out  transfer
    {ENOENT,        53, 76,  76},  // no such file; for output and later only the directory can be missing
    {ENOTDIR,       76, 76,  76},  // a directory named in the path does not exist
    {EISDIR,        51, 75,  51},  // a directory is not a settings file; for output it is access denied
    {EACCES,        75, 75,  75},  // no permission
    {EPERM,         75, 75,  75},  // an immutable or append-only file
    {ETXTBSY,       75, 75,  75},  // a program being run cannot be written
    {EROFS,         70, 70,  70},  // write-protected medium
    {ENOMEDIUM,     71, 71,  71},  // drive not ready: no medium in it
    {ENXIO,         71, 71,  71},  // no device there, or a FIFO nobody reads
    {ENODEV,        71, 71,  71},  // no device there
    {EAGAIN,        71, 71,  71},  // a FIFO or device with no data ready; input never waits
    {EIO,           72, 72,  72},  // read or write fault of the medium
    {EMEDIUMTYPE,   57, 57,  57},  // the device cannot handle the medium in it
    {EMFILE,        67, 67,  67},  // too many files open in the program
    {ENFILE,        67, 67,  67},  // too many files open in the system
    {ENOMEM,         7,  7,   7},  // the operating system is out of memory
    {ENOSPC,        61, 61,  61},  // full disk
    {EDQUOT,        61, 61,  61},  // full disk for this user
    {EFBIG,         61, 61,  61},  // the file may grow no further
};

int error_number(int os_error, Stage stage) {
  for (const OsErrorRow& row : kOsErrors) {
    if (row.os_error != os_error) continue;
    switch (stage) {
      case Stage::open_input: return row.open_input;
      case Stage::open_output: return row.open_output;
      case Stage::transfer: return row.transfer;
    }
  }
  return 51;
}

[[noreturn]] void raise_os_error(int os_error, Stage stage, Where where) {
  raise_error(error_number(os_error, stage), where);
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

// The directory part of a path with its slash ("SUB/" of "SUB/X"), or "".
std::string directory_part(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file that cannot be found may stand in a directory that does not exist;
// that is error 76, not "file not found".
bool missing_directory(const std::string& path) {
  std::string directory = directory_part(path);
  if (directory.empty()) return false;
  struct stat st;
  return ::stat(directory.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

[[noreturn]] void raise_not_found(const std::string& path, Stage stage, Where where) {
  raise_os_error(missing_directory(path) ? ENOTDIR : ENOENT, stage, where);
}

// The file a name finally stands for: a symbolic link is followed, so the
// replacement goes to its target and the link stays a link. A loop is left
// for open() to report.
std::string follow_links(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::array<char, 4096> target;
    ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) == target.size()) break;
    std::string link(target.data(), static_cast<std::size_t>(length));
    path = link.front() == '/' ? link : directory_part(path) + link;
  }
  return path;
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
  if (file == nullptr || file->mode != mode) raise_error(54, where);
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

// Reads the next block of up to 128 bytes; the end-of-data marker goes after
// a short one.
void read_block(OpenFile& file, Stage stage, Where where) {
  ssize_t count;
  do {
    count = ::read(file.descriptor, file.buffer.data(), file.buffer.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) raise_os_error(errno, stage, where);
  if (count < kInputBlockSize) file.buffer[static_cast<std::size_t>(count)] = kEndOfData;
  file.position = 0;
}

// The byte at the read position, or kEnd; the position does not move, so once
// the data has ended every later look meets the end again without a read.
int next_byte(OpenFile& file, Where where) {
  if (file.position == kInputBlockSize) read_block(file, Stage::transfer, where);
  unsigned char byte = file.buffer[static_cast<std::size_t>(file.position)];
  return byte == kEndOfData ? kEnd : byte;
}

void take_byte(OpenFile& file) { ++file.position; }

// Takes every byte equal to `byte` that comes next.
void take_all(OpenFile& file, int byte, Where where) {
  while (next_byte(file, where) == byte) take_byte(file);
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

// ---- Output ---------------------------------------------------------------

// One write of exactly these bytes; fewer written is error 61. A write is
// never repeated for the rest: a full disk is not waited out.
void write_bytes(OpenFile& file, std::string_view bytes, Where where) {
  ssize_t count;
  do {
    count = ::write(file.descriptor, bytes.data(), bytes.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) raise_os_error(errno, Stage::transfer, where);
  if (static_cast<std::size_t>(count) < bytes.size()) raise_error(61, where);
}

int clear_nonblocking(int descriptor) {
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) return -1;
  return ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
}

// A name for the new content beside the file it replaces, unused so far.
std::string temporary_name(const std::string& target, unsigned attempt) {
  static unsigned serial = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                       static_cast<std::uint64_t>(now.tv_nsec) ^ (std::uint64_t{++serial} << 40) ^ attempt;
  std::string suffix = ".";
  for (int i = 0; i < 6; ++i) {
    suffix += "0123456789ABCDEFGHIJKLMNOPQRSTUV"[seed & 31];
    seed >>= 5;
  }
  std::string directory = directory_part(target);
  std::string base = target.substr(directory.size());
  // The temporary name must fit where the name itself fits.
  return directory + "." + base.substr(0, kFileNameMax - 1 - suffix.size()) + suffix;
}

// Creates the temporary file with the mode a new file of that name would get
// (0666 less the umask) and notes it in the record, which removes it again if
// it is dropped; -1 with errno on failure.
int create_temporary(OpenFile& file, const std::string& target) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name(target, attempt);
    int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      file.temporary = name;
      file.replaced = target;
      return descriptor;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void remove_temporary(OpenFile& file, int descriptor) {
  ::close(descriptor);
  ::unlink(file.temporary.c_str());
  file.temporary.clear();
  file.replaced.clear();
}

// Gives the temporary file the owner and permission bits of the file it
// replaces: a rename would otherwise hand the name a new owner and mode.
// Owner first, since a change of owner clears the set-id bits.
int copy_owner_and_mode(int descriptor, const struct stat& old) {
  struct stat now;
  if (::fstat(descriptor, &now) != 0) return -1;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      ::fchown(descriptor, old.st_uid, old.st_gid) != 0) {
    return -1;
  }
  return ::fchmod(descriptor, old.st_mode & 07777);
}

// Writes the existing file in place. It is not emptied now but cut to the
// new content's length when it is closed: a write that fails before then
// (a full disk) leaves the old number where it was.
void write_in_place(OpenFile& file) { file.cut_at_close = true; }

// Sets up the replacement of the regular file open on file.descriptor.
// Where the replacement cannot keep what writing in place would keep, the
// file is written in place: a file with other names (a rename would split
// them), a directory that takes no new file while the file itself may be
// written, an owner only a privileged program could give.
void replace_existing(OpenFile& file, const std::string& target, const struct stat& old, Where where) {
  if (old.st_nlink > 1) {
    write_in_place(file);
    return;
  }
  int descriptor = create_temporary(file, target);
  if (descriptor < 0) {
    if (errno != EACCES && errno != EPERM) raise_os_error(errno, Stage::open_output, where);
    write_in_place(file);
    return;
  }
  if (copy_owner_and_mode(descriptor, old) != 0) {
    int os_error = errno;
    remove_temporary(file, descriptor);
    if (os_error != EPERM) raise_os_error(os_error, Stage::open_output, where);
    write_in_place(file);
    return;
  }
  ::close(file.descriptor);  // it was opened only to see that the file may be written
  file.descriptor = descriptor;
}

// Opens `name` for output. The file that is there must be writable as it
// stands, since a rename would ignore its read-only mode: a read-only or
// immutable file still fails with 75 and a write-protected medium with 70.
// It is opened without O_TRUNC, so a failure leaves it untouched.
void open_output_file(OpenFile& file, const std::string& name, Where where) {
  std::string target = follow_links(name);
  file.descriptor = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.descriptor < 0) {
    // No file there: a new one is made. A missing directory shows as ENOENT
    // when the temporary file is created in it, error 76 for output.
    if (errno != ENOENT) raise_os_error(errno, Stage::open_output, where);
    file.descriptor = create_temporary(file, target);
    if (file.descriptor < 0) raise_os_error(errno, Stage::open_output, where);
    return;
  }
  struct stat old;
  if (::fstat(file.descriptor, &old) != 0) raise_os_error(errno, Stage::open_output, where);
  if (S_ISREG(old.st_mode)) {
    replace_existing(file, target, old, where);
    return;
  }
  // A device or a FIFO has no content to keep: it is written in place. The
  // open did not wait for a FIFO reader (none there is error 71); the writes may.
  if (clear_nonblocking(file.descriptor) != 0) raise_os_error(errno, Stage::open_output, where);
}

// Opens `name` for input and reads its first block. O_NONBLOCK stays set, so a
// FIFO or terminal named like a settings file never makes the program wait:
// with no data ready the read fails (error 71); a regular file is unaffected.
void open_input_file(OpenFile& file, const std::string& name, Where where) {
  file.descriptor = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.descriptor < 0) {
    if (errno == ENOENT) raise_not_found(name, Stage::open_input, where);
    raise_os_error(errno, Stage::open_input, where);
  }
  read_block(file, Stage::open_input, where);
}

void open_file(FileNumber number, std::string_view given, FileMode mode, Where where) {
  try {
    // Step 1: the name.
    if (given.empty()) raise_error(64, where);
    std::string name = file_name(given);
    // Step 2: one record per file number.
    if (find_file(number) != nullptr) raise_error(55, where);
    // Step 3: the record; when a later step fails it is dropped, and with it
    // whatever it had opened or created.
    std::unique_ptr<OpenFile> file(new (std::nothrow) OpenFile);
    if (!file) raise_error(14, where);
    file->number = number;
    file->mode = mode;
    // Steps 4 and 5: the operating system, and for input the first block.
    if (mode == FileMode::input) {
      open_input_file(*file, name, where);
    } else {
      open_output_file(*file, name, where);
    }
    // Step 6.
    append_file(std::move(file));
  } catch (const std::bad_alloc&) {
    raise_error(14, where);
  }
}

// Makes the new content of a replaced file durable and puts it under its
// name; the directory is synced so that the rename survives a crash too.
int finish_replacement(OpenFile& file) {
  if (::fsync(file.descriptor) != 0) return errno;
  int closed = ::close(file.descriptor);
  file.descriptor = -1;
  if (closed != 0) return errno;
  if (::rename(file.temporary.c_str(), file.replaced.c_str()) != 0) return errno;
  file.temporary.clear();
  std::string directory = directory_part(file.replaced);
  int descriptor = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  int synced = ::fsync(descriptor);
  int os_error = errno;
  ::close(descriptor);
  // Some file systems cannot sync a directory; the rename is done all the same.
  return synced != 0 && os_error != EINVAL ? os_error : 0;
}

}  // namespace

void open_for_input(FileNumber number, std::string_view name, int /*record_length*/, Where where) {
  open_file(number, name, FileMode::input, where);
}

void open_for_output(FileNumber number, std::string_view name, int /*record_length*/, Where where) {
  // What the program printed is on the screen before anything is stored: a
  // counter moves on only for an entry that was shown.
  flush_screen(where);
  open_file(number, name, FileMode::output, where);
}

int internal::error_number_for_write(int os_error) { return error_number(os_error, Stage::transfer); }

Number read_number_field(FileNumber number, Where where) {
  OpenFile& file = file_in_mode(number, FileMode::input, where);
  // Step 2: blanks before the field; tab, CR and LF are not skipped.
  take_all(file, ' ', where);
  if (next_byte(file, where) == kEnd) raise_error(62, where);
  // Step 3: the field, up to a separator, the end of data or 255 bytes.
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
  // Step 4: what follows the separator, for the next read.
  if (ended_at == ' ' || ended_at == '\r' || ended_at == '\n') take_separators(file, ended_at, where);
  // Step 5: the value; a field that is not a number reads as 0.
  return parse_number(field).value;
}

void write_number(FileNumber number, Number value, Where where) {
  if (!std::isfinite(value)) raise_error(6, where);
  OpenFile& file = file_in_mode(number, FileMode::output, where);
  write_bytes(file, written_form(value), where);
}

void write_line_end(FileNumber number, Where where) {
  write_bytes(file_in_mode(number, FileMode::output, where), "\r\n", where);
}

void close_file(FileNumber number, Where where) {
  std::unique_ptr<OpenFile> file = remove_file(number);
  if (!file) return;
  int os_error = 0;
  if (!file->temporary.empty()) {
    os_error = finish_replacement(*file);
  } else {
    if (file->cut_at_close) {
      off_t length = ::lseek(file->descriptor, 0, SEEK_CUR);
      if (length < 0 || ::ftruncate(file->descriptor, length) != 0) os_error = errno;
    }
    if (::close(file->descriptor) != 0 && os_error == 0) os_error = errno;
    file->descriptor = -1;
  }
  // The record goes first, so the number is free when the error ends the program.
  file.reset();
  if (os_error != 0) raise_os_error(os_error, Stage::transfer, where);
}

void close_all_files() {
  // Failures are ignored: this runs at the program's end, and after an error
  // report. A file still open for output is given up, not put in place.
  while (g_open_files) g_open_files = std::move(g_open_files->next);
}

}  // namespace termio
