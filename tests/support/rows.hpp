// Tables of cases: each row runs in a scope of its own.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace termio_test {

// Runs `check` on every row of a table of cases (rows with a `name`), each
// under its row's name: an ASSERT that fails ends that row only, and the
// rows after it still run.
template <typename Rows, typename Check>
void for_each_row(const Rows& rows, Check check) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    check(row);
  }
}

// A row's name ("journal then ls typed at once") as the name of a
// parameterized test: every character that is not a letter or digit an
// underscore.
inline std::string row_name(const char* name) {
  std::string text;
  for (const char* c = name; *c != '\0'; ++c) text += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return text;
}

}  // namespace termio_test
