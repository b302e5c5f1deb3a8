// The writes to the terminal, or to standard output and standard error where
// they are not one: output is never dropped, and never outlasts a break.
#pragma once

#include <string_view>

namespace termio::internal {

// Where terminal_write sends its bytes.
enum class Stream { output, errors };  // standard output (the screen), standard error (the report without a terminal)

// How a terminal_write ended.
enum class WriteEnd {
  written,      // every byte went out
  broken_off,   // a break request arrived while the terminal took no bytes
  reader_gone,  // the reading end of a pipe is closed (EPIPE): nobody is looking
  failed,       // any other failure; os_error says which
};

struct WriteResult {
  WriteEnd end = WriteEnd::written;
  int os_error = 0;  // errno of a failed write, else 0
};

// Where the writes go, from terminal_open: standard output is a terminal,
// and (of that) the controlling one. `detached`: nothing is written at all
// (the model's tests).
void open_writer(bool output_terminal, bool output_controlling, bool detached);

// Standard output was closed when the program started: every later write to
// it fails with EBADF, though descriptor 1 now stands on /dev/null.
void mark_output_closed();

// Writes all of `bytes`, whatever EINTR, short writes or a non-blocking
// descriptor do, and waits for a terminal that takes no bytes as long as it
// takes: output is never dropped. A signal that raises the break request
// ends the wait at once (broken_off), the rest unsent.
WriteResult terminal_write(std::string_view bytes, Stream stream = Stream::output);

// Async-signal-safe: `bytes` go to the terminal if it has room for them now,
// and are given up otherwise, so that nothing after this blocks on a
// terminal that stopped reading. False, with nothing written, where the
// writes have no descriptor of the terminal's own (not yet, or not at all).
bool write_to_terminal_now(const char* bytes, int length);

}  // namespace termio::internal
