// The cursor question. Its answers come on the keyboard's side of the
// terminal, behind any keys typed before them and maybe ahead of keys typed
// after: those are read with them and given back to the terminal's input
// (TIOCSTI), in order, so that they reach whoever reads next. The input is
// read one byte at a time, so that nothing past the answer is taken. An
// answer that comes after the wait is still waited for later
// (settle_cursor_answer), so that it never turns up as keys or at the shell's
// prompt.

#include "termio/internal/cursor_question.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "termio/internal/control_bytes.hpp"
#include "termio/internal/keyboard.hpp"
#include "termio/internal/signals.hpp"
#include "termio/internal/terminal.hpp"
#include "termio/internal/writer.hpp"

namespace termio::internal {
namespace {

// The wait for the answer before the first output: a local terminal answers
// within milliseconds, a slow remote link within a few hundred.
constexpr int kAnswerTimeoutMs = 500;
// An answer later than that is still waited for, up to this long after the
// question, before the first key wait and before the terminal is given back,
// so that it never becomes keys or reaches the shell.
constexpr int kLateAnswerMs = 1000;
// At a break the program ends at once; an answer is still waited for until
// this long after the question, about what a terminal on the same machine
// takes, so that one already on its way does not reach the shell.
constexpr int kBreakAnswerMs = 50;
// An answer is ESC [, two numbers and R; one longer than this (30-digit rows
// included) is none.
constexpr std::size_t kAnswerMax = 72;

constexpr char kEscape = '\x1b';
constexpr char kCsi = static_cast<char>(0x9B);  // the 8-bit form of ESC [

// Sent in one write, so that both answers come in one round trip.
constexpr char kAskLookAndPlace[] =
    "\x1b[?25$p"  // DECRQM: is the cursor shown? The answer is CSI ? 25 ; Ps $ y
    "\x1b[6n";    // DSR 6: where is it? The answer is CSI row ; col R
constexpr char kAskPlace[] = "\x1b[6n";

bool inside_sequence(std::uint8_t byte) { return is_parameter_byte(byte) || is_intermediate_byte(byte); }

// The number whose digits begin at `at`, `at` moved past them; false where
// no digit is there.
bool read_number(std::string_view text, std::size_t& at, int& value) {
  const std::size_t first = at;
  value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Digits past this are still taken, but no longer counted: no terminal
    // has that many rows, and the value cannot overflow.
    if (value < 100000) value = value * 10 + (text[at] - '0');
  }
  return at > first;
}

// "row ; column": the whole of `body`.
bool parse_position(std::string_view body, int& row, int& column) {
  std::size_t at = 0;
  if (!read_number(body, at, row) || at >= body.size() || body[at] != ';') return false;
  ++at;
  return read_number(body, at, column) && at == body.size();
}

// "? 25 ; Ps $": the whole of `body`; true with the mode's state Ps.
bool parse_cursor_mode(std::string_view body, int& state) {
  constexpr std::string_view kMode = "?25;";
  if (body.substr(0, kMode.size()) != kMode) return false;
  std::size_t at = kMode.size();
  return read_number(body, at, state) && at + 1 == body.size() && body[at] == '$';
}

struct CursorQuestion {
  bool outstanding = false;                          // the question was sent and its position answer has not come
  bool breaking = false;                             // a break is being acted on: nothing more is waited for
  std::chrono::steady_clock::time_point asked_at{};  // when the question was sent
  AnswerScanner scanner;                             // what came so far
};

CursorQuestion question;

long ms_since_question() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - question.asked_at)
      .count();
}

bool breaking() { return question.breaking || break_requested(); }

// Reads what comes until the position answer has come or until `until_ms`
// after the question; at a break, no longer than kBreakAnswerMs after it.
// The keys among it go back to the terminal's input.
void await_answer(long until_ms) {
  std::string keys;
  AnswerScanner& scanner = question.scanner;
  while (!scanner.positioned()) {
    const long left = (breaking() && until_ms > kBreakAnswerMs ? kBreakAnswerMs : until_ms) - ms_since_question();
    char byte = 0;
    const int count = read_answer_bytes(&byte, 1, left > 0 ? static_cast<int>(left) : 0);
    if (count == kWoken) continue;
    if (count < 0) break;
    scanner.feed(byte, keys);
  }
  if (scanner.positioned() || breaking() || ms_since_question() >= kLateAnswerMs) {
    question.outstanding = false;
    scanner.finish(keys);
  }
  give_back_keys(keys);
}

}  // namespace

void AnswerScanner::feed(char byte, std::string& keys) {
  if (dropping_) {
    if (inside_sequence(byte)) return;
    dropping_ = false;
    held_.clear();
    if (is_final_byte(byte)) return;  // the end of the sequence dropped
  }
  if (held_.empty()) {
    if (byte == kEscape || byte == kCsi) {
      held_ = byte;
    } else {
      keys += byte;
    }
    return;
  }
  if (held_ == std::string_view(&kEscape, 1)) {
    if (byte == '[') {
      held_ += byte;
      return;
    }
    keys += held_;  // ESC and another key: no answer
    held_.clear();
    feed(byte, keys);
    return;
  }
  if (inside_sequence(byte)) {
    held_ += byte;
    if (held_.size() > kAnswerMax) dropping_ = true;
    return;
  }
  if (is_final_byte(byte)) {
    end_sequence(byte, keys);
    return;
  }
  // A byte that has no place in a sequence (Enter, another ESC): what was
  // held is keys after all, and the byte is taken afresh.
  keys += held_;
  held_.clear();
  feed(byte, keys);
}

void AnswerScanner::end_sequence(char final_byte, std::string& keys) {
  const std::size_t introducer = held_[0] == kCsi ? 1 : 2;
  const std::string_view body = std::string_view(held_).substr(introducer);
  int row = 0, column = 0, state = 0;
  if (final_byte == 'R') {
    // Digits, ';' and digits; anything else ending in R is an answer gone
    // wrong, given to nobody.
    if (parse_position(body, row, column)) {
      answer_.positioned = true;
      answer_.row = row;
      answer_.column = column;
    }
  } else if (final_byte == 'y' && !body.empty() && body.back() == '$') {
    // Ps 2 and 4: reset, permanently reset. 0, not recognised, says nothing.
    if (parse_cursor_mode(body, state)) answer_.cursor_hidden = state == 2 || state == 4;
  } else {
    keys += held_;  // a key typed meanwhile: an arrow, a function key
    keys += final_byte;
  }
  held_.clear();
}

void AnswerScanner::finish(std::string& keys) {
  const bool bare = held_.size() == 1 || (held_.size() == 2 && held_[0] == kEscape);
  if (!dropping_ && bare) keys += held_;
  held_.clear();
  dropping_ = false;
}

// The keys are worth more than the place: where they could not be given
// back, nothing is asked.
CursorAnswer ask_cursor_position(bool ask_look) {
  if (!terminal_can_answer() || typed_keys_would_be_lost()) return {};
  terminal_write(ask_look ? kAskLookAndPlace : kAskPlace);
  question.asked_at = std::chrono::steady_clock::now();
  question.outstanding = true;
  question.scanner = AnswerScanner{};
  await_answer(kAnswerTimeoutMs);
  return question.scanner.answer();
}

void settle_cursor_answer() {
  if (question.outstanding) await_answer(kLateAnswerMs);
}

void cursor_question_break() { question.breaking = true; }

}  // namespace termio::internal
