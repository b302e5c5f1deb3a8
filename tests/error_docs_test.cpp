// The error numbers a person meets are explained where a person looks: every
// number the programs can raise (termio/errors.hpp names them all) stands in
// the README's error table and in the DIAGNOSTICS of each program's manual
// page that can raise it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

std::string read(const std::string& relative) {
  std::ifstream file(std::string(SOURCE_DIR) + "/" + relative);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The numbers of every named error: `inline constexpr int kErrorX = N;`.
std::set<int> named_errors() {
  const std::string text = read("termio/errors.hpp");
  const std::regex named(R"(constexpr int kError\w+ = (\d+);)");
  std::set<int> numbers;
  for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
    numbers.insert(std::stoi((*it)[1]));
  }
  return numbers;
}

// Every number in the first group of each match of `entry`, within the part
// of `text` from `from` up to the next `to`.
std::set<int> numbers_in(const std::string& text, const std::string& from, const std::string& to,
                         const std::regex& entry) {
  const std::size_t begin = text.find(from);
  std::set<int> numbers;
  if (begin == std::string::npos) return numbers;
  const std::string part = text.substr(begin, text.find(to, begin + 1) - begin);
  const std::regex number(R"(\d+)");
  for (std::sregex_iterator it(part.begin(), part.end(), entry), end; it != end; ++it) {
    const std::string found = (*it)[1];
    for (std::sregex_iterator n(found.begin(), found.end(), number); n != end; ++n) numbers.insert(std::stoi(n->str()));
  }
  return numbers;
}

// The numbers in the first cell of the rows of the README's error table.
std::set<int> readme_errors() {
  return numbers_in(read("README.md"), "| Error | Meaning |", "\n\n", std::regex(R"(\n\| ([0-9, ]+) \|)"));
}

// The numbers a manual page explains: the .B and .BR tags of its "Error
// numbers" list in DIAGNOSTICS.
std::set<int> manual_errors(const std::string& page) {
  return numbers_in(read(page), ".SS Error numbers", ".SS", std::regex(R"(\.TP\n\.BR? ([^\n]+))"));
}

TEST(ErrorDocs, EveryErrorTheProgramsRaiseIsExplained) {
  // Neither program can meet these: their file numbers and names are fixed,
  // and each closes what it opens.
  const std::set<int> library_only = {54, 55, 64};
  // colorset reads no settings file and sets only colours of its own.
  const std::set<int> journal_only = {5, 53, 62};
  const std::set<int> readme = readme_errors();
  const std::set<int> journal = manual_errors("doc/journal.1");
  const std::set<int> colorset = manual_errors("doc/colorset.1");
  const std::set<int> named = named_errors();
  ASSERT_GT(named.size(), 10u) << "termio/errors.hpp could not be read";
  for (int number : named) {
    if (library_only.count(number) > 0) continue;
    SCOPED_TRACE("error " + std::to_string(number));
    EXPECT_EQ(readme.count(number), 1u) << "missing from the README's error table";
    EXPECT_EQ(journal.count(number), 1u) << "missing from journal(1)'s DIAGNOSTICS";
    if (journal_only.count(number) == 0) {
      EXPECT_EQ(colorset.count(number), 1u) << "missing from colorset(1)'s DIAGNOSTICS";
    }
  }
}

}  // namespace
