// The ways a settings file is written; what each is for is in replace.hpp.

#include "termio/internal/replace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "termio/internal/break_waits.hpp"
#include "termio/internal/file_paths.hpp"
#include "termio/internal/signals.hpp"

namespace termio::internal {
namespace {

// The longest name a directory entry takes (NAME_MAX).
constexpr std::size_t kNameMax = 255;
// Tries at a free temporary name before giving up: each is random, so a
// clash twice running already means something else is wrong.
constexpr unsigned kNameAttempts = 100;
// The permission bits of a mode, set-id and sticky bits included.
constexpr mode_t kPermissionBits = 07777;
// A first guess at the size of an attribute list or value; a larger one is
// asked for when the system says it does not fit.
constexpr std::size_t kAttributeGuess = 256;
// The random part of a temporary name: six characters of five bits each.
constexpr int kSuffixLength = 6;
constexpr char kSuffixCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
// The pauses between tries at a file's lock, in milliseconds: short at
// first, as another run holds it for one write and its syncs, then longer
// for a holder that keeps it.
constexpr int kLockPauseFirst = 1;
constexpr int kLockPauseLongest = 64;

// What the replacement keeps from one file to the next within a run.
struct ReplaceState {
  unsigned serial = 0;           // temporary names drawn so far: each draw gets another seed
  int descriptors_visible = -1;  // /proc shows this process's descriptors: 1 yes, 0 no, -1 not looked at yet
};

ReplaceState state;

// The errno of the call that just failed; never 0, so it always reads as a failure.
int last_error() { return errno != 0 ? errno : EIO; }

// ---- Names ------------------------------------------------------------------

// Whether /proc shows this process's descriptors: an unnamed file can only
// be named through them.
bool descriptors_visible() {
  if (state.descriptors_visible < 0) state.descriptors_visible = ::access("/proc/self/fd", X_OK) == 0 ? 1 : 0;
  return state.descriptors_visible == 1;
}

// A name for the temporary file beside `path`, hidden and unused so far.
std::string temporary_name(const std::string& path, unsigned attempt) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // 0x9E3779B97F4A7C15 is 2^64 divided by the golden ratio: multiplying by
  // it spreads neighbouring process ids over all 64 bits, so two programs
  // started together draw different names. The serial goes above the bits a
  // nanosecond count fills (below 2^30), the attempt into the lowest ones.
  std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                       static_cast<std::uint64_t>(now.tv_nsec) ^ (std::uint64_t{++state.serial} << 40) ^ attempt;
  std::string suffix = ".";
  for (int i = 0; i < kSuffixLength; ++i) {
    suffix += kSuffixCharacters[seed & 31];
    seed >>= 5;
  }
  std::string directory = directory_part(path);
  std::string base = path.substr(directory.size());
  // The temporary name must fit where the name itself fits.
  return directory + "." + base.substr(0, kNameMax - 1 - suffix.size()) + suffix;
}

// The mode bits the umask takes from a new file.
mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// ---- Descriptors --------------------------------------------------------------

// One write of exactly these bytes. A short count is not followed by another
// write for the rest: a full disk is not waited out.
int write_once(int descriptor, std::string_view bytes) {
  ssize_t count;
  do {
    count = ::write(descriptor, bytes.data(), bytes.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) return last_error();
  return static_cast<std::size_t>(count) < bytes.size() ? kShortWrite : 0;
}

// Every byte into a device or a FIFO, as it makes room. It was opened
// without waiting (a FIFO nobody reads is ENXIO at once) and stays so: a
// write that would wait answers EAGAIN, and the wait for room ends at a
// break. A short count here only means it is full for now; a device that
// takes no more says so at the next write (ENOSPC).
int write_stream(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (count == 0) return kShortWrite;
    const int failure = last_error();
    if (failure != EINTR && failure != EAGAIN) return failure;
    // EINTR: a device that waits all the same, cut short by a signal.
    if (failure == EINTR ? break_requested() : !wait_for_room(descriptor)) return kBrokenOff;
  }
  return 0;
}

void close_quietly(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);  // nothing is in doubt where this is used
  descriptor = -1;
}

// The first `count` bytes of the regular file open for writing on
// `descriptor`, read through a descriptor of its own; false when the file
// may not be read. Only these are kept, whatever the file's size: they are
// all a write of `count` bytes at its start can take away.
bool read_start(int descriptor, std::size_t count, std::string& start) {
  int reader = ::open(descriptor_path(descriptor).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (reader < 0) return false;
  start.resize(count);
  std::size_t got = 0;
  bool readable = true;
  while (got < count && readable) {
    ssize_t read = ::pread(reader, start.data() + got, count - got, static_cast<off_t>(got));
    if (read == 0) break;  // shorter than its size said: what there is
    if (read > 0) got += static_cast<std::size_t>(read);
    readable = read > 0 || errno == EINTR;
  }
  ::close(reader);
  start.resize(got);
  return readable;
}

// ---- The temporary file -------------------------------------------------------

// The failure of an unnamed create. ext4 refuses a new file in a directory
// that has been removed with EPERM where a named create meets ENOENT: the
// directory is gone, and that is what is reported.
int unnamed_failure(const std::string& directory) {
  int failure = last_error();
  struct stat st;
  if (failure == EPERM && (::stat(directory.c_str(), &st) != 0 || st.st_nlink == 0)) return ENOENT;
  return failure;
}

// Tries hidden names beside the real file until `take` (a create or a link)
// finds one free: the name taken becomes output.hidden.
template <typename Take>
int take_hidden_name(Output& output, Take take) {
  for (unsigned attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = temporary_name(output.path, attempt);
    int failure = take(name);
    if (failure == 0) {
      output.hidden = std::move(name);
      return 0;
    }
    if (failure != EEXIST) return failure;
  }
  return EEXIST;
}

// Creates the file the new content goes to, in `directory`. Unnamed where
// the file system allows: no one else can open it, and a program killed
// before it is named leaves nothing behind. Elsewhere it gets a hidden name,
// readable and writable by its owner only. `unnamed_mode` is the mode of the
// unnamed file before the umask.
int create_temporary(Output& output, const std::string& directory, mode_t unnamed_mode) {
  if (descriptors_visible()) {
    output.temporary = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, unnamed_mode);
    if (output.temporary >= 0) return 0;
    // EISDIR: a kernel without unnamed files; EOPNOTSUPP: a file system without them.
    if (errno != EISDIR && errno != EOPNOTSUPP) return unnamed_failure(directory);
  }
  return take_hidden_name(output, [&](const std::string& name) {
    output.temporary = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (output.temporary < 0) return last_error();
    output.named = true;
    return 0;
  });
}

// Links the unnamed temporary file at `name`.
int link_at(const Output& output, const std::string& name) {
  if (::linkat(AT_FDCWD, descriptor_path(output.temporary).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return last_error();
  }
  return 0;
}

// Gives the unnamed temporary file a hidden name beside the real one.
int link_hidden(Output& output) {
  return take_hidden_name(output, [&](const std::string& name) { return link_at(output, name); });
}

// The names of a file's extended attributes.
int attribute_names(int descriptor, std::vector<std::string>& names) {
  std::string list(kAttributeGuess, '\0');
  ssize_t length;
  while ((length = ::flistxattr(descriptor, list.data(), list.size())) < 0) {
    if (errno == ENOTSUP) return 0;  // a file system without them: nothing to keep
    if (errno != ERANGE) return last_error();
    length = ::flistxattr(descriptor, nullptr, 0);
    if (length < 0) return last_error();
    list.resize(static_cast<std::size_t>(length) + 1);
  }
  // The list is the names one after another, each ended by a NUL.
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    names.emplace_back(list.data() + at);
    at += names.back().size() + 1;
  }
  return 0;
}

// Gives `to` the extended attributes of `from` (its ACL among them), and
// takes away any it has that `from` has not, such as an ACL inherited from
// the directory.
int copy_attributes(int from, int to) {
  std::vector<std::string> names, own;
  if (int failure = attribute_names(from, names)) return failure;
  if (int failure = attribute_names(to, own)) return failure;
  for (const std::string& name : own) {
    if (std::find(names.begin(), names.end(), name) == names.end() && ::fremovexattr(to, name.c_str()) != 0) {
      return last_error();
    }
  }
  std::string value(kAttributeGuess, '\0');
  for (const std::string& name : names) {
    ssize_t length;
    while ((length = ::fgetxattr(from, name.c_str(), value.data(), value.size())) < 0) {
      if (errno != ERANGE) return last_error();
      length = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (length < 0) return last_error();
      value.resize(static_cast<std::size_t>(length) + 1);
    }
    if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(length), 0) != 0) return last_error();
  }
  return 0;
}

// Gives the temporary file what the user set on the file it replaces: the
// owner and group first (a change of owner clears the set-id bits), then
// the mode, then the extended attributes (setting an ACL after the mode
// leaves both as they were on the old file).
int dress_temporary(const Output& output) {
  if (::fchown(output.temporary, output.old.stx_uid, output.old.stx_gid) != 0) return last_error();
  if (::fchmod(output.temporary, output.old.stx_mode & kPermissionBits) != 0) return last_error();
  return copy_attributes(output.file, output.temporary);
}

// Failures of dressing a temporary file that only mean it cannot be given
// what the user set on the file, or what the file system cannot keep.
constexpr int kCannotKeep[] = {
    EPERM,    // an owner only a privileged program could give
    EACCES,   // an attribute this program may not set
    ENOTSUP,  // a file system without extended attributes, or without that one
    ENOSYS,   // a file system without owners or modes at all: FAT through FUSE
    EINVAL,   // an owner or group this file system cannot hold (an id it has no mapping for)
};

bool cannot_keep(int failure) {
  return std::find(std::begin(kCannotKeep), std::end(kCannotKeep), failure) != std::end(kCannotKeep);
}

// Closes the temporary file and takes its name away, if it has one.
void abandon_temporary(Output& output) {
  close_quietly(output.temporary);
  if (!output.hidden.empty()) ::unlink(output.hidden.c_str());
  output.hidden.clear();
}

// ---- In place -------------------------------------------------------------------

// Takes the file's advisory lock, waiting while another run holds it: two
// runs writing one file in place write one after the other, never into each
// other. flock, not a lock of fcntl: it stays with this descriptor when
// another one of the same file is closed (read_start's), and NFS makes it a
// lock of the whole file. No reader takes it, and a file system that gives
// no lock (ENOLCK, EINVAL, EOPNOTSUPP) lets the write go ahead without one.
// The wait ends at a break; the lock goes with the descriptor at its close.
int lock_for_writing(int descriptor) {
  for (int pause = kLockPauseFirst;; pause = std::min(2 * pause, kLockPauseLongest)) {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return 0;
    // A lock cannot be waited for by poll: tries, with the break watched between them.
    if (!pause_unless_break(pause)) return kBrokenOff;
  }
}

// Puts back the bytes a failed write in place overwrote, and the old length
// where the write made the file longer; the tail behind them was never
// touched. Nothing more can be done about a failure here: the first error
// is reported.
void put_back(int descriptor, const std::string& start, std::size_t old_size, std::size_t length) {
  [[maybe_unused]] ssize_t written = ::pwrite(descriptor, start.data(), start.size(), 0);
  [[maybe_unused]] int cut_back = length > old_size ? ::ftruncate(descriptor, static_cast<off_t>(old_size)) : 0;
  ::fsync(descriptor);
}

// Overwrites the locked file where it stands: the whole new content in one
// write at its start, synced, and only then the cut to its length, synced
// again. A file system may put a cut on the medium before data written
// earlier (XFS, ext4 with data=writeback), so the data goes first: at a
// power loss, or a kill, the file holds the old content, the new number and
// its line end ahead of the old tail (which reads as the new number: only
// the first field is read), or the new content. A failed write or data
// sync puts back the bytes it overwrote; so does a failed cut, which leaves
// the old tail where it was. After the cut the tail is gone: a failed last
// sync leaves the new number. A file that may be written but not read
// cannot have its bytes back.
int overwrite(const Output& output) {
  struct stat now;
  if (::fstat(output.file, &now) != 0) return last_error();
  const std::size_t old_size = static_cast<std::size_t>(now.st_size);
  const std::size_t length = output.content.size();
  const bool cut = old_size > length;
  std::string start;
  const bool have_start = read_start(output.file, std::min(old_size, length), start);
  // The descriptor stands at offset 0: it was opened for this, and nothing
  // has read or written through it.
  int failure = write_once(output.file, output.content);
  // Without a cut to follow, one sync makes everything last.
  if (failure == 0 && (cut ? ::fdatasync(output.file) : ::fsync(output.file)) != 0) failure = last_error();
  if (failure == 0 && cut && ::ftruncate(output.file, static_cast<off_t>(length)) != 0) failure = last_error();
  if (failure != 0) {
    if (have_start) put_back(output.file, start, old_size, length);
    return failure;
  }
  return cut && ::fsync(output.file) != 0 ? last_error() : 0;
}

int write_in_place(Output& output) {
  int failure = lock_for_writing(output.file);
  if (failure == 0) failure = overwrite(output);
  close_quietly(output.file);  // synced: a failing close leaves nothing in doubt
  return failure;
}

// Gives up the temporary file and writes the file in place instead.
int switch_to_in_place(Output& output) {
  abandon_temporary(output);
  output.way = OutputWay::in_place;
  return write_in_place(output);
}

// ---- Replacement ----------------------------------------------------------------

// The rename is done, so the new number is under its name. From here only a
// failure that puts it in doubt is an error: the directory's sync reporting
// that the directory could not be written (EIO, ENOSPC, EDQUOT), after which
// a crash may bring the old number back. A directory that may not be opened
// for reading (mode 0311), or a file system that cannot sync a directory,
// leaves the rename as lasting as the system makes any: no error.
int sync_directory(const std::string& path) {
  int directory = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 0;
  int failure = ::fsync(directory) != 0 ? last_error() : 0;
  ::close(directory);
  return failure == EIO || failure == ENOSPC || failure == EDQUOT ? failure : 0;
}

// The old file, closed before the rename, opened again to be written in
// place: only the very file found at the start, under its real path.
int reopen_old_file(Output& output) {
  output.file = ::open(output.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (output.file < 0) return last_error();
  struct statx now;
  if (::statx(output.file, "", AT_EMPTY_PATH, STATX_INO, &now) != 0) return last_error();
  return same_file(now, output.old) ? 0 : EBUSY;
}

// Finishes a new file or a replacement, in this order:
//   1. the temporary file is synced, so the name never stands for content
//      not yet on disk;
//   2. an unnamed file is linked, as late as possible: a new file straight
//      at its name, a replacement at a hidden name beside it;
//   3. the hidden name is renamed over the real one;
//   4. the directory is synced.
// A program killed between 2 and 3 leaves the one hidden file; before 2 it
// leaves nothing. The old file is closed before 2: a file still open when
// its last name goes waits on the file system's list of orphans until it is
// closed, two more updates to make lasting at the directory's sync. A
// bind-mounted file the kernel did not tell of refuses the rename (EBUSY):
// it is opened again and written in place.
int finish_temporary(Output& output) {
  if (::fsync(output.temporary) != 0) return last_error();
  close_quietly(output.file);
  if (!output.named) {
    int failure = output.way == OutputWay::new_file ? link_at(output, output.path) : EEXIST;
    // The name was taken meanwhile: replaced like any file.
    if (failure == EEXIST) failure = link_hidden(output);
    if (failure != 0) return failure;
  }
  if (!output.hidden.empty()) {
    if (::rename(output.hidden.c_str(), output.path.c_str()) != 0) {
      int failure = last_error();
      if (failure == EBUSY && output.way == OutputWay::replacement) {
        if (int reopened = reopen_old_file(output)) return reopened;
        return switch_to_in_place(output);
      }
      return failure;
    }
    output.hidden.clear();
  }
  // Synced before it got its name: a failing close leaves nothing in doubt.
  close_quietly(output.temporary);
  return sync_directory(output.path);
}

// Whether a rename can put a new file under the name and keep what the user
// set on the file: not for a file with other names (they would be split off)
// or a file mounted over its name (the rename fails).
bool replaceable(const struct statx& file) {
  bool mounted =
      (file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return file.stx_nlink == 1 && !mounted;
}

// No file had the name. The kernel followed every link in it and found no
// file at the end (a link it would not follow is EACCES, not ENOENT), so the
// same links are followed here to find where the new file goes.
int open_new_file(const std::string& name, Output& output) {
  output.way = OutputWay::new_file;
  output.path = follow_links(name);
  // Unnamed, it is created as any new file is (0666 less the umask, or the
  // directory's default ACL); a named one is made private, then given that mode.
  if (int failure = create_temporary(output, directory_of(output.path), 0666)) return failure;
  if (output.named && ::fchmod(output.temporary, 0666 & ~current_umask()) != 0) {
    // A file system that keeps no mode gives the file its own.
    if (int failure = last_error(); !cannot_keep(failure)) return failure;
  }
  return 0;
}

// A file was there and opened for writing: a device or FIFO is a stream; a
// regular file is replaced where a rename keeps what the user set on it and
// its directory takes a new file, and written in place otherwise.
int open_existing(const std::string& name, bool name_is_file, Output& output) {
  if (::statx(output.file, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &output.old) != 0) return last_error();
  if (!S_ISREG(output.old.stx_mode)) {
    output.way = OutputWay::stream;
    return 0;
  }
  output.way = OutputWay::in_place;
  if (!replaceable(output.old)) return 0;
  output.path = real_path(name, name_is_file, output.file, output.old);
  if (output.path.empty()) return 0;
  int failure = create_temporary(output, directory_of(output.path), 0600);
  // A directory that takes no new file, while the file itself may be written.
  if (failure == EACCES || failure == EPERM) return 0;
  if (failure != 0) return failure;
  // Dressed at once, before a byte is written: unnamed, or private to its
  // creator until then, it can only be opened by those who may open the old file.
  failure = dress_temporary(output);
  if (cannot_keep(failure)) {
    abandon_temporary(output);
    return 0;
  }
  if (failure != 0) return failure;
  output.way = OutputWay::replacement;
  return 0;
}

}  // namespace

Output::~Output() { abandon_output(*this); }

int open_output(const std::string& name, Output& output) {
  try {
    // Opened without O_TRUNC, so a failure leaves the file untouched, and
    // without waiting for a FIFO's reader. First as the name itself, not a
    // link (ELOOP where it is one): then the name is the file's own path.
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    output.file = ::open(name.c_str(), kFlags | O_NOFOLLOW);
    if (output.file >= 0) return open_existing(name, true, output);
    if (errno == ELOOP) {
      output.file = ::open(name.c_str(), kFlags);
      if (output.file >= 0) return open_existing(name, false, output);
    }
    if (errno != ENOENT) return last_error();
    return open_new_file(name, output);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int write_output(Output& output, std::string_view bytes) {
  try {
    if (output.way != OutputWay::stream) output.content.append(bytes);
    switch (output.way) {
      case OutputWay::stream: return write_stream(output.file, bytes);
      case OutputWay::new_file:
      case OutputWay::replacement: return write_once(output.temporary, bytes);
      case OutputWay::in_place: return 0;  // all of it at close
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

int finish_output(Output& output) {
  try {
    switch (output.way) {
      case OutputWay::stream: {
        int descriptor = output.file;
        output.file = -1;
        return ::close(descriptor) != 0 ? last_error() : 0;
      }
      case OutputWay::in_place: return write_in_place(output);
      case OutputWay::new_file:
      case OutputWay::replacement: return finish_temporary(output);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

void abandon_output(Output& output) {
  abandon_temporary(output);
  close_quietly(output.file);
}

}  // namespace termio::internal
