// The cursor question. Its answer comes on the keyboard's side of the
// terminal, behind any keys typed before it and maybe ahead of keys typed
// after: those are read with it and given back to the terminal's input
// (TIOCSTI), in order, so that they reach whoever reads next. An answer that
// comes after the wait is still waited for later (settle_cursor_answer), so
// that it never turns up as keys or at the shell's prompt.

#include "termio/internal/cursor_question.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "termio/internal/terminal.hpp"

namespace termio::internal {
namespace {

// The wait for the answer before the first output: a local terminal answers
// within milliseconds, a slow remote link within a few hundred.
constexpr int kAnswerTimeoutMs = 500;
// An answer later than that is still waited for, up to this long after the
// question, before the first key wait and before the terminal is given back,
// so that it never becomes keys or reaches the shell.
constexpr int kLateAnswerMs = 1000;
// An answer is ESC [, two numbers and R; one longer than this (30-digit rows
// included) is none.
constexpr std::size_t kAnswerMax = 72;
// The shortest answer: ESC [ 1 ; 1 R.
constexpr int kShortestAnswer = 6;

constexpr char kAskCursor[] = "\x1b[6n";  // DSR 6: the answer is CSI row ; col R

struct CursorQuestion {
  bool outstanding = false;  // the question was sent and its answer has not come
  bool breaking = false;     // a break is being acted on: nothing more is waited for
  std::chrono::steady_clock::time_point asked_at{};  // when the question was sent
  std::string answer_prefix;  // the first bytes of an answer cut off by the wait's end
};

CursorQuestion question;

// Parses "ESC [ row ; column R" at the start of `text`; the length it takes,
// or 0 when it is not such an answer.
std::size_t parse_position_answer(std::string_view text, int& row, int& column) {
  if (text.size() < 6 || text[0] != '\x1b' || text[1] != '[') return 0;
  std::size_t at = 2;
  auto read_number = [&](int& value) {
    std::size_t first = at;
    long number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past this are still taken, as part of the answer, but no longer
      // counted: no terminal has that many rows, so the value is clamped
      // anyway, and it cannot overflow.
      if (number < 100000) number = number * 10 + (text[at] - '0');
      ++at;
    }
    value = static_cast<int>(number);
    return at > first;
  };
  if (!read_number(row) || at >= text.size() || text[at] != ';') return 0;
  ++at;
  if (!read_number(column) || at >= text.size() || text[at] != 'R') return 0;
  return at + 1;
}

long ms_since_question() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - question.asked_at)
      .count();
}

// How many bytes can be read at once with no risk of reading past the
// answer's end, whatever comes: the shortest answer is ESC [ 1 ; 1 R, so
// nothing of it read yet leaves at least six bytes to come, and a candidate
// on its way to that form at least the rest of the form. A candidate off it
// is no answer the question asks for, and is read on a byte at a time.
int readable_up_to_answer_end(std::string_view candidate) {
  auto digits_from = [&](std::size_t& at) {
    const std::size_t first = at;
    while (at < candidate.size() && candidate[at] >= '0' && candidate[at] <= '9') ++at;
    return at > first;
  };
  if (candidate.empty()) return kShortestAnswer;
  std::size_t at = 1;  // past the ESC
  if (at == candidate.size()) return kShortestAnswer - 1;
  if (candidate[at++] != '[') return 1;
  if (at == candidate.size()) return kShortestAnswer - 2;
  if (!digits_from(at)) return 1;
  if (at == candidate.size()) return 3;  // ; digit R
  if (candidate[at++] != ';') return 1;
  if (at == candidate.size()) return 2;  // digit R
  return 1;                              // R, or another digit
}

// Reads the answer to the cursor question, no further than its last byte,
// until `until_ms` after the question: as many bytes at once as cannot reach
// past it. Keys typed before it (and among its pieces) are given back to the
// terminal's input.
bool await_answer(int& row, int& column, long until_ms) {
  std::string keys;
  std::string& candidate = question.answer_prefix;  // from the last ESC on: maybe the answer
  bool answered = false;
  bool found = false;
  // One byte of what came: false once it ended the answer.
  auto take = [&](char byte) {
    if (byte == '\x1b') {
      keys += candidate;
      candidate.clear();
    }
    if (candidate.empty() && byte != '\x1b') {
      keys += byte;
      return true;
    }
    candidate += byte;
    // ESC [, parameter bytes, R: the answer. Anything else from ESC on (an
    // arrow key typed meanwhile) is keys.
    const auto last = static_cast<unsigned char>(candidate.back());
    const bool parameter = last >= 0x30 && last <= 0x3F;
    const bool goes_on = candidate.size() == 1 || (candidate.size() == 2 && last == '[') ||
                         (candidate.size() > 2 && parameter && candidate.size() < kAnswerMax);
    if (goes_on) return true;
    const bool answer = candidate.size() > 2 && last == 'R';
    if (answer) {
      // One that no terminal would give (ESC [ ; R) counts as no answer.
      found = parse_position_answer(candidate, row, column) == candidate.size();
    } else {
      keys += candidate;
    }
    candidate.clear();
    return !answer;
  };
  while (!answered) {
    const long left = until_ms - ms_since_question();
    char bytes[kShortestAnswer];
    const int count = left > 0 ? read_answer_bytes(bytes, readable_up_to_answer_end(candidate), static_cast<int>(left))
                               : kTimedOut;
    // A break does not wait for the answer: it ends the program at once.
    if (count == kWoken && !break_requested() && !question.breaking) continue;
    if (count < 0) break;
    for (int i = 0; i < count; ++i) {
      if (answered) {
        keys += bytes[i];  // never so: no read reaches past the answer
      } else {
        answered = !take(bytes[i]);
      }
    }
  }
  if (answered || ms_since_question() >= kLateAnswerMs) {
    question.outstanding = false;
    keys += candidate;  // the start of an answer that never came whole: typed keys after all
    candidate.clear();
  }
  give_back_keys(keys);
  return found;
}

}  // namespace

// The keys are worth more than the place: where they could not be given
// back, nothing is asked.
bool ask_cursor_position(int& row, int& column) {
  if (!terminal_can_answer() || typed_keys_would_be_lost()) return false;
  terminal_write(kAskCursor);
  question.asked_at = std::chrono::steady_clock::now();
  question.outstanding = true;
  return await_answer(row, column, kAnswerTimeoutMs);
}

void settle_cursor_answer() {
  if (!question.outstanding) return;
  int row = 0, column = 0;
  // At a break the program ends at once: an answer is waited for only as
  // long as a terminal takes to give one, not as long as a late one may take.
  await_answer(row, column, question.breaking ? kAnswerTimeoutMs : kLateAnswerMs);
}

void cursor_question_break() { question.breaking = true; }

}  // namespace termio::internal
