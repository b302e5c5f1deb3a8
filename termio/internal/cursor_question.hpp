// The cursor question: the terminal is asked where its cursor stands (DSR,
// CSI 6 n), and its answer (CSI row ; column R) is read from the keyboard's
// side of the terminal without losing a key typed meanwhile.
#pragma once

namespace termio::internal {

// Asks the terminal where its cursor stands and waits for the answer up to
// half a second: true with `row` and `column` as answered (not yet clamped),
// false where nobody answered in time or nothing was asked. Not asked where
// the answer would land on another terminal's input, nor where it would be
// read only after keys typed ahead that could not be given back. Keys typed
// before the answer are given back to the terminal's input, in order. A break
// ends the wait at once.
bool ask_cursor_position(int& row, int& column);

// An answer that has not come yet is waited for (up to a second after the
// question, half a second once a break is acted on) and dropped, the keys
// before it given back; nothing is waited for when no answer is outstanding.
void settle_cursor_answer();

// A break is being acted on: a late answer is waited for only as long as a
// terminal takes to give one.
void cursor_question_break();

}  // namespace termio::internal
