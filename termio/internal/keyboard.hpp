// The keyboard's bytes: keys read one at a time for the line input, the
// terminal's answers read for the cursor question, and keys typed ahead kept
// in order or given back to the terminal's input.
#pragma once

#include <string_view>

namespace termio::internal {

// Returned by read_key_byte and read_answer_bytes instead of a byte.
inline constexpr int kTimedOut = -1;       // no byte within the timeout
inline constexpr int kWoken = -2;          // a signal arrived; look at the break request
inline constexpr int kEndOfInput = -3;     // the keyboard is gone: end of file, hang-up, an error
inline constexpr int kNoDescriptors = -4;  // the wait failed: more descriptors than the process may have
inline constexpr int kNoMemory = -5;       // the wait failed: the system is out of memory

// The next byte from the keyboard: first the keys queued by typeahead_push or
// kept from an answer wait, then one byte from the keyboard itself, never
// more, so that what follows the program's last key stays with the shell.
// Waits at most timeout_ms (-1: no limit, else kTimedOut) and returns early
// with kWoken when a signal arrives; kEndOfInput once the keyboard is gone,
// kNoDescriptors or kNoMemory when the wait itself fails. Ctrl-Z takes effect
// here, and only here.
int read_key_byte(int timeout_ms);

// Up to `most` bytes (at least 1) from the terminal the answers come on, as
// many as have come, into `bytes`: their count, within timeout_ms (0: only
// what has come already), else kTimedOut (or kEndOfInput); kWoken when a
// signal came and no byte is ready, so that the caller can end the wait at a
// break. The break stays pending.
int read_answer_bytes(char* bytes, int most, int timeout_ms);

// True when keys typed ahead already wait in the terminal's input, ahead of
// any answer, and the kernel would not take them back (TIOCSTI refused:
// dev.tty.legacy_tiocsti off without CAP_SYS_ADMIN, or not the controlling
// terminal). Asking then would lose them.
bool typed_keys_would_be_lost();

// Puts bytes read while waiting for an answer, the keys typed ahead, back at
// the head of the terminal's input queue, in order, in the form the user's own
// modes give them. Where the kernel refuses, they stay queued for the
// program's own keyboard if it is that terminal, and are dropped otherwise.
void give_back_keys(std::string_view bytes);

// Keys typed ahead that the program has not read yet, kept in order.
void typeahead_push(std::string_view bytes);

// True when the next read_key_byte has a byte without waiting: a key kept,
// or one the keyboard was seen to hold.
bool key_known_waiting();

// Discards every key typed ahead, the terminal's input queue included: the
// break's part, and the only place keys are thrown away.
void discard_typeahead();

// Forgets every key kept and that the keyboard was gone (the model's tests,
// between two runs).
void keyboard_reset();

// At the program's end: the terminal's modes are given back, and keys typed
// while it was raw are put back into its input after them, so that the line
// discipline sees them as typed (give_back_modes_and_keys).
void keyboard_close();

}  // namespace termio::internal
