// The key decoder: the bytes a terminal sends for a key press, one at a time,
// become keys. Pure: it reads no terminal and keeps no clock; the caller tells
// it when a byte failed to come in time (timed_out).
#pragma once

#include <cstdint>
#include <vector>

namespace termio::internal {

// How long the rest of an escape sequence (or of a UTF-8 character) is waited
// for. A terminal sends a whole sequence at once; a person cannot type Esc and
// the next key this close together, so a lone Esc costs only this delay.
inline constexpr int kEscapeWaitMs = 50;

// How long a sequence or string may take from its first byte to its last. A
// terminal sends one at once; bytes that keep an unfinished one going longer
// (keys typed into a string that never ends) are no part of it.
inline constexpr int kSequenceMaxMs = 250;

// A sequence whose parameter and intermediate bytes reach this count cannot
// be a key or an answer the program takes: the rest of it, up to its final
// byte, is dropped with it. Real key sequences and answers stay far below it.
inline constexpr int kMaxSequenceLength = 32;

inline constexpr std::uint8_t kCodeBackspace = 8;
inline constexpr std::uint8_t kCodeEnter = 13;
inline constexpr std::uint8_t kCodeEscape = 27;

enum class KeyKind : std::uint8_t {
  character,  // delivers a character code 0..255
  left,       // the arrows
  right,
  up,
  down,
  home,
  end,
  insert,
  delete_key,
  page_up,
  page_down,
  keypad_middle,  // the 5 of the keypad without Num Lock
  function,       // F1 to F20: `code` is its number
  other,          // any other key or sequence, a terminal's answer or string, a character beyond ASCII
};

// The modifier bits of a key sent as a sequence, from its parameter m (m - 1).
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kAlt = 2;
inline constexpr std::uint8_t kCtrl = 4;

struct Key {
  KeyKind kind = KeyKind::other;
  std::uint8_t code = 0;       // the character code, or the function key's number; else 0
  std::uint8_t modifiers = 0;  // kShift, kAlt, kCtrl of a key sent as a sequence

  static constexpr Key character(std::uint8_t code) { return {KeyKind::character, code, 0}; }
  static constexpr Key left(std::uint8_t modifiers = 0) { return {KeyKind::left, 0, modifiers}; }
  static constexpr Key other() { return {KeyKind::other, 0, 0}; }

  friend bool operator==(const Key&, const Key&) = default;
};

class KeyDecoder {
 public:
  // Takes the next byte and appends the keys it completes to `keys`: none
  // while a sequence goes on, one as a rule, two when the byte cuts a
  // sequence or a character short (the cut piece, then the byte's own key).
  void feed(std::uint8_t byte, std::vector<Key>& keys);

  // No byte came within kEscapeWaitMs, or the sequence ran past
  // kSequenceMaxMs: a lone ESC is the Esc key, a sequence, string or
  // character cut short is one ignored key.
  void timed_out(std::vector<Key>& keys);

  // True in the middle of a sequence, a string or a character: the next byte
  // is waited for only kEscapeWaitMs.
  bool pending() const { return state != State::ground; }

 private:
  enum class State : std::uint8_t {
    ground,         // between keys
    escape,         // after ESC
    control,        // after ESC [ (or CSI): parameters and intermediates, then a final byte
    single_shift,   // after ESC O (or SS3): parameters, then a final byte
    console_f_key,  // after ESC [ [ (the Linux console's F1..F5): one final byte
    overlong,       // a sequence past kMaxSequenceLength: dropped up to its final byte
    string,         // inside OSC (ESC ]), DCS (ESC P), SOS, PM or APC: up to BEL or ST
    string_escape,  // ESC inside such a string: ST (ESC \) if a backslash follows
    utf8            // inside a UTF-8 character
  };

  // The parameters of a sequence: numbers separated by ';'.
  static constexpr int kMaxParameters = 2;
  struct Parameters {
    int count = 0;                       // numbers begun (0 with no parameter byte)
    int value[kMaxParameters] = {0, 0};  // their values, capped; absent ones 0
    bool unusual = false;                // a private marker, a ':' or an intermediate byte, or too many numbers
  };

  void start(std::uint8_t byte, std::vector<Key>& keys);
  void after_escape(std::uint8_t byte, std::vector<Key>& keys);
  void sequence_byte(std::uint8_t byte, bool intermediates, std::vector<Key>& keys);
  void parameter_byte(std::uint8_t byte);
  void string_byte(std::uint8_t byte, std::vector<Key>& keys);
  void finish(Key key, std::vector<Key>& keys);

  State state = State::ground;
  int length = 0;         // parameter and intermediate bytes of the sequence so far
  Parameters parameters;  // the sequence's parameters so far
  int continuation = 0;   // UTF-8 continuation bytes still to come
};

}  // namespace termio::internal
