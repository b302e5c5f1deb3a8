#include "colorset/chart.hpp"

#include "termio/screen.hpp"

namespace colorset {

void show_banner() {
  for (std::string_view line : kBanner) {
    termio::print_text(line);
    termio::print_line_end();
  }
}

void show_instructions() {
  for (std::string_view line : kInstructions) {
    termio::print_text(line);
    termio::print_line_end();
  }
}

void show_chart() {
  for (const auto& row : kChart) {
    for (const ChartPiece& piece : row) {
      if (piece.color == 0) continue;
      termio::set_color(static_cast<std::int16_t>(piece.color));
      termio::print_text(piece.text);
    }
    termio::print_line_end();
  }
}

}  // namespace colorset
