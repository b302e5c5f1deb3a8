#include "termio/internal/keys.hpp"

namespace termio::internal {

namespace {

bool is_final_byte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_parameter_byte(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool is_intermediate_byte(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
bool is_continuation_byte(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// Continuation bytes that follow a UTF-8 lead byte; 0 for a byte that cannot
// lead (a stray continuation byte, the overlong leads C0 and C1, F5 and up).
int continuation_count(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

}  // namespace

void KeyDecoder::feed(std::uint8_t byte, std::vector<Key>& keys) {
  switch (state) {
    case State::kGround:
      start(byte, keys);
      return;
    case State::kEscape:
      length = 0;
      if (byte == '[') {
        state = State::kControl;
      } else if (byte == 'O') {
        state = State::kSingle;
      } else {
        // Esc typed on its own, then another key (ESC ESC: Esc, and the second
        // ESC starts afresh).
        keys.push_back(Key::character(kCodeEscape));
        state = State::kGround;
        start(byte, keys);
      }
      return;
    case State::kControl:
      // The Linux console sends F1..F5 as ESC [ [ A..E.
      if (byte == '[' && length == 0) {
        state = State::kSingle;
        return;
      }
      sequence_byte(byte, true, keys);
      return;
    case State::kSingle:
      // Old terminals put a modifier between ESC O and the final byte (ESC O 5 D).
      sequence_byte(byte, false, keys);
      return;
    case State::kCharacter:
      if (!is_continuation_byte(byte)) {
        // A character cut short is dropped whole; the byte is a key of its own,
        // so an ASCII key after it is never lost.
        keys.push_back(Key::other());
        state = State::kGround;
        start(byte, keys);
      } else if (--continuation == 0) {
        keys.push_back(Key::other());
        state = State::kGround;
      }
      return;
  }
}

void KeyDecoder::timed_out(std::vector<Key>& keys) {
  switch (state) {
    case State::kGround:
      return;
    case State::kEscape:
      keys.push_back(Key::character(kCodeEscape));
      break;
    case State::kControl:
    case State::kSingle:
    case State::kCharacter:
      keys.push_back(Key::other());
      break;
  }
  state = State::kGround;
}

void KeyDecoder::start(std::uint8_t byte, std::vector<Key>& keys) {
  if (byte == kCodeEscape) {
    state = State::kEscape;
  } else if (byte == 127 || byte == kCodeBackspace) {
    // Most terminals send 127 for the Backspace key, some 8 (also Ctrl-H).
    keys.push_back(Key::character(kCodeBackspace));
  } else if (byte < 128) {
    keys.push_back(Key::character(byte));
  } else if (int count = continuation_count(byte); count > 0) {
    continuation = count;
    state = State::kCharacter;
  } else {
    keys.push_back(Key::other());
  }
}

// One byte after ESC [ or ESC O. Every sequence is taken whole, so that no
// part of an unknown key or of a late terminal answer (ESC [ 5 ; 1 R) reaches
// the line as characters. A final byte D is the Left arrow whatever the
// parameters: Ctrl-, Shift- and Alt-Left are the Left arrow too.
void KeyDecoder::sequence_byte(std::uint8_t byte, bool intermediates, std::vector<Key>& keys) {
  if (is_final_byte(byte)) {
    keys.push_back(byte == 'D' ? Key::left() : Key::other());
    state = State::kGround;
    return;
  }
  if (is_parameter_byte(byte) || (intermediates && is_intermediate_byte(byte))) {
    if (++length < kMaxSequenceLength) return;
    // Overlong: given up here, so that a flood of parameter bytes cannot hold
    // the keyboard forever.
    keys.push_back(Key::other());
    state = State::kGround;
    return;
  }
  // Broken by a byte that has no place in a sequence (a control code, DEL, a
  // byte above 127): the sequence so far is one ignored key, and the byte is
  // decoded afresh, so Enter or Esc after it still acts.
  keys.push_back(Key::other());
  state = State::kGround;
  start(byte, keys);
}

}  // namespace termio::internal
