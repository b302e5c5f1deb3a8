// Which file a settings file's name stands for, and where its directory is:
// the name's links followed to the real file, so that a new file goes beside
// the file itself, not beside a link to it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace termio::internal {

// The directory part of a path with its slash ("SUB/" of "SUB/X"), or "".
std::string directory_part(const std::string& path);

// The directory a path names a file in, as open() takes it ("." for a bare name).
std::string directory_of(const std::string& path);

// The name a descriptor has under /proc: opening it opens the same file, and
// reading the link tells the file's path.
std::string descriptor_path(int descriptor);

// The path's links followed by hand, up to the file at the end of them, or to
// the first name that is missing. A loop is left as it is.
std::string follow_links(std::string path);

// Whether two looks saw one and the same file: its inode on its device.
bool same_file(const struct statx& one, const struct statx& other);

// The path of the regular file `file` open on `descriptor`, which the kernel
// opened under `name` (itself no link where `name_is_file`). Empty when no
// path leads to that very file now, as when it was renamed or removed meanwhile.
std::string real_path(const std::string& name, bool name_is_file, int descriptor, const struct statx& file);

}  // namespace termio::internal
