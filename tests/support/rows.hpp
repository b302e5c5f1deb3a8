// Tables of cases: each row runs in a scope of its own.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace termio_test
