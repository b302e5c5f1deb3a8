// The one version of the build (PROGRAM_VERSION, from CMake's project()) is
// the one colorset's banner shows, the manual pages carry and the Debian
// changelog's newest entry names: a new version set in the build and not
// there fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "colorset/chart.hpp"
#include "support/rows.hpp"

namespace {

struct Place {
  const char* name;
  std::string (*text)();  // where the version stands
  std::string expected;   // what must stand there
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

std::string first_line_of(const std::string& file) {
  std::ifstream in(std::string(SOURCE_DIR) + "/" + file);
  std::string line;
  std::getline(in, line);
  return line;
}

const std::string kVersion = PROGRAM_VERSION;

const Place kPlaces[] = {
    // clang-format off
    {"colorset banner", [] { return std::string(colorset::kBanner[2]); }, " Version " + kVersion + " "},
    {"journal manual page", [] { return first_line_of("doc/journal.1"); }, "\"Vornek Talbin Journal " + kVersion + "\""},
    {"colorset manual page", [] { return first_line_of("doc/colorset.1"); }, "\"Vornek Talbin Journal " + kVersion + "\""},
    {"debian changelog", [] { return first_line_of("cmake/changelog"); }, "journal (" + kVersion + ") "},
    // clang-format on
};

class Version : public testing::TestWithParam<Place> {};

TEST_P(Version, IsTheBuildsOwn) {
  const Place& place = GetParam();
  EXPECT_NE(place.text().find(place.expected), std::string::npos) << place.text();
}

INSTANTIATE_TEST_SUITE_P(Places, Version, testing::ValuesIn(kPlaces),
                         [](const auto& info) { return termio_test::row_name(info.param.name); });

}  // namespace
