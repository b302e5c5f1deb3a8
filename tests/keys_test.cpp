// The key decoder on byte streams: what keys each stream gives, that no key
// comes out before its last byte, and that a wait running out inside a
// sequence always brings the decoder back.
#include "termio/internal/keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/rows.hpp"

namespace termio::internal {

void PrintTo(const Key& key, std::ostream* out) {
  constexpr const char* kNames[] = {"char",   "Left",   "Right",  "Up",       "Down",         "Home", "End",
                                    "Insert", "Delete", "PageUp", "PageDown", "KeypadMiddle", "F",    "Other"};
  *out << kNames[static_cast<int>(key.kind)];
  if (key.kind == KeyKind::character || key.kind == KeyKind::function) *out << "(" << int(key.code) << ")";
  if (key.modifiers != 0) *out << "+mod" << int(key.modifiers);
}

namespace {

constexpr Key kLeft = Key::left();
constexpr Key kOther = Key::other();
constexpr Key kEsc = Key::character(kCodeEscape);
constexpr Key kBackspace = Key::character(kCodeBackspace);
constexpr Key kEnter = Key::character(kCodeEnter);
constexpr Key ch(char c) { return Key::character(static_cast<std::uint8_t>(c)); }
constexpr Key key(KeyKind kind, std::uint8_t modifiers = 0) { return {kind, 0, modifiers}; }
constexpr Key f(std::uint8_t number, std::uint8_t modifiers = 0) { return {KeyKind::function, number, modifiers}; }
constexpr Key kRight = key(KeyKind::right);
constexpr Key kUp = key(KeyKind::up);
constexpr Key kDown = key(KeyKind::down);
constexpr Key kHome = key(KeyKind::home);
constexpr Key kEnd = key(KeyKind::end);
constexpr Key kInsert = key(KeyKind::insert);
constexpr Key kDelete = key(KeyKind::delete_key);

// Feeds every byte, then tells the decoder that the wait ran out.
std::vector<Key> decode(std::string_view bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (char byte : bytes) decoder.feed(static_cast<std::uint8_t>(byte), keys);
  decoder.timed_out(keys);
  return keys;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

// "\033" is ESC; octal escapes stop after three digits, so a digit may follow.
const std::string kOverlong = "\033[" + std::string(kMaxSequenceLength + 8, '1') + "~7";
const std::string kOverlongCutShort = "\033[" + std::string(kMaxSequenceLength + 8, '1') + "\r";

const std::vector<Case> kCases = {
    // clang-format off
    {"printable character", "a", {ch('a')}},
    {"backspace sent as DEL", "\x7f", {kBackspace}},
    {"backspace sent as Ctrl-H", "\b", {kBackspace}},
    {"enter is CR", "\r", {kEnter}},
    {"line feed is a character key, not Enter", "\n", {ch('\n')}},
    {"ctrl-c is a character key", "\x03", {ch('\x03')}},
    {"tab is a character key", "\t", {ch('\t')}},
    {"left arrow, normal cursor mode", "\033[D", {kLeft}},
    {"left arrow, application cursor mode", "\033OD", {kLeft}},
    {"ctrl-left is the left arrow", "\033[1;5D", {Key::left(kCtrl)}},
    {"shift-left is the left arrow", "\033[1;2D", {Key::left(kShift)}},
    {"old modifier form of left", "\033O5D", {Key::left(kCtrl)}},
    {"right arrow", "\033[C", {kRight}},
    {"up arrow, application mode", "\033OA", {kUp}},
    {"down arrow", "\033[B", {kDown}},
    {"ctrl-up", "\033[1;5A", {key(KeyKind::up, kCtrl)}},
    {"home", "\033[H", {kHome}},
    {"home, application mode", "\033OH", {kHome}},
    {"home, vt220 form", "\033[1~", {kHome}},
    {"end", "\033[F", {kEnd}},
    {"end, vt220 form", "\033[4~", {kEnd}},
    {"insert", "\033[2~", {kInsert}},
    {"delete", "\033[3~", {kDelete}},
    {"page up", "\033[5~", {key(KeyKind::page_up)}},
    {"page down", "\033[6~", {key(KeyKind::page_down)}},
    {"f1 as SS3", "\033OP", {f(1)}},
    {"f4 as SS3", "\033OS", {f(4)}},
    {"f1, old tilde form", "\033[11~", {f(1)}},
    {"f1 of the Linux console", "\033[[A", {f(1)}},
    {"f5", "\033[15~", {f(5)}},
    {"f12", "\033[24~", {f(12)}},
    {"shift-f5", "\033[15;2~", {f(5, kShift)}},
    {"shift-f3 looks like a position report", "\033[1;2R", {kOther}},
    {"late cursor position report", "\033[5;1R", {kOther}},
    {"paste start marker", "\033[200~", {kOther}},
    {"paste end marker", "\033[201~", {kOther}},
    {"mouse report with a private marker", "\033[<0;10;5M", {kOther}},
    {"sequence with an intermediate byte", "\033[2 q", {kOther}},
    {"delete and insert differ", "\033[3~\033[2~", {kDelete, kInsert}},
    {"ctrl-delete keeps its modifier", "\033[3;5~", {key(KeyKind::delete_key, kCtrl)}},
    {"keypad middle without num lock", "\033[E", {key(KeyKind::keypad_middle)}},
    {"f3 as SS3", "\033OR", {f(3)}},
    {"f20", "\033[34~", {f(20)}},
    {"unknown tilde number", "\033[99~", {kOther}},
    {"tilde without a number", "\033[~", {kOther}},
    {"arrow with a first parameter other than 1 is no named key", "\033[2;5A", {kOther}},
    {"arrow with a private marker", "\033[?1A", {kOther}},
    {"delete with a sub-parameter", "\033[3:1~", {kOther}},
    {"8-bit csi arrow", "\x9b" "A7", {kUp, ch('7')}},
    {"8-bit csi answer is consumed whole", "\x9b" "-5;-5R7", {kOther, ch('7')}},
    {"8-bit ss3 f1", "\x8f" "P", {f(1)}},
    {"8-bit osc string", "\x9d" "11;rgb:0000/0000/0000\a7", {kOther, ch('7')}},
    {"keys around a sequence keep their order", "12\033[D3\r", {ch('1'), ch('2'), kLeft, ch('3'), kEnter}},
    {"sequence leaks no character", "7\033[3~\033[H\033OP\033[15~\033[1;5D\033[A\033[200~",
     {ch('7'), kDelete, kHome, f(1), f(5), Key::left(kCtrl), kUp, kOther}},
    {"lone esc at the end is esc once the wait runs out", "12\033", {ch('1'), ch('2'), kEsc}},
    {"esc then a digit is esc and the digit", "\0335", {kEsc, ch('5')}},
    {"esc esc then a digit", "\033\0335", {kEsc, kEsc, ch('5')}},
    {"esc esc at the end", "\033\033", {kEsc, kEsc}},
    {"esc then backspace", "\033\x7f", {kEsc, kBackspace}},
    {"esc then enter", "\033\r", {kEsc, kEnter}},
    {"broken sequence does not eat enter", "\033[1\r", {kOther, kEnter}},
    {"esc inside a sequence starts a new one", "\033[1\033[D", {kOther, kLeft}},
    {"byte above 127 breaks a sequence", "\033[\xc3\xa9" "7", {kOther, kOther, ch('7')}},
    {"broken single-shift sequence", "\033O 7", {kOther, ch(' '), ch('7')}},
    {"overlong sequence is dropped up to its final byte", kOverlong, {kOther, ch('7')}},
    {"overlong sequence cut short does not eat enter", kOverlongCutShort, {kOther, kEnter}},
    {"two-byte utf-8 character is one key", "\xc3\xa9" "7", {kOther, ch('7')}},
    {"three-byte utf-8 character is one key", "\xe2\x82\xac" "7", {kOther, ch('7')}},
    {"four-byte utf-8 character is one key", "\xf0\x9f\x98\x80" "7", {kOther, ch('7')}},
    {"stray continuation byte does not eat the next key", "\x80" "7", {kOther, ch('7')}},
    {"overlong lead byte", "\xc0" "7", {kOther, ch('7')}},
    {"byte that never leads", "\xff" "7", {kOther, ch('7')}},
    {"cut-short utf-8 character does not eat the next key", "\xe2\x82" "7", {kOther, ch('7')}},
    {"cut-short utf-8 character before a sequence", "\xc3\033[D", {kOther, kLeft}},
    {"cut-short utf-8 character at the end", "\xf0\x9f", {kOther}},
    {"alt with a utf-8 character", "\033\xc3\xa9", {kEsc, kOther}},
    // The numeric keypad left in application mode by another program.
    {"keypad digits 0 to 9", "\033Op\033Oq\033Or\033Os\033Ot\033Ou\033Ov\033Ow\033Ox\033Oy",
     {ch('0'), ch('1'), ch('2'), ch('3'), ch('4'), ch('5'), ch('6'), ch('7'), ch('8'), ch('9')}},
    {"keypad point", "\033On", {ch('.')}},
    {"keypad enter", "\033OM", {kEnter}},
    {"keypad plus and minus", "\033Ok\033Om", {ch('+'), ch('-')}},
    {"keypad times and divide", "\033Oj\033Oo", {ch('*'), ch('/')}},
    {"keypad separator and equals", "\033Ol\033OX", {ch(','), ch('=')}},
    {"keypad answer 14 and enter", "\033Oq\033Ot\033OM", {ch('1'), ch('4'), kEnter}},
    {"keypad key with a modifier is no character", "\033O5q", {kOther}},
    {"linux console f-key ending like keypad enter", "\033[[M7", {kOther, ch('7')}},
    // Late cursor answers, split or not, and the strings terminals send as
    // reports: consumed whole, never typed.
    {"late cursor answer between keys", "1\033[24;80R4", {ch('1'), kOther, ch('4')}},
    {"osc colour report ended by st", "\033]11;rgb:0000/0000/0000\033\\7", {kOther, ch('7')}},
    {"osc ended by bel", "\033]10;rgb:ffff/ffff/ffff\a7", {kOther, ch('7')}},
    {"osc title report longer than any sequence", "\033]l" + std::string(100, 'x') + "\033\\7", {kOther, ch('7')}},
    {"dcs terminal version report", "\033P>|xterm(390)\033\\7", {kOther, ch('7')}},
    {"dcs with enter and digits inside", "\033P1$r0m\r14\033\\5", {kOther, ch('5')}},
    {"apc string", "\033_Gi=1;OK\033\\7", {kOther, ch('7')}},
    {"osc cut short by another sequence", "\033]11;rgb\033[D", {kOther, kLeft}},
    {"osc at the end waits for its terminator", "\033]11;rgb:0000", {kOther}},
    // clang-format on
};

TEST(KeyDecoder, DecodesEachStream) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.bytes), c.keys);
  }
}

// A key must not come out before its last byte (an early Esc would erase the
// line on every arrow key), nor be held back after it.
TEST(KeyDecoder, GivesEachKeyAtItsLastByte) {
  termio_test::for_each_row(kCases, [](const Case& c) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      decoder.feed(static_cast<std::uint8_t>(c.bytes[i]), keys);
      ASSERT_LE(keys.size(), c.keys.size()) << "after byte " << i;
      EXPECT_TRUE(std::equal(keys.begin(), keys.end(), c.keys.begin())) << "after byte " << i;
    }
    std::vector<Key> rest;
    decoder.timed_out(rest);
    // Only a stream that ends inside a sequence or character leaves the wait to decide.
    EXPECT_EQ(rest.size(), c.keys.size() - keys.size());
    EXPECT_FALSE(decoder.pending());
  });
}

// The rest of a sequence may come too late (a slow link, a signal between the
// bytes): cut at every byte, the wait running out gives exactly one key for
// the piece, and the next byte is an ordinary key again.
TEST(KeyDecoder, WaitRunningOutInsideASequenceEndsIt) {
  for (const Case& c : kCases) {
    for (std::size_t cut = 1; cut <= c.bytes.size(); ++cut) {
      KeyDecoder decoder;
      std::vector<Key> keys;
      for (std::size_t i = 0; i < cut; ++i) decoder.feed(static_cast<std::uint8_t>(c.bytes[i]), keys);
      if (!decoder.pending()) continue;
      SCOPED_TRACE(std::string(c.name) + ", cut after byte " + std::to_string(cut));
      // An ESC that continues nothing (or ends what came before it) is a lone
      // Esc; inside a string it starts the terminator and the string is the piece.
      KeyDecoder before;
      std::vector<Key> ignored;
      for (std::size_t i = 0; i + 1 < cut; ++i) before.feed(static_cast<std::uint8_t>(c.bytes[i]), ignored);
      const bool continues = before.pending();
      const std::size_t keys_before = ignored.size();
      before.feed(static_cast<std::uint8_t>(c.bytes[cut - 1]), ignored);
      const bool lone_escape = c.bytes[cut - 1] == '\033' && (!continues || ignored.size() > keys_before);
      std::vector<Key> piece;
      decoder.timed_out(piece);
      EXPECT_EQ(piece, std::vector<Key>{lone_escape ? kEsc : kOther});
      EXPECT_FALSE(decoder.pending());
      std::vector<Key> next;
      decoder.feed('7', next);
      EXPECT_EQ(next, std::vector<Key>{ch('7')});
    }
  }
}

TEST(KeyDecoder, WaitRunningOutBetweenKeysGivesNothing) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  decoder.timed_out(keys);
  decoder.feed('1', keys);
  decoder.timed_out(keys);
  EXPECT_EQ(keys, std::vector<Key>{ch('1')});
  EXPECT_FALSE(decoder.pending());
}

}  // namespace
}  // namespace termio::internal
