// The cursor question: the terminal is asked where its cursor stands (DSR,
// CSI 6 n) and, in the same write, whether it shows it (DECRQM, CSI ? 25 $ p);
// its answers (CSI row ; column R, CSI ? 25 ; Ps $ y) are read from the
// keyboard's side of the terminal without losing a key typed meanwhile.
#pragma once

#include <string>

namespace termio::internal {

// What the terminal answered.
struct CursorAnswer {
  bool positioned = false;  // the position came: row and column hold it
  int row = 0;              // as answered, not yet clamped
  int column = 0;
  bool cursor_hidden = false;  // the terminal said its cursor is hidden; one that says nothing shows it
};

// Asks where the cursor stands and, where `ask_look`, whether it shows (not
// on a terminal that would print the question), and waits for the position
// up to half a second. Nothing is asked where the answer would land
// on another terminal's input, nor where it would be read only after keys
// typed ahead that could not be given back. Keys typed before and among the
// answers are given back to the terminal's input, in order. A break ends the
// wait at once, or 50 ms after the question where that is later, so that an
// answer a terminal sends at once is still taken.
CursorAnswer ask_cursor_position(bool ask_look);

// An answer that has not come yet is waited for (up to a second after the
// question, 50 ms at a break) and dropped, the keys before it given back;
// with no answer outstanding, nothing is waited for.
void settle_cursor_answer();

// A break is being acted on: no answer is waited for any more.
void cursor_question_break();

// Tells the bytes read while the answers are awaited apart: the answers, the
// keys typed meanwhile, and what is neither. Pure; tested from a table.
//
// Anything from ESC [ (or the 8-bit CSI) to a final byte R is the position
// answer when it is digits, one ';' and digits, and is dropped otherwise; a
// final y after "? 25 ;" digits "$" is the cursor's look, and other mode
// reports are dropped. A sequence longer than any answer is dropped up to
// its final byte. Everything else (an arrow key typed meanwhile included) is
// keys, handed on whole once it is clear that it is no answer.
class AnswerScanner {
 public:
  // Takes one byte; appends to `keys` what is now known to be keys.
  void feed(char byte, std::string& keys);
  // The wait is over: a lone ESC (or ESC [) still held is keys (the Esc key
  // typed); a sequence begun and not ended is an answer cut short, dropped.
  void finish(std::string& keys);
  // The position answer came.
  bool positioned() const { return answer_.positioned; }
  const CursorAnswer& answer() const { return answer_; }

 private:
  void end_sequence(char final_byte, std::string& keys);

  std::string held_;       // from the ESC or CSI on: maybe an answer
  bool dropping_ = false;  // inside a sequence too long for an answer: dropped to its final byte
  CursorAnswer answer_;    // what the answers said so far
};

}  // namespace termio::internal
