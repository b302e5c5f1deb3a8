// The key decoder: the bytes a terminal sends for a key press, one at a time,
// become keys. Pure: it reads no terminal and keeps no clock; the caller tells
// it when a byte failed to come within kEscapeWaitMs.
#pragma once

#include <cstdint>
#include <vector>

namespace termio::internal {

// How long the rest of an escape sequence (or of a UTF-8 character) is waited
// for. A terminal sends a whole sequence at once; a person cannot type Esc and
// the next key this close together, so a lone Esc costs only this delay.
inline constexpr int kEscapeWaitMs = 50;

// A sequence whose parameter and intermediate bytes reach this count is given
// up as broken; real key sequences and terminal answers stay far below it.
// Strings (OSC, DCS) have no such cap: they end at their terminator or when
// the wait runs out.
inline constexpr int kMaxSequenceLength = 32;

inline constexpr std::uint8_t kCodeBackspace = 8;
inline constexpr std::uint8_t kCodeEnter = 13;
inline constexpr std::uint8_t kCodeEscape = 27;

enum class KeyKind : std::uint8_t {
  character,  // delivers a character code 0..255
  left,       // the Left arrow
  other,      // any other non-character key, a terminal answer or string, a character beyond ASCII
};

struct Key {
  KeyKind kind = KeyKind::other;
  std::uint8_t code = 0;  // the character code; 0 for the other kinds

  static constexpr Key character(std::uint8_t code) { return {KeyKind::character, code}; }
  static constexpr Key left() { return {KeyKind::left, 0}; }
  static constexpr Key other() { return {KeyKind::other, 0}; }

  friend bool operator==(const Key&, const Key&) = default;
};

class KeyDecoder {
 public:
  // Takes the next byte and appends the keys it completes to `keys`: none
  // while a sequence goes on, one as a rule, two when the byte cuts a
  // sequence or a character short (the cut piece, then the byte's own key).
  void feed(std::uint8_t byte, std::vector<Key>& keys);

  // No byte came within kEscapeWaitMs: a lone ESC is the Esc key, a sequence,
  // string or character cut short is one ignored key.
  void timed_out(std::vector<Key>& keys);

  // True in the middle of a sequence, a string or a character: the next byte
  // is waited for only kEscapeWaitMs.
  bool pending() const { return state != State::ground; }

 private:
  enum class State : std::uint8_t {
    ground,         // between keys
    escape,         // after ESC
    control,        // after ESC [ : parameters and intermediates, then a final byte
    single_shift,   // after ESC O: parameters, then a final byte
    console_f_key,  // after ESC [ [ (the Linux console's F1..F5): one final byte
    string,         // inside OSC (ESC ]), DCS (ESC P), SOS, PM or APC: up to BEL or ST
    string_escape,  // ESC inside such a string: ST (ESC \) if a backslash follows
    utf8            // inside a UTF-8 character
  };

  void start(std::uint8_t byte, std::vector<Key>& keys);
  void after_escape(std::uint8_t byte, std::vector<Key>& keys);
  void sequence_byte(std::uint8_t byte, bool intermediates, std::vector<Key>& keys);
  void string_byte(std::uint8_t byte, std::vector<Key>& keys);
  void finish(Key key, std::vector<Key>& keys);

  State state = State::ground;
  int length = 0;        // parameter and intermediate bytes of the sequence so far
  int continuation = 0;  // UTF-8 continuation bytes still to come
};

}  // namespace termio::internal
