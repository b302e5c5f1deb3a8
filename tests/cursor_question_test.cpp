// What the cursor question makes of the bytes that come while it waits: the
// answers, the keys typed meanwhile (given back whole, in order), and what is
// neither (dropped: never typed, never handed to the shell).
#include "termio/internal/cursor_question.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/rows.hpp"

namespace termio::internal {
namespace {

struct Case {
  const char* name;
  std::string bytes;  // as they come, before the wait ends
  std::string keys;   // given back
  bool positioned = false;
  int row = 0, column = 0;  // row -1: some row far below any screen's last
  bool hidden = false;
};

const std::string kDigits(10000, '7');

const std::vector<Case> kCases = {
    // clang-format off
    {"position answer", "\x1b[12;40R", "", true, 12, 40},
    {"keys before the answer are given back", "ab\r\x1b[3;1R", "ab\r", true, 3, 1},
    {"an arrow typed before the answer is keys", "\x1b[D\x1b[3;1R", "\x1b[D", true, 3, 1},
    {"a modified arrow is keys", "\x1b[1;5D\x1b[3;1R", "\x1b[1;5D", true, 3, 1},
    {"an application-mode arrow is keys", "\x1bOA\x1b[3;1R", "\x1bOA", true, 3, 1},
    {"esc typed alone then the answer", "\x1b\x1b[3;1R", "\x1b", true, 3, 1},
    {"esc [ then enter typed is keys", "\x1b[\r", "\x1b[\r"},
    {"8-bit answer", "\x9b" "5;9R", "", true, 5, 9},
    {"huge numbers are clamped later, not refused", "\x1b[99999999999;1R", "", true, -1, 1},
    {"cursor shown", "\x1b[?25;1$y\x1b[4;2R", "", true, 4, 2, false},
    {"cursor hidden", "\x1b[?25;2$y\x1b[4;2R", "", true, 4, 2, true},
    {"cursor permanently hidden", "\x1b[?25;4$y\x1b[4;2R", "", true, 4, 2, true},
    {"mode not recognised says the cursor shows", "\x1b[?25;0$y\x1b[4;2R", "", true, 4, 2, false},
    {"another mode's report is dropped", "\x1b[?1;2$y\x1b[4;2R", "", true, 4, 2, false},
    // Answers gone wrong are given to nobody.
    {"negative numbers", "\x1b[-5;-5R", ""},
    {"one number", "\x1b[12R", ""},
    {"no numbers", "\x1b[;R", ""},
    {"three numbers", "\x1b[1;2;3R", ""},
    {"private marker", "\x1b[?5;1R", ""},
    {"8-bit csi gone wrong", "\x9b-5;-5R", ""},
    {"ten thousand digits", "\x1b[" + kDigits + ";1R", ""},
    {"ten thousand digits then keys", "\x1b[" + kDigits + "\rab", "\rab"},
    {"ten thousand digits keep no key after them", "\x1b[" + kDigits + "R14", "14"},
    // clang-format on
};

// `bytes` fed one at a time, then the wait ended; the keys handed on into `keys`.
AnswerScanner scanned(const std::string& bytes, std::string& keys) {
  AnswerScanner scanner;
  for (char byte : bytes) scanner.feed(byte, keys);
  scanner.finish(keys);
  return scanner;
}

TEST(CursorAnswer, TellsAnswersFromKeys) {
  termio_test::for_each_row(kCases, [](const Case& c) {
    std::string keys;
    const AnswerScanner scanner = scanned(c.bytes, keys);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(scanner.positioned(), c.positioned);
    if (c.positioned) {
      if (c.row < 0) {
        EXPECT_GT(scanner.answer().row, 10000);
      } else {
        EXPECT_EQ(scanner.answer().row, c.row);
      }
      EXPECT_EQ(scanner.answer().column, c.column);
    }
    EXPECT_EQ(scanner.answer().cursor_hidden, c.hidden);
  });
}

// The wait may end anywhere: a lone Esc is the Esc key typed, a sequence
// begun and not ended an answer cut short.
TEST(CursorAnswer, WhatIsHeldWhenTheWaitEnds) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string keys;
  } rows[] = {
      {"lone esc is keys", "1\x1b", "1\x1b"},
      {"esc [ is keys", "\x1b[", "\x1b["},
      {"answer cut short is dropped", "\x1b[12;", ""},
      {"overlong sequence cut short is dropped", "\x1b[" + kDigits, ""},
  };
  termio_test::for_each_row(rows, [](const Row& r) {
    std::string keys;
    EXPECT_FALSE(scanned(r.bytes, keys).positioned());
    EXPECT_EQ(keys, r.keys);
  });
}

}  // namespace
}  // namespace termio::internal
