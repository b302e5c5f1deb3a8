// The entry table: what every page must keep to so that it prints as one
// tidy block inside the 80 columns, and the dates a reader follows from the
// first run to the fiftieth.
#include "journal/entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "termio/internal/display.hpp"
#include "termio/screen.hpp"

namespace {

using journal::JournalEntry;
using journal::kEntries;
using journal::kEntryCount;
using journal::kEntryWidth;
using journal::TitleKind;

const JournalEntry& entry(int k) { return kEntries[k - 1]; }

std::string_view body_line(int k, int i) { return entry(k).body[static_cast<std::size_t>(i)]; }

// ---------------------------------------------------------------------------
// Shape of the body lines

TEST(EntryTable, BodyLineCountsMatchTheJournal) {
  // Entry 1's count takes in its date line.
  constexpr std::array<int, kEntryCount> kCounts = {
      3, 2, 3, 2, 2, 3, 2, 3, 3, 3,  //  1..10
      2, 4, 2, 3, 4, 2, 3, 4, 3, 3,  // 11..20
      2, 2, 2, 2, 4, 4, 3, 2, 2, 3,  // 21..30
      2, 4, 4, 3, 4, 3, 2, 3, 2, 3,  // 31..40
      3, 3, 3, 3, 3, 4, 3, 4, 3, 4,  // 41..50
  };
  for (int k = 1; k <= kEntryCount; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    EXPECT_EQ(entry(k).line_count, kCounts[static_cast<std::size_t>(k - 1)]);
    // A slot in use but empty would print a stray empty line; a filled slot
    // past the count would never be printed.
    for (int i = 0; i < journal::kBodyLinesMax; ++i) {
      EXPECT_EQ(body_line(k, i).empty(), i >= entry(k).line_count) << "line " << i + 1;
    }
  }
}

TEST(EntryTable, BodyLinesArePrintableAndNoWiderThanTheTitle) {
  std::size_t widest = 0;
  for (int k = 1; k <= kEntryCount; ++k) {
    for (int i = 0; i < entry(k).line_count; ++i) {
      const std::string_view line = body_line(k, i);
      SCOPED_TRACE("entry " + std::to_string(k) + ", line " + std::to_string(i + 1));
      EXPECT_LE(line.size(), static_cast<std::size_t>(kEntryWidth)) << line;
      for (const char c : line) {
        // A control code would move the cursor; a byte above 126 would show
        // as a code page 437 symbol.
        EXPECT_TRUE(c >= 32 && c <= 126) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
      }
      widest = std::max(widest, line.size());
    }
  }
  // The body is set to the title's width: the longest lines fill it exactly.
  EXPECT_EQ(widest, static_cast<std::size_t>(kEntryWidth));
}

TEST(EntryTable, NoBodyLineIsRepeated) {
  // A line pasted twice is the usual slip when a page is rewritten.
  std::set<std::string_view> seen;
  for (int k = 1; k <= kEntryCount; ++k) {
    for (int i = 0; i < entry(k).line_count; ++i) {
      EXPECT_TRUE(seen.insert(body_line(k, i)).second) << "entry " << k << " repeats \"" << body_line(k, i) << "\"";
    }
  }
}

TEST(EntryTable, NoLineEndsOnATitlePartedFromItsName) {
  // "Mrs." at a line end and "Fenwick" at the start of the next reads as two
  // people; the title and its name stay on one line.
  constexpr std::array<std::string_view, 3> kTitles = {" Mrs.", " Dr.", " St."};
  for (int k = 1; k <= kEntryCount; ++k) {
    for (int i = 0; i < entry(k).line_count; ++i) {
      for (const std::string_view title : kTitles) {
        EXPECT_FALSE(body_line(k, i).ends_with(title))
            << "entry " << k << ", line " << i + 1 << ": " << body_line(k, i);
      }
    }
  }
}

TEST(EntryTable, NoLineEndsOnAnArticle) {
  // "the" at a line end leaves its noun to the next line, where the reader
  // meets it cold; the article and its noun stay on one line.
  constexpr std::array<std::string_view, 3> kArticles = {"a", "an", "the"};
  for (int k = 1; k <= kEntryCount; ++k) {
    for (int i = 0; i < entry(k).line_count; ++i) {
      const std::string_view line = body_line(k, i);
      const std::size_t blank = line.find_last_of(' ');
      const std::string_view last = blank == std::string_view::npos ? line : line.substr(blank + 1);
      std::string word(last);
      for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      EXPECT_EQ(std::find(kArticles.begin(), kArticles.end(), word), kArticles.end())
          << "entry " << k << ", line " << i + 1 << ": " << line;
    }
  }
}

// ---------------------------------------------------------------------------
// Titles

TEST(EntryTable, TitleLinesAreExactlyTheirText) {
  EXPECT_EQ(journal::kStandardTitle, "********** PERSONAL JOURNAL OF VORNEK TALBIN, M.D. **********");
  // Five blanks pad the shorter name to the standard title's width.
  EXPECT_EQ(journal::kAlternateTitle, "********** PERSONAL JOURNAL OF DR. KESSELBRANT     **********");
  EXPECT_EQ(journal::kStandardTitle.size(), 61u);
  EXPECT_EQ(journal::kAlternateTitle.size(), 61u);
  EXPECT_EQ(journal::title_text(TitleKind::standard), journal::kStandardTitle);
  EXPECT_EQ(journal::title_text(TitleKind::alternate), journal::kAlternateTitle);
}

TEST(EntryTable, OnlyEntry26CarriesTheColleaguesTitle) {
  for (int k = 1; k <= kEntryCount; ++k) {
    EXPECT_EQ(entry(k).title, k == 26 ? TitleKind::alternate : TitleKind::standard) << "entry " << k;
  }
}

// ---------------------------------------------------------------------------
// Dates

// The date at the start of a first body line, as written there.
struct WrittenDate {
  int month = 0;                  // 1..12
  int day = 0;                    // 1..31
  std::optional<int> second_day;  // "April 11/12": a night that ran past midnight
  std::optional<int> year;        // absent where the date has no comma and year
  std::string_view rest;          // what follows the date
};

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// A whole number of 1 to max_digits digits, without a leading zero.
std::optional<int> take_number(std::string_view& text, std::size_t max_digits) {
  std::size_t digits = 0;
  while (digits < text.size() && digits <= max_digits && text[digits] >= '0' && text[digits] <= '9') {
    ++digits;
  }
  if (digits == 0 || digits > max_digits || text[0] == '0') return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[i] - '0');
  text.remove_prefix(digits);
  return value;
}

// "Month D", "Month D/D", either followed by ", YYYY" or not.
std::optional<WrittenDate> parse_date(std::string_view text) {
  WrittenDate date;
  for (std::size_t m = 0; m < kMonthNames.size() && date.month == 0; ++m) {
    if (take(text, std::string(kMonthNames[m]) + " ")) date.month = static_cast<int>(m) + 1;
  }
  if (date.month == 0) return std::nullopt;
  const auto day = take_number(text, 2);
  if (!day || *day > 31) return std::nullopt;
  date.day = *day;
  if (take(text, "/")) {
    date.second_day = take_number(text, 2);
    if (!date.second_day) return std::nullopt;
  }
  if (take(text, ", ")) {
    std::string_view digits = text;
    date.year = take_number(text, 4);
    if (!date.year || digits.size() - text.size() != 4) return std::nullopt;
  }
  date.rest = text;
  return date;
}

// How an entry's first line opens.
enum class DateForm {
  date_line,   // 22 blanks, "DATE:" and the date, nothing else
  dated,       // "Month D, YYYY..." and the first words
  night,       // the same with two days joined by a slash
  no_year,     // "Month D..." and the first words
  date_alone,  // "Month D, YYYY..." and nothing more
};

DateForm form_of(int k) {
  switch (k) {
    case 1: return DateForm::date_line;
    case 3: return DateForm::night;
    case 12: return DateForm::date_alone;
    case 13: return DateForm::no_year;
    default: return DateForm::dated;
  }
}

// Parses entry k's date and checks it is written in the entry's form.
WrittenDate checked_date(int k) {
  std::string_view line = body_line(k, 0);
  const DateForm form = form_of(k);
  if (form == DateForm::date_line) {
    // No blank after the colon: the date follows it at once.
    EXPECT_TRUE(take(line, std::string(22, ' ') + "DATE:")) << body_line(k, 0);
  }
  const auto parsed = parse_date(line);
  EXPECT_TRUE(parsed.has_value()) << body_line(k, 0);
  if (!parsed) return {};
  const WrittenDate& date = *parsed;
  EXPECT_EQ(date.year.has_value(), form != DateForm::no_year);
  EXPECT_EQ(date.second_day.has_value(), form == DateForm::night);
  if (date.second_day) {
    EXPECT_EQ(*date.second_day, date.day + 1);
  }

  std::string_view rest = date.rest;
  if (form == DateForm::date_line) {
    EXPECT_EQ(rest, "") << "nothing may follow the year";
    return date;
  }
  EXPECT_TRUE(take(rest, "...")) << body_line(k, 0);
  if (form == DateForm::date_alone) {
    EXPECT_EQ(rest, "");
    return date;
  }
  std::size_t blanks = 0;
  while (blanks < rest.size() && rest[blanks] == ' ') ++blanks;
  EXPECT_LE(blanks, 2u) << body_line(k, 0);
  EXPECT_LT(blanks, rest.size()) << "the first words must follow the dots";
  return date;
}

TEST(EntryTable, FirstLinesOpenWithTheirDateForm) {
  for (int k = 1; k <= kEntryCount; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    checked_date(k);
  }
}

// Every entry's date, index k for entry k. The page without a year belongs
// to the year of the page before it, or, when that would put it before that
// page, to the year of the page after.
std::array<WrittenDate, kEntryCount + 1> entry_dates() {
  std::array<WrittenDate, kEntryCount + 1> dates;
  for (int k = 1; k <= kEntryCount; ++k) dates[static_cast<std::size_t>(k)] = checked_date(k);
  WrittenDate& undated = dates[13];
  EXPECT_FALSE(undated.year.has_value());
  if (!undated.year && dates[12].year && dates[14].year) {
    undated.year = std::make_tuple(undated.month, undated.day) > std::make_tuple(dates[12].month, dates[12].day)
                       ? *dates[12].year
                       : *dates[14].year;
  }
  return dates;
}

TEST(EntryTable, DatesRunForwardOverThreeCalendarYears) {
  const auto dates = entry_dates();
  const auto when = [&](int k) {
    const WrittenDate& d = dates[static_cast<std::size_t>(k)];
    return std::make_tuple(d.year.value_or(0), d.month, d.day);
  };
  for (int k = 2; k <= kEntryCount; ++k) {
    EXPECT_LT(when(k - 1), when(k)) << "entry " << k << " is not later than entry " << k - 1;
  }
  EXPECT_EQ(std::get<0>(when(kEntryCount)) - std::get<0>(when(1)), 2) << "the journal covers three calendar years";
}

// ---------------------------------------------------------------------------
// Weekdays

constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The body as one run of words, so that "since" and the day it governs may
// stand on two lines.
std::string body_text(int k) {
  std::string text;
  for (int i = 0; i < entry(k).line_count; ++i) {
    if (i > 0) text += ' ';
    text += body_line(k, i);
  }
  return text;
}

// What is wrong with the weekdays an entry written on `date` names, one text
// per fault. A weekday is read three ways: "Thursday the 3rd" is the 3rd of
// the entry's month, or of the month before when the entry's day is earlier;
// "since Friday" is one of the six days before the entry; any other weekday,
// as in "the Saturday boat", is the day the entry was written.
std::vector<std::string> weekday_faults(std::chrono::year_month_day date, std::string_view text) {
  using namespace std::chrono;
  std::vector<std::string> faults;
  const weekday written{sys_days{date}};
  for (unsigned named = 0; named < kWeekdayNames.size(); ++named) {
    const std::string_view name = kWeekdayNames[named];
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((at > 0 && is_letter(text[at - 1])) || (end < text.size() && is_letter(text[end]))) continue;
      std::string_view after = text.substr(end);
      std::optional<int> day_of_month;
      if (take(after, " the ")) day_of_month = take_number(after, 2);
      if (day_of_month) {
        year_month month = date.year() / date.month();
        if (static_cast<unsigned>(*day_of_month) > static_cast<unsigned>(date.day())) month -= months{1};
        const year_month_day meant = month / day{static_cast<unsigned>(*day_of_month)};
        if (!meant.ok() || weekday{sys_days{meant}} != weekday{named}) {
          faults.push_back(std::string(name) + " the " + std::to_string(*day_of_month) + " is not that day");
        }
      } else if (at >= 6 && text.substr(at - 6, 6) == "since ") {
        if (written == weekday{named}) faults.push_back("since " + std::string(name) + " names the entry's own day");
      } else if (written != weekday{named}) {
        faults.push_back(std::string(name) + " on a " + std::string(kWeekdayNames[written.c_encoding()]));
      }
    }
  }
  return faults;
}

TEST(EntryTable, WeekdaysNamedMatchTheCalendar) {
  // A page moved to another date keeps the weekday it named: an operation
  // set on a Sunday, "the Saturday boat" on a Sunday.
  const auto dates = entry_dates();
  for (int k = 1; k <= kEntryCount; ++k) {
    const WrittenDate& d = dates[static_cast<std::size_t>(k)];
    const std::chrono::year_month_day date{std::chrono::year{d.year.value_or(0)},
                                           std::chrono::month{static_cast<unsigned>(d.month)},
                                           std::chrono::day{static_cast<unsigned>(d.day)}};
    SCOPED_TRACE("entry " + std::to_string(k));
    ASSERT_TRUE(date.ok()) << "no such day: " << body_line(k, 0);
    EXPECT_EQ(weekday_faults(date, body_text(k)), std::vector<std::string>{}) << body_text(k);
  }
}

// ---------------------------------------------------------------------------
// The printed entry

std::string screen_line(int line) {
  std::string text;
  for (const termio::ScreenCell& cell : std::span(termio::screen().text.cells(line), termio::kLineWidth))
    text += static_cast<char>(cell.code);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(ShowEntry, PrintsTitleEmptyLineBodyEmptyLine) {
  // Every entry, so that each line count and title kind is printed once: a
  // loop off by one drops or repeats a line, a lost line end runs two
  // lines together.
  for (int k = 1; k <= kEntryCount; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    termio::internal::detach_for_tests({1, 1, termio::kScreenLines, true});
    termio::start_screen();
    termio::clear_screen();

    journal::show_entry(k);

    const int count = entry(k).line_count;
    EXPECT_EQ(screen_line(1), journal::title_text(entry(k).title));
    EXPECT_EQ(screen_line(2), "");
    for (int i = 0; i < count; ++i) EXPECT_EQ(screen_line(3 + i), body_line(k, i));
    EXPECT_EQ(screen_line(3 + count), "");
    EXPECT_EQ(termio::screen().cursor_line, 4 + count);
    EXPECT_EQ(termio::screen().cursor_column, 1);
  }
}

// ---------------------------------------------------------------------------
// Choosing the entry for a counter

TEST(EntryForCounter, SelectsOnlyExactWholeNumbersInTheCycle) {
  for (int k = 1; k <= kEntryCount; ++k) EXPECT_EQ(journal::entry_for_counter(static_cast<float>(k)), k);

  struct Case {
    const char* name;
    float counter;
  };
  const Case kNoEntry[] = {
      {"zero matches no entry", 0.0f},
      {"negative zero matches no entry", -0.0f},
      {"the wrap value matches no entry", static_cast<float>(journal::kCounterWrap)},
      {"a fraction matches no entry", 2.5f},
      {"one unit in the last place above 1 matches no entry", std::nextafter(1.0f, 2.0f)},
      {"one unit in the last place below 50 matches no entry", std::nextafter(50.0f, 0.0f)},
      {"a negative counter matches no entry", -3.0f},
      {"a NaN matches no entry", std::numeric_limits<float>::quiet_NaN()},
      {"an infinity matches no entry", std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : kNoEntry) EXPECT_EQ(journal::entry_for_counter(c.counter), 0) << c.name;
}

}  // namespace
