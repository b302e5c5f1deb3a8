// The colour set-up's screen: the banner, the instructions and the chart of
// the 31 colours, each piece printed in its own colour.
#pragma once

#include <string_view>

namespace colorset {

inline constexpr int kBannerLines = 6;
inline constexpr int kChartRows = 8;
inline constexpr int kChartColumns = 4;
inline constexpr float kLowestColor = 1;
inline constexpr float kHighestColor = 31;

// Code page 437 bytes: 201 ╔, 205 ═, 187 ╗, 186 ║, 196 ─, 200 ╚, 188 ╝.
inline constexpr std::string_view kBanner[kBannerLines] = {
    // clang-format off
    "                   \xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB ",
    "                   \xBA         Vornek Talbin Journal         \xBA ",
    "                   \xBA             Version 1.21              \xBA ",
    "                   \xBA       \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4         \xBA ",
    "                   \xBA           COLOR SET-UP MENU           \xBA ",
    "                   \xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC ",
    // clang-format on
};

inline constexpr std::string_view kInstructions[2] = {
    "    Choose what color you want the entries to be by typing in the number of",
    "the color you want.  The colors are listed below.",
};

inline constexpr std::string_view kQuestion = "What color do you want";

struct ChartPiece {
  int color;              // the foreground it is printed in; 0 marks no piece
  std::string_view text;  // its label, blanks before it included
};

inline constexpr ChartPiece kChart[kChartRows][kChartColumns] = {
    {{1, "Color 1"}, {9, "          Color  9"}, {17, "          Color  17"}, {25, "          Color  25"}},
    {{2, "Color 2"}, {10, "          Color 10"}, {18, "          Color  18"}, {26, "          Color  26"}},
    {{3, "Color 3"}, {11, "          Color 11"}, {19, "          Color  19"}, {27, "          Color  27"}},
    {{4, "Color 4"}, {12, "          Color 12"}, {20, "          Color  20"}, {28, "          Color  28"}},
    {{5, "Color 5"}, {13, "          Color 13"}, {21, "          Color  21"}, {29, "          Color  29"}},
    {{6, "Color 6"}, {14, "          Color 14"}, {22, "          Color  22"}, {30, "          Color  30"}},
    {{7, "Color 7"}, {15, "          Color 15"}, {23, "          Color  23"}, {31, "          Color  31"}},
    {{8, "Color 8"}, {16, "          Color 16"}, {24, "          Color  24"}, {0, ""}},
};

// The steps that draw one whole screen, from the empty screen to the chart.
void show_banner();
void show_instructions();
void show_chart();

}  // namespace colorset
