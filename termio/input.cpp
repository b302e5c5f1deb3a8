// The input statement: the prompt, the keys read one at a time and applied
// to the one typed line, and the number fields taken from it.

#include "termio/input.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include "termio/errors.hpp"
#include "termio/internal/cursor_question.hpp"
#include "termio/internal/display.hpp"
#include "termio/internal/keyboard.hpp"
#include "termio/internal/keys.hpp"
#include "termio/internal/terminal.hpp"
#include "termio/numtext.hpp"
#include "termio/screen.hpp"

namespace termio {

namespace {

using internal::Key;
using internal::KeyKind;

InputLine line;  // the one typed line of the process; every input statement reuses it

// Erase step: the last character's cell shows a blank in the current
// attribute and the cursor stands on it. The blank is written like an echoed
// character, so in column 80 it wraps, and the second move left brings the
// cursor back onto the line above.
void erase_last_character() {
  --line.length;
  put_char(kCodeCursorLeft);
  put_char(' ');
  put_char(kCodeCursorLeft);
}

// Applies one key to the line; true when the key ends it.
bool edit(const Key& key, bool line_feed_ends_line) {
  if (key.kind == KeyKind::left) {
    if (line.length > 0) erase_last_character();
    return false;
  }
  if (key.kind != KeyKind::character) return false;
  switch (key.code) {
    case internal::kCodeEnter: return true;
    case kCodeLineFeed: return line_feed_ends_line;
    case internal::kCodeBackspace:
      if (line.length > 0) erase_last_character();
      return false;
    case internal::kCodeEscape:
      while (line.length > 0) erase_last_character();
      return false;
  }
  // A full line ignores further characters until a deletion makes room. Only
  // printable ASCII (32..126) is typed: other control codes and characters
  // beyond ASCII have no place in an answer.
  if (key.code >= 32 && key.code <= 126 && line.length < kInputLineMax) {
    line.text[line.length++] = static_cast<char>(key.code);
    put_char(key.code);
  }
  return false;
}

using Clock = std::chrono::steady_clock;

// How long the rest of a sequence begun at `began` is waited for: the pause
// allowed between two of its bytes, and no more than what is left of the time
// a whole sequence may take (0 when that is up).
int sequence_wait(Clock::time_point began) {
  const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  const auto left = internal::kSequenceMaxMs - taken;
  return static_cast<int>(left <= 0 ? 0 : (left < internal::kEscapeWaitMs ? left : internal::kEscapeWaitMs));
}

// Reads and edits keys until the line ends, taking from the keyboard no byte
// after the Enter that ends the line: keys typed after it stay for whoever
// reads next. A break request is acted on before each key and whenever the
// wait is woken; a keyboard that is gone ends the program quietly, as a break
// does, instead of waiting forever.
void read_line(Where where) {
  // From a pipe or a file the lines end in LF ("echo 14 | colorset").
  const bool line_feed_ends_line = !internal::keyboard_is_terminal();
  internal::KeyDecoder decoder;
  std::vector<Key> keys;
  Clock::time_point sequence_began{};  // when the sequence the decoder is inside began
  // A late answer to the cursor question must not become keys.
  internal::settle_cursor_answer();
  for (;;) {
    act_on_break();
    // What the program drew goes out before it waits for the user; while
    // keys are already there (a paste), their echo gathers.
    if (!internal::key_known_waiting()) internal::display_flush();
    const int wait = decoder.pending() ? sequence_wait(sequence_began) : -1;
    const int byte = wait == 0 ? internal::kTimedOut : internal::read_key_byte(wait);
    if (byte == internal::kWoken) continue;
    keys.clear();
    if (byte == internal::kTimedOut) {
      decoder.timed_out(keys);
    } else if (byte >= 0) {
      const bool inside = decoder.pending();
      decoder.feed(static_cast<std::uint8_t>(byte), keys);
      if (!inside && decoder.pending()) sequence_began = Clock::now();
    } else if (byte == internal::kNoDescriptors) {
      raise_error(kErrorTooManyFiles, where);
    } else if (byte == internal::kNoMemory) {
      raise_error(kErrorOutOfMemory, where);
    } else {
      throw ProgramEnd{};
    }
    for (const Key& key : keys) {
      act_on_break();
      // A file with CR LF line ends: the LF belongs to the line end before it,
      // not to an empty line of its own.
      const bool rest_of_line_end = line.after_return && key == Key::character(kCodeLineFeed);
      line.after_return = false;
      if (rest_of_line_end) continue;
      if (edit(key, line_feed_ends_line)) {
        line.after_return = line_feed_ends_line && key == Key::character(internal::kCodeEnter);
        return;
      }
    }
  }
}

void skip_blanks() {
  while (line.remaining > 0) {
    const char c = line.text[line.field];
    if (c != ' ' && c != '\t' && c != '\n') return;
    ++line.field;
    --line.remaining;
  }
}

}  // namespace

const InputLine& input_line_state() { return line; }

void input_line(std::string_view prompt_text, bool question_mark, bool line_end, Where where) {
  // The prompt goes through the character writer alone: no fit test, so it
  // does not move to a new line when it does not fit the rest of this one.
  put_text(prompt_text);
  if (question_mark) {
    put_char('?');
    put_char(' ');
  }
  line.length = 0;
  line.field = 0;
  line.remaining = 0;
  const bool show = !screen().cursor_shown;
  if (show) show_cursor();
  internal::display_show_prompt();
  read_line(where);
  line.remaining = line.length;
  if (show) hide_cursor();
  if (line_end) print_line_end();
}

Number next_input_number() {
  skip_blanks();
  const ParsedNumber number = parse_number({line.text + line.field, line.remaining});
  line.field += number.used;
  line.remaining -= number.used;
  skip_blanks();
  if (line.remaining > 0 && line.text[line.field] == ',') {
    ++line.field;
    --line.remaining;
    skip_blanks();
  }
  return number.value;
}

Number input_number(std::string_view prompt_text, bool question_mark, bool line_end, Where where) {
  input_line(prompt_text, question_mark, line_end, where);
  return next_input_number();
}

}  // namespace termio
