// Following a name to the file it stands for. The kernel has opened the file
// already, so these only find the path it took: where the kernel refused a
// link, the open failed before any of this runs.

#include "termio/internal/file_paths.hpp"

#include <unistd.h>

#include <array>
#include <cstddef>

namespace termio::internal {
namespace {

// The kernel's own limit on links followed in one path (MAXSYMLINKS): a
// longer chain is a loop to the kernel as well.
constexpr int kLinkHopsMax = 40;
// The longest path the kernel takes or gives back (PATH_MAX).
constexpr std::size_t kPathMax = 4096;

// What the link `path` points to; empty where it is no link, or its target
// is longer than any path the kernel takes.
std::string link_target(const std::string& path) {
  std::array<char, kPathMax> target;
  ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) == target.size()) return {};
  return std::string(target.data(), static_cast<std::size_t>(length));
}

// Whether `path`, itself and not a link, is the regular file `file`.
bool names_file(const std::string& path, const struct statx& file) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &st) != 0) return false;
  return S_ISREG(st.stx_mode) && same_file(st, file);
}

}  // namespace

std::string directory_part(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string directory_of(const std::string& path) {
  std::string directory = directory_part(path);
  return directory.empty() ? "." : directory;
}

std::string descriptor_path(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

std::string follow_links(std::string path) {
  for (int hop = 0; hop < kLinkHopsMax; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const std::string link = link_target(path);
    if (link.empty()) break;
    path = link.front() == '/' ? link : directory_part(path) + link;
  }
  return path;
}

bool same_file(const struct statx& one, const struct statx& other) {
  return one.stx_ino == other.stx_ino && one.stx_dev_major == other.stx_dev_major &&
         one.stx_dev_minor == other.stx_dev_minor;
}

// The name itself when it is no link (known already where the kernel opened
// it without following one), else what /proc says the descriptor is, else
// the name's links followed by hand (the kernel has just followed the same
// ones).
std::string real_path(const std::string& name, bool name_is_file, int descriptor, const struct statx& file) {
  if (name_is_file || names_file(name, file)) return name;
  const std::string shown = link_target(descriptor_path(descriptor));
  if (!shown.empty() && names_file(shown, file)) return shown;
  std::string path = follow_links(name);
  return names_file(path, file) ? path : std::string();
}

}  // namespace termio::internal
