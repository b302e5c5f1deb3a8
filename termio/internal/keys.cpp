// The key decoder: a state machine over the bytes of keys, sequences,
// strings and UTF-8 characters, with the keys a sequence names in tables.

#include "termio/internal/keys.hpp"

#include "termio/internal/control_bytes.hpp"

namespace termio::internal {

namespace {

bool is_continuation_byte(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

constexpr std::uint8_t kBell = 7;  // ends an OSC string in the short form terminals also send
// The 8-bit forms of ESC [ (CSI) and ESC O (SS3), which a terminal set to send
// 8-bit controls uses; in UTF-8 they are bytes no character begins with.
constexpr std::uint8_t kCsi = 0x9B;
constexpr std::uint8_t kSs3 = 0x8F;
// A parameter's value stops growing here: no key or answer has a larger one.
constexpr int kParameterCap = 9999;

// Continuation bytes that follow a UTF-8 lead byte; 0 for a byte that cannot
// lead (a stray continuation byte, the overlong leads C0 and C1, F5 and up).
int continuation_count(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

// The strings a terminal's reports come in, after ESC or as one 8-bit byte:
// OSC, DCS, and the rarer SOS, PM and APC. They are read whole.
struct StringStart {
  std::uint8_t after_escape;  // the byte after ESC
  std::uint8_t eight_bit;     // the 8-bit control
};
constexpr StringStart kStringStarts[] = {
    {']', 0x9D},  // OSC
    {'P', 0x90},  // DCS
    {'X', 0x98},  // SOS
    {'^', 0x9E},  // PM
    {'_', 0x9F},  // APC
};

// A key that ends in one final byte after ESC [ or ESC O.
struct FinalKey {
  std::uint8_t final_byte;
  KeyKind kind;
  std::uint8_t code;  // a function key's number
};
// After ESC [. R is not F3 here: ESC [ row ; column R is the terminal's
// answer to the cursor question, and a late answer must never be a key.
constexpr FinalKey kControlFinals[] = {
    // clang-format off
    {'A', KeyKind::up, 0},       {'B', KeyKind::down, 0}, {'C', KeyKind::right, 0},
    {'D', KeyKind::left, 0},     {'H', KeyKind::home, 0}, {'F', KeyKind::end, 0},
    {'E', KeyKind::keypad_middle, 0},
    {'P', KeyKind::function, 1}, {'Q', KeyKind::function, 2}, {'S', KeyKind::function, 4},
    // clang-format on
};
// After ESC O: the cursor keys in application mode, F1 to F4.
constexpr FinalKey kSingleShiftFinals[] = {
    // clang-format off
    {'A', KeyKind::up, 0},       {'B', KeyKind::down, 0},     {'C', KeyKind::right, 0},
    {'D', KeyKind::left, 0},     {'H', KeyKind::home, 0},     {'F', KeyKind::end, 0},
    {'E', KeyKind::keypad_middle, 0},
    {'P', KeyKind::function, 1}, {'Q', KeyKind::function, 2}, {'R', KeyKind::function, 3},
    {'S', KeyKind::function, 4},
    // clang-format on
};
// After ESC [ [, the Linux console's F1 to F5.
constexpr FinalKey kConsoleFinals[] = {
    {'A', KeyKind::function, 1}, {'B', KeyKind::function, 2}, {'C', KeyKind::function, 3},
    {'D', KeyKind::function, 4}, {'E', KeyKind::function, 5},
};

// ESC [ n ~: the key of the number n.
struct TildeKey {
  int number;
  KeyKind kind;
  std::uint8_t code;  // a function key's number
};
constexpr TildeKey kTildeKeys[] = {
    // clang-format off
    {1, KeyKind::home, 0},        {2, KeyKind::insert, 0},     {3, KeyKind::delete_key, 0},
    {4, KeyKind::end, 0},         {5, KeyKind::page_up, 0},    {6, KeyKind::page_down, 0},
    {7, KeyKind::home, 0},        {8, KeyKind::end, 0},
    {11, KeyKind::function, 1},   {12, KeyKind::function, 2},  {13, KeyKind::function, 3},
    {14, KeyKind::function, 4},   {15, KeyKind::function, 5},  {17, KeyKind::function, 6},
    {18, KeyKind::function, 7},   {19, KeyKind::function, 8},  {20, KeyKind::function, 9},
    {21, KeyKind::function, 10},  {23, KeyKind::function, 11}, {24, KeyKind::function, 12},
    {25, KeyKind::function, 13},  {26, KeyKind::function, 14}, {28, KeyKind::function, 15},
    {29, KeyKind::function, 16},  {31, KeyKind::function, 17}, {32, KeyKind::function, 18},
    {33, KeyKind::function, 19},  {34, KeyKind::function, 20},
    // clang-format on
};

// The numeric keypad in application mode (DECKPAM, left on by another
// program) sends ESC O and one final byte for each key: the key it stands for.
struct KeypadKey {
  std::uint8_t final_byte;  // after ESC O
  std::uint8_t code;        // the character of the key
};
constexpr KeypadKey kKeypad[] =
    {
        // clang-format off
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
        // clang-format on
};

// The modifier bits of parameter m: m - 1, Shift, Alt and Ctrl.
std::uint8_t modifiers_of(int m) { return m >= 2 && m <= 8 ? static_cast<std::uint8_t>(m - 1) : 0; }

template <typename Rows>
const FinalKey* find_final(const Rows& rows, std::uint8_t final_byte) {
  for (const FinalKey& row : rows) {
    if (row.final_byte == final_byte) return &row;
  }
  return nullptr;
}

}  // namespace

void KeyDecoder::feed(std::uint8_t byte, std::vector<Key>& keys) {
  switch (state) {
    case State::ground: start(byte, keys); return;
    case State::escape: after_escape(byte, keys); return;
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
    case State::console_f_key: sequence_byte(byte, false, keys); return;
    case State::overlong:
      if (is_final_byte(byte)) {
        finish(Key::other(), keys);
      } else if (!is_parameter_byte(byte) && !is_intermediate_byte(byte)) {
        keys.push_back(Key::other());
        state = State::ground;
        start(byte, keys);
      }
      return;
    case State::string:
    case State::string_escape: string_byte(byte, keys); return;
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
    case State::ground: return;
    case State::escape: keys.push_back(Key::character(kCodeEscape)); break;
    case State::control:
    case State::single_shift:
    case State::console_f_key:
    case State::overlong:
    case State::string:
    case State::string_escape:
    case State::utf8: keys.push_back(Key::other()); break;
  }
  state = State::ground;
}

void KeyDecoder::start(std::uint8_t byte, std::vector<Key>& keys) {
  length = 0;
  parameters = Parameters{};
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
  } else if (byte == kCsi) {
    state = State::control;
  } else if (byte == kSs3) {
    state = State::single_shift;
  } else {
    for (const StringStart& string : kStringStarts) {
      if (string.eight_bit == byte) {
        state = State::string;
        return;
      }
    }
    keys.push_back(Key::other());
  }
}

void KeyDecoder::after_escape(std::uint8_t byte, std::vector<Key>& keys) {
  length = 0;
  parameters = Parameters{};
  if (byte == '[') {
    state = State::control;
    return;
  }
  if (byte == 'O') {
    state = State::single_shift;
    return;
  }
  for (const StringStart& string : kStringStarts) {
    if (string.after_escape == byte) {
      state = State::string;
      return;
    }
  }
  // Esc typed on its own, then another key (ESC ESC: Esc, and the second
  // ESC starts afresh).
  keys.push_back(Key::character(kCodeEscape));
  state = State::ground;
  start(byte, keys);
}

// One parameter byte: digits make numbers, ';' separates them. A private
// marker (< = > ?) or a ':' makes a sequence no key this decoder names.
void KeyDecoder::parameter_byte(std::uint8_t byte) {
  Parameters& p = parameters;
  if (byte >= '0' && byte <= '9') {
    if (p.count == 0) p.count = 1;
    if (p.count <= kMaxParameters) {
      int& value = p.value[p.count - 1];
      value = value * 10 + (byte - '0');
      if (value > kParameterCap) value = kParameterCap;
    }
  } else if (byte == ';') {
    if (p.count == 0) p.count = 1;
    if (++p.count > kMaxParameters) p.unusual = true;
  } else {
    p.unusual = true;
  }
}

// One byte after ESC [, ESC O or ESC [ [. Every sequence is taken whole, so
// that no part of an unknown key or of a late terminal answer (ESC [ 5 ; 1 R)
// reaches the line as characters. After ESC [ and ESC O a final byte D is the
// Left arrow whatever the parameters: Ctrl-, Shift- and Alt-Left are the Left
// arrow too. ESC [ [ D is a function key of the Linux console, not an arrow.
void KeyDecoder::sequence_byte(std::uint8_t byte, bool intermediates, std::vector<Key>& keys) {
  if (is_final_byte(byte)) {
    const Parameters& p = parameters;
    // ESC [ 1 ; 5 D and the older ESC O 5 D: the modifier is the last number.
    const std::uint8_t modifiers = p.unusual ? 0 : modifiers_of(p.count == 0 ? 0 : p.value[p.count - 1]);
    Key key = Key::other();
    if (state == State::console_f_key) {
      if (const FinalKey* row = find_final(kConsoleFinals, byte)) key = {row->kind, row->code, 0};
    } else if (byte == 'D') {
      key = Key::left(p.count >= 2 || state == State::single_shift ? modifiers : 0);
    } else if (state == State::single_shift) {
      const FinalKey* row = find_final(kSingleShiftFinals, byte);
      if (row != nullptr && !p.unusual) {
        key = {row->kind, row->code, modifiers};
      } else if (length == 0) {
        for (const KeypadKey& keypad : kKeypad) {
          if (keypad.final_byte == byte) key = Key::character(keypad.code);
        }
      }
    } else if (byte == '~') {
      if (!p.unusual && p.count >= 1) {
        for (const TildeKey& row : kTildeKeys) {
          if (row.number == p.value[0]) key = {row.kind, row.code, p.count == 2 ? modifiers : std::uint8_t{0}};
        }
      }
    } else if (const FinalKey* row = find_final(kControlFinals, byte); row != nullptr && !p.unusual) {
      // ESC [ A, or ESC [ 1 ; m A with a modifier.
      if (p.count == 0 || (p.count == 2 && p.value[0] <= 1)) key = {row->kind, row->code, modifiers};
    }
    finish(key, keys);
    return;
  }
  if (state != State::console_f_key && (is_parameter_byte(byte) || (intermediates && is_intermediate_byte(byte)))) {
    if (is_parameter_byte(byte)) {
      parameter_byte(byte);
    } else {
      parameters.unusual = true;
    }
    // Overlong: the rest of it, up to its final byte, goes with it, so that a
    // flood of parameter bytes neither holds the keyboard nor types its tail.
    if (++length >= kMaxSequenceLength) state = State::overlong;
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
