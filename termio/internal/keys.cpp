#include "termio/internal/keys.hpp"

namespace termio::internal {

namespace {

bool is_final_byte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_parameter_byte(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate_byte(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_continuation_byte(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

constexpr std::uint8_t kBell = 7;  // ends an OSC string in the short form terminals also send

// Continuation bytes that follow a UTF-8 lead byte; 0 for a byte that cannot
// lead (a stray continuation byte, the overlong leads C0 and C1, F5 and up).
int continuation_count(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

// The numeric keypad in application mode (DECKPAM, left on by another
// program) sends ESC O and one final byte for each key: the key it stands for.
struct KeypadKey {
  std::uint8_t final_byte;  // after ESC O
  std::uint8_t code;        // the character of the key
};
constexpr KeypadKey kKeypad[] = {
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'},
    {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
    {'n', '.'},
    {'M', kCodeEnter},
    {'k', '+'},
    {'m', '-'},
    {'j', '*'},
    {'o', '/'},
    {'l', ','},  // the separator key of VT220-style keypads
    {'X', '='},
};

// The key of ESC O `final_byte`: a keypad key, the Left arrow, or another key.
Key single_shift_key(std::uint8_t final_byte, bool has_parameters) {
  if (final_byte == 'D') return Key::left();
  if (!has_parameters) {
    for (const KeypadKey& key : kKeypad) {
      if (key.final_byte == final_byte) return Key::character(key.code);
    }
  }
  return Key::other();
}

}  // namespace

void KeyDecoder::feed(std::uint8_t byte, std::vector<Key>& keys) {
  switch (state) {
    case State::ground:
      start(byte, keys);
      return;
    case State::escape:
      after_escape(byte, keys);
      return;
    case State::control:
      // The Linux console sends F1..F5 as ESC [ [ A..E.
      if (byte == '[' && length == 0) {
        state = State::console_f_key;
        return;
      }
      sequence_byte(byte, true, keys);
      return;
    case State::single_shift:
      // Old terminals put a modifier between ESC O and the final byte (ESC O 5 D).
      sequence_byte(byte, false, keys);
      return;
    case State::console_f_key:
      sequence_byte(byte, false, keys);
      return;
    case State::string:
    case State::string_escape:
      string_byte(byte, keys);
      return;
    case State::utf8:
      if (!is_continuation_byte(byte)) {
        // A character cut short is dropped whole; the byte is a key of its own,
        // so an ASCII key after it is never lost.
        keys.push_back(Key::other());
        state = State::ground;
        start(byte, keys);
      } else if (--continuation == 0) {
        finish(Key::other(), keys);
      }
      return;
  }
}

void KeyDecoder::timed_out(std::vector<Key>& keys) {
  switch (state) {
    case State::ground:
      return;
    case State::escape:
      keys.push_back(Key::character(kCodeEscape));
      break;
    case State::control:
    case State::single_shift:
    case State::console_f_key:
    case State::string:
    case State::string_escape:
    case State::utf8:
      keys.push_back(Key::other());
      break;
  }
  state = State::ground;
}

void KeyDecoder::start(std::uint8_t byte, std::vector<Key>& keys) {
  if (byte == kCodeEscape) {
    state = State::escape;
  } else if (byte == 127 || byte == kCodeBackspace) {
    // Most terminals send 127 for the Backspace key, some 8 (also Ctrl-H).
    keys.push_back(Key::character(kCodeBackspace));
  } else if (byte < 128) {
    keys.push_back(Key::character(byte));
  } else if (int count = continuation_count(byte); count > 0) {
    continuation = count;
    state = State::utf8;
  } else {
    keys.push_back(Key::other());
  }
}

void KeyDecoder::after_escape(std::uint8_t byte, std::vector<Key>& keys) {
  length = 0;
  switch (byte) {
    case '[':
      state = State::control;
      return;
    case 'O':
      state = State::single_shift;
      return;
    // A terminal's reports come as strings: OSC (ESC ]), DCS (ESC P), and
    // the rarer SOS (ESC X), PM (ESC ^) and APC (ESC _). They are read whole.
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
      state = State::string;
      return;
    default:
      // Esc typed on its own, then another key (ESC ESC: Esc, and the second
      // ESC starts afresh).
      keys.push_back(Key::character(kCodeEscape));
      state = State::ground;
      start(byte, keys);
      return;
  }
}

// One byte after ESC [, ESC O or ESC [ [. Every sequence is taken whole, so
// that no part of an unknown key or of a late terminal answer (ESC [ 5 ; 1 R)
// reaches the line as characters. After ESC [ and ESC O a final byte D is the
// Left arrow whatever the parameters: Ctrl-, Shift- and Alt-Left are the Left
// arrow too. ESC [ [ D is a function key of the Linux console, not an arrow.
void KeyDecoder::sequence_byte(std::uint8_t byte, bool intermediates, std::vector<Key>& keys) {
  if (is_final_byte(byte)) {
    if (state == State::single_shift) {
      finish(single_shift_key(byte, length > 0), keys);
    } else if (state == State::console_f_key) {
      finish(Key::other(), keys);
    } else {
      finish(byte == 'D' ? Key::left() : Key::other(), keys);
    }
    return;
  }
  if (state != State::console_f_key &&
      (is_parameter_byte(byte) || (intermediates && is_intermediate_byte(byte)))) {
    if (++length < kMaxSequenceLength) return;
    // Overlong: given up here, so that a flood of parameter bytes cannot hold
    // the keyboard forever.
    finish(Key::other(), keys);
    return;
  }
  // Broken by a byte that has no place in a sequence (a control code, DEL, a
  // byte above 127): the sequence so far is one ignored key, and the byte is
  // decoded afresh, so Enter or Esc after it still acts.
  keys.push_back(Key::other());
  state = State::ground;
  start(byte, keys);
}

// One byte inside a string: everything up to BEL or ST (ESC \) belongs to it.
// An ESC followed by anything else ends the string unfinished and starts a new
// escape sequence with that byte.
void KeyDecoder::string_byte(std::uint8_t byte, std::vector<Key>& keys) {
  if (state == State::string_escape) {
    if (byte == '\\') {
      finish(Key::other(), keys);
      return;
    }
    keys.push_back(Key::other());
    after_escape(byte, keys);
    return;
  }
  if (byte == kBell) {
    finish(Key::other(), keys);
  } else if (byte == kCodeEscape) {
    state = State::string_escape;
  }
}

void KeyDecoder::finish(Key key, std::vector<Key>& keys) {
  keys.push_back(key);
  state = State::ground;
}

}  // namespace termio::internal
