// The process's terminal: raw mode and its restore, the signals, and the
// bytes that come from the keyboard. Only the library includes this.
#pragma once

#include <string>
#include <string_view>

namespace termio::internal {

// Returned by read_key_byte and read_answer_bytes instead of a byte.
inline constexpr int kTimedOut = -1;    // no byte within the timeout
inline constexpr int kWoken = -2;       // a signal arrived; look at the break request
inline constexpr int kEndOfInput = -3;  // the keyboard is gone: end of file, hang-up, an error
inline constexpr int kNoDescriptors = -4;  // the wait failed: more descriptors than the process may have
inline constexpr int kNoMemory = -5;       // the wait failed: the system is out of memory

// Descriptors 0-2 are opened onto /dev/null where closed; signal handlers are
// installed. A program started in the background is stopped by its terminal
// until the shell brings it to the foreground; then, when standard input or
// output is its terminal, raw mode is set. With standard output not a
// terminal, a program started in the background does this only at its first
// key wait, as it needs the terminal only for keys. No key is read here.
void terminal_open();

// Gives the terminal back exactly as it was found: modes, cursor, scroll
// region, auto-wrap, rendition. Idempotent and async-signal-safe.
void terminal_restore();

// True when the screen is drawn on a terminal: standard output is one, and
// the program was not left in the background (SIGTTOU ignored, an orphaned
// job, a break while it waited for the foreground).
bool output_is_terminal();

// True when the keys come from a terminal; otherwise they are read as they
// come from a pipe or a file, and a line also ends at a line feed.
bool keyboard_is_terminal();

// True when a break signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) came since
// terminal_open installed the handlers: start_screen keeps such a request.
bool break_signal_seen();

// True when the terminal turns a line feed into CR LF on output, so that a
// line feed alone starts the next line at column 1.
bool line_feed_returns();

// The terminal's size; 0 where it does not tell.
struct TerminalSize {
  int rows = 0;     // lines on the display
  int columns = 0;  // cells per line
};
TerminalSize terminal_size();

// Where terminal_write sends its bytes.
enum class Stream { output, errors };  // standard output (the screen), standard error (the report without a terminal)

// How a terminal_write ended.
enum class WriteEnd {
  written,     // every byte went out
  broken_off,  // a break request arrived while the terminal took no bytes
  reader_gone, // the reading end of a pipe is closed (EPIPE): nobody is looking
  failed,      // any other failure; os_error says which
};

struct WriteResult {
  WriteEnd end = WriteEnd::written;
  int os_error = 0;  // errno of a failed write, else 0
};

// Writes all of `bytes`, whatever EINTR, short writes or a non-blocking
// descriptor do, and waits for a terminal that takes no bytes as long as it
// takes: output is never dropped. A signal that raises the break request
// ends the wait at once (broken_off), the rest unsent.
WriteResult terminal_write(std::string_view bytes, Stream stream = Stream::output);

// Called after the program was suspended (Ctrl-Z) and continued: the display
// shows the screen again. Set by the display driver.
void set_resume_handler(void (*handler)());

// The bytes the terminal sends back on restore (the rendition reset, the
// scroll region, auto-wrap, the cursor); set by the display driver.
void set_restore_sequence(std::string_view bytes);

// True when the terminal can be asked a question: its answer comes on the
// input of standard output's own terminal (standard input, or the controlling
// terminal /dev/tty when standard input is not a terminal) and the program is
// in that terminal's foreground. Never when standard input and output are
// different terminals: the answer would be typed into the other one's input.
bool terminal_can_answer();

// True when keys typed ahead already wait in the terminal's input, ahead of
// any answer, and the kernel would not take them back (TIOCSTI refused:
// dev.tty.legacy_tiocsti off without CAP_SYS_ADMIN, or not the controlling
// terminal). Asking then would lose them.
bool typed_keys_would_be_lost();

// Up to `most` bytes (at least 1) from the terminal the answers come on, as
// many as have come, into `bytes`: their count, within timeout_ms, else
// kTimedOut (or kEndOfInput); kWoken when a signal came and no byte is ready,
// so that the caller can end the wait at a break. The break stays pending.
int read_answer_bytes(char* bytes, int most, int timeout_ms);

// Puts bytes read while waiting for an answer, the keys typed ahead, back at
// the head of the terminal's input queue, in order, in the form the user's own
// modes give them. Where the kernel refuses, they stay queued for the
// program's own keyboard if it is that terminal, and are dropped otherwise.
void give_back_keys(std::string_view bytes);

// The next byte from the keyboard: first the keys queued by typeahead_push or
// kept from an answer wait, then one byte from the keyboard itself, never
// more, so that what follows the program's last key stays with the shell.
// Waits at most timeout_ms (-1: no limit, else kTimedOut) and returns early
// with kWoken when a signal arrives; kEndOfInput once the keyboard is gone,
// kNoDescriptors or kNoMemory when the wait itself fails. Ctrl-Z takes effect
// here, and only here.
int read_key_byte(int timeout_ms);

// Keys typed ahead that the program has not read yet, kept in order.
void typeahead_push(std::string_view bytes);

// Discards every key typed ahead, the terminal's input queue included: the
// break's part, and the only place keys are thrown away.
void discard_typeahead();

// No terminal (the model's tests, through detach_for_tests): nothing is
// written; keys come only from typeahead_push, and when those run out the
// keyboard is at its end.
void terminal_detach(bool keyboard_terminal = true);

}  // namespace termio::internal
