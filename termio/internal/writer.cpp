// When standard output is a terminal, the bytes go through a descriptor of
// its own onto the same terminal, opened with O_NONBLOCK: a full terminal
// then answers EAGAIN, and the wait for room also watches the signal pipe, so
// a break is never lost between a look at the request and a write that
// blocks. The shared descriptor 1 keeps its flags (the shell's own would be
// changed with it).

#include "termio/internal/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "termio/internal/break_waits.hpp"
#include "termio/internal/signals.hpp"

namespace termio::internal {
namespace {

constexpr int kOutputFd = 1;
constexpr int kErrorFd = 2;

struct Writer {
  bool detached = false;            // nothing is written (the model's tests)
  bool output_terminal = false;     // standard output is a terminal
  bool output_controlling = false;  // it is the controlling terminal
  bool opened = false;              // the terminal's own descriptor was tried
  int fd = -1;                      // that descriptor, -1 when not a terminal or not to be had
  bool gave_up = false;             // a break cut a wait short: later writes do not wait
  bool output_closed = false;       // standard output was closed at start: what goes there is lost
};

Writer writer;

int writer_fd() {
  if (!writer.opened) {
    writer.opened = true;
    // The controlling terminal opens quicker by its own name than through /proc.
    const char* name = writer.output_controlling ? "/dev/tty" : "/proc/self/fd/1";
    if (writer.output_terminal) writer.fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  return writer.fd;
}

}  // namespace

void open_writer(bool output_terminal, bool output_controlling, bool detached) {
  writer = Writer{};
  writer.detached = detached;
  writer.output_terminal = output_terminal;
  writer.output_controlling = output_controlling;
}

void mark_output_closed() { writer.output_closed = true; }

WriteResult terminal_write(std::string_view bytes, Stream stream) {
  if (writer.detached) return {};
  const bool to_terminal = stream == Stream::output && writer_fd() >= 0;
  const int fd = to_terminal ? writer.fd : (stream == Stream::errors ? kErrorFd : kOutputFd);
  // After a break cut a wait short only a write that cannot block is tried.
  if (writer.gave_up && !to_terminal) return {WriteEnd::broken_off, 0};
  // A standard output closed at start stands on /dev/null, which takes
  // every byte: its writes fail as on the closed descriptor, so that an
  // entry nobody saw does not count as shown.
  if (writer.output_closed && stream == Stream::output && !to_terminal) return {WriteEnd::failed, EBADF};
  while (!bytes.empty()) {
    ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    const int os_error = count < 0 ? errno : EAGAIN;
    if (os_error == EPIPE) return {WriteEnd::reader_gone, EPIPE};
    if (os_error != EINTR && os_error != EAGAIN) {
      // A terminal that hung up fails its writes and sends SIGHUP: that is
      // the break, not an error to report.
      if (break_requested()) return {WriteEnd::broken_off, 0};
      return {WriteEnd::failed, os_error};
    }
    // EINTR: a signal cut a blocking write short; EAGAIN: the terminal is
    // full. Either way the program waits, as long as the terminal takes,
    // unless the break request asks it to end.
    if (writer.gave_up || break_requested()) {
      writer.gave_up = true;
      return {WriteEnd::broken_off, 0};
    }
    if (os_error == EAGAIN && !wait_for_room(fd)) {
      writer.gave_up = true;
      return {WriteEnd::broken_off, 0};
    }
  }
  return {};
}

bool write_to_terminal_now(const char* bytes, int length) {
  if (writer.fd < 0) return false;
  [[maybe_unused]] ssize_t ignored = write(writer.fd, bytes, static_cast<std::size_t>(length));
  return true;
}

}  // namespace termio::internal
