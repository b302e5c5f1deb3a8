// Writing a settings file so that it is never torn: whatever fails, and
// wherever the program is killed, the file reads as its old number or its
// new one.
//
// The name is opened by the kernel, so its rules decide which links are
// followed (fs.protected_symlinks refuses a link another user planted in a
// sticky directory); the real file is then found from the open descriptor.
// A regular file is replaced: the new content goes to a temporary file
// beside it, private while it is written (unnamed where the file system
// allows), which is given the old file's owner, group, mode and extended
// attributes, synced, named and renamed over the old file. Where a rename
// would change what the user set on the file, the file is written in place,
// whole, at close, under its advisory lock. A device or a FIFO is written
// straight through. Every wait (for a device or FIFO to take the bytes, for
// the lock) ends at a break, with nothing more written.
//
// Every operation here reports failure the same way: it returns 0, or the
// errno of the failing call, or kShortWrite, or kBrokenOff. An allocation
// that fails is ENOMEM.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace termio::internal {

// Returned for a write that took fewer bytes than asked (a full disk, a file
// size limit); no errno says so.
inline constexpr int kShortWrite = -1;
// Returned where a break request ended a wait: the rest is not written.
inline constexpr int kBrokenOff = -2;

// How an output's bytes reach the file its name stands for.
enum class OutputWay {
  new_file,     // no file had the name: a new file gets it at close
  replacement,  // a regular file: a new file is renamed over it at close
  in_place,     // a regular file a rename would change: overwritten, whole, at close, under its lock
  stream,       // a device or a FIFO: each write goes straight to it, as it makes room
};

// One file being written.
struct Output {
  OutputWay way = OutputWay::stream;
  int file = -1;        // the file the name stands for, open for writing; -1 for a new file
  int temporary = -1;   // new_file, replacement: the file the new content is written to
  bool named = false;   // the temporary file was made with a name: no unnamed files here
  std::string path;     // new_file, replacement: the real file's path, every link followed
  std::string hidden;   // the temporary file's name while it has one that is not the real name
  struct statx old {};  // replacement, in_place: the file as it was found (owner, mode, links, inode)
  std::string content;  // regular files: every byte written so far, in order (one number)

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();  // an output not finished is abandoned: the old file stays as it was
};

// Opens the file `name` stands for and decides how it is written. The file
// that is there must be writable as it stands, since a rename would ignore a
// read-only mode: a read-only or immutable file fails with EACCES or EPERM,
// a read-only medium with EROFS. Nothing on disk changes yet.
int open_output(const std::string& name, Output& output);

// Hands `bytes` on, in one write where the way writes at once.
int write_output(Output& output, std::string_view bytes);

// Puts everything written in place under the name and makes it last. After
// a failure no temporary file is left, and the file holds its old content;
// only a file written in place whose cut to the new length was made, and
// whose last sync then failed, holds the new number.
int finish_output(Output& output);

// Gives the output up unfinished: descriptors closed, the temporary file
// removed, the old file left as it was. Idempotent.
void abandon_output(Output& output);

}  // namespace termio::internal
