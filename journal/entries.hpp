// The journal's built-in entries and the layout in which one is shown.
#pragma once

#include <array>
#include <string_view>

namespace journal {

inline constexpr int kEntryCount = 50;
// The counter value that becomes 1 again after the increment.
inline constexpr int kCounterWrap = 51;
inline constexpr int kBodyLinesMax = 4;
// Title lines and the longest body lines are this wide, well inside the
// 80-column line, so no line of an entry wraps.
inline constexpr int kEntryWidth = 61;

enum class TitleKind { standard, alternate };

inline constexpr std::string_view kStandardTitle = "********** PERSONAL JOURNAL OF VORNEK TALBIN, M.D. **********";
inline constexpr std::string_view kAlternateTitle = "********** PERSONAL JOURNAL OF DR. KESSELBRANT     **********";

struct JournalEntry {
  TitleKind title;                                   // which title line heads the entry
  int line_count;                                    // body lines in use, 2..4
  std::array<std::string_view, kBodyLinesMax> body;  // printable ASCII; unused slots empty
};

// Entry k is kEntries[k - 1].
extern const JournalEntry kEntries[kEntryCount];

constexpr std::string_view title_text(TitleKind kind) {
  return kind == TitleKind::alternate ? kAlternateTitle : kStandardTitle;
}

// Prints entry k: its title line, an empty line, the body lines, an empty
// line. Precondition: 1 <= k <= kEntryCount.
void show_entry(int k);

// The entry a counter value selects: the first k in 1..50 that equals it
// exactly, or 0 when none does (a fraction, a value out of range, a NaN).
int entry_for_counter(float n);

}  // namespace journal
