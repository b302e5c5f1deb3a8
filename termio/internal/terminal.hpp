// The process's terminal: which one it is, its modes while the program runs,
// Ctrl-Z and fg at a key wait, and giving it all back. The keyboard's bytes
// are read in keyboard.hpp, the writes made in writer.hpp. Only the library
// includes this.
#pragma once

#include <cstddef>
#include <string_view>

namespace termio::internal {

// Descriptors 0-2 are opened onto /dev/null where closed; signal handlers are
// installed. A program started in the background is stopped by its terminal
// until the shell brings it to the foreground; then, when standard input or
// output is its terminal, raw mode is set. With standard output not a
// terminal, a program started in the background does this only at its first
// key wait, as it needs the terminal only for keys. No key is read here.
void terminal_open();

// Gives the terminal back exactly as it was found: modes, cursor, scroll
// region, auto-wrap, rendition, descriptor flags. Idempotent and
// async-signal-safe.
void terminal_restore();

// The library's terminate handler (terminate.cpp): gives the terminal back
// and aborts. Installed by terminal_open.
[[noreturn]] void terminate_program();

// True when the screen is drawn on a terminal: standard output is one, and
// the program was not left in the background (SIGTTOU ignored, an orphaned
// job, a break while it waited for the foreground).
bool output_is_terminal();

// True when the keys come from a terminal; otherwise they are read as they
// come from a pipe or a file, and a line also ends at a line feed.
bool keyboard_is_terminal();

// True when the terminal turns a line feed into CR LF on output, so that a
// line feed alone starts the next line at column 1.
bool line_feed_returns();

// The terminal's size; 0 where it does not tell.
struct TerminalSize {
  int rows = 0;     // lines on the display
  int columns = 0;  // cells per line
};
TerminalSize terminal_size();

// Called after the program was suspended (Ctrl-Z) and continued: the display
// shows the screen again. Set by the display driver.
void set_resume_handler(void (*handler)());

// The bytes the terminal is sent back on restore (the rendition reset, the
// scroll region, auto-wrap, the cursor); set by the display driver.
void set_restore_sequence(std::string_view bytes);

// True when the terminal can be asked a question: its answer comes on the
// input of standard output's own terminal (standard input, or the controlling
// terminal /dev/tty when standard input is not a terminal), raw mode is set,
// and the program is in that terminal's foreground. Never when standard input
// and output are different terminals: the answer would be typed into the
// other one's input.
bool terminal_can_answer();

// Where the terminal's answers are read: standard output's own terminal, -1
// where the program has none.
int answer_descriptor();

// Before each key wait: a job left in the background takes its terminal now,
// and a Ctrl-Z (where a shell can continue the program) gives the terminal
// back while the program is stopped, and after fg sets its modes again and
// has the screen drawn again. True when a stop or a continue was handled.
bool prepare_key_wait();

// Whether the user's own modes turn a typed CR into LF (ICRNL).
bool enter_becomes_line_feed();

// Bytes that waited in the terminal's input when raw mode was set: typed in
// the user's own modes. Told once; 0 afterwards.
std::size_t take_keys_typed_before_raw_mode();

// Whether the keys waiting in the terminal's input queue are the program's to
// throw away: not while it is left in the background, where they are the
// shell's (and tcflush would stop the program).
bool input_queue_is_ours();

// No terminal (the model's tests, through detach_for_tests): nothing is
// written; keys come only from typeahead_push, and when those run out the
// keyboard is at its end.
void terminal_detach(bool keyboard_terminal = true);

// True in the state terminal_detach leaves.
bool terminal_detached();

}  // namespace termio::internal
