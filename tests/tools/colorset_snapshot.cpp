// The picture of colorset's screen in the README: the program's real output
// read back through the terminal emulator of the end-to-end tests and drawn
// as SVG, cell by cell. A tool, not a test: it is built with the tests and
// run by hand to draw the picture afresh,
//
//   build/tests/colorset_snapshot doc/colorset.svg
//
// (scripts/screenshot.sh builds it and does just that).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/vt_session.hpp"

namespace termio_test {
namespace {

constexpr int kRows = 25, kCols = 80;
// DejaVu Sans Mono at 14px advances 8.43px; a cell a little taller than
// the glyphs' ascent plus descent keeps the lines apart as on the screen.
constexpr double kCellWidth = 8.4, kCellHeight = 17, kBaseline = 13, kFontSize = 14, kMargin = 12;

const Rgb kDefaultForeground{0xAA, 0xAA, 0xAA}, kBlack{0, 0, 0};

std::string hex(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

std::string num(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

Rgb foreground(const Cell& cell) { return cell.fg.is_default ? kDefaultForeground : cell.fg.rgb; }
Rgb background(const Cell& cell) { return cell.bg.is_default ? kBlack : cell.bg.rgb; }

// Box-drawing characters are drawn as lines that run to the cell's edges,
// so that the frame joins whatever font the viewer has. Each side's line is
// 0 none, 1 single, 2 double.
struct BoxSides {
  int up, down, left, right;
};

const std::map<std::string, BoxSides>& box_characters() {
  static const std::map<std::string, BoxSides> table = {
      // clang-format off
      {"─", {0, 0, 1, 1}}, {"│", {1, 1, 0, 0}}, {"┌", {0, 1, 0, 1}}, {"┐", {0, 1, 1, 0}},
      {"└", {1, 0, 0, 1}}, {"┘", {1, 0, 1, 0}}, {"├", {1, 1, 0, 1}}, {"┤", {1, 1, 1, 0}},
      {"┬", {0, 1, 1, 1}}, {"┴", {1, 0, 1, 1}}, {"┼", {1, 1, 1, 1}}, {"═", {0, 0, 2, 2}},
      {"║", {2, 2, 0, 0}}, {"╔", {0, 2, 0, 2}}, {"╗", {0, 2, 2, 0}}, {"╚", {2, 0, 0, 2}},
      {"╝", {2, 0, 2, 0}},
      // clang-format on
  };
  return table;
}

// The path of a box character in the cell whose top left corner is x, y.
// Single lines meet in the middle; the double corners have an outer and an
// inner line, each turning once.
std::string box_path(const BoxSides& s, double x, double y) {
  const double w = kCellWidth, h = kCellHeight, cx = x + w / 2, cy = y + h / 2, d = 1.5;
  // Built piece by piece: "M" + std::string&& trips g++ 12's false
  // -Wrestrict in optimised builds.
  auto step = [](char op, double px, double py) {
    std::string out(1, op);
    out += num(px);
    out += ' ';
    out += num(py);
    return out;
  };
  auto move = [&](double px, double py) { return step('M', px, py); };
  auto line = [&](double px, double py) { return step('L', px, py); };
  std::string p;
  bool doubled = s.up == 2 || s.down == 2 || s.left == 2 || s.right == 2;
  if (!doubled) {
    if (s.up) p += move(cx, y) + line(cx, cy);
    if (s.down) p += move(cx, cy) + line(cx, y + h);
    if (s.left) p += move(x, cy) + line(cx, cy);
    if (s.right) p += move(cx, cy) + line(x + w, cy);
    return p;
  }
  bool vertical = s.up || s.down, horizontal = s.left || s.right;
  if (vertical && !horizontal) return move(cx - d, y) + line(cx - d, y + h) + move(cx + d, y) + line(cx + d, y + h);
  if (horizontal && !vertical) return move(x, cy - d) + line(x + w, cy - d) + move(x, cy + d) + line(x + w, cy + d);
  // A corner: the horizontal line comes in from one side, the vertical
  // leaves to the other; the line nearer the corner's outside turns wider.
  double hx = s.left ? x : x + w, vy = s.up ? y : y + h;
  double toward_h = s.left ? -1 : 1, toward_v = s.up ? -1 : 1;
  double outer_x = cx - toward_h * d, outer_y = cy - toward_v * d;
  double inner_x = cx + toward_h * d, inner_y = cy + toward_v * d;
  return move(hx, outer_y) + line(outer_x, outer_y) + line(outer_x, vy) + move(hx, inner_y) + line(inner_x, inner_y) +
         line(inner_x, vy);
}

// The screen as SVG: black, then the backgrounds that are not black, then
// the text in runs of one colour with every character placed in its own
// cell, the box characters as lines, and the cursor.
std::string screen_svg(const VtSession& s) {
  const double width = 2 * kMargin + kCols * kCellWidth, height = 2 * kMargin + kRows * kCellHeight;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" xml:space=\"preserve\" width=\"" << num(width) << "\" height=\""
      << num(height) << "\" viewBox=\"0 0 " << num(width) << " " << num(height) << "\">\n"
      << "<!-- colorset's first screen, 80 columns by 25 lines, drawn from what the program wrote to the\n"
         "     terminal (scripts/screenshot.sh). Blinking text, the chart's colours 16 to 31, is underlined\n"
         "     and blinks where the viewer runs animations; Color 16 blinks in black on black and cannot\n"
         "     be seen, as on the screen itself. -->\n"
      << "<style>\n"
         "  text { font-family: 'DejaVu Sans Mono', Menlo, Consolas, monospace; font-size: "
      << num(kFontSize)
      << "px; white-space: pre; }\n"
         "  .blink { animation: blink 1.07s step-end infinite; }\n"
         "  @keyframes blink { 50% { opacity: 0; } }\n"
         "</style>\n"
      << "<rect width=\"" << num(width) << "\" height=\"" << num(height) << "\" rx=\"6\" fill=\"#000000\"/>\n";

  auto cell_x = [](int col) { return kMargin + (col - 1) * kCellWidth; };
  auto cell_y = [](int row) { return kMargin + (row - 1) * kCellHeight; };

  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kCols;) {
      Rgb bg = background(s.cell(row, col));
      int end = col;
      while (end <= kCols && background(s.cell(row, end)) == bg) ++end;
      if (!(bg == kBlack))
        svg << "<rect x=\"" << num(cell_x(col)) << "\" y=\"" << num(cell_y(row)) << "\" width=\""
            << num((end - col) * kCellWidth) << "\" height=\"" << num(kCellHeight) << "\" fill=\"" << hex(bg)
            << "\"/>\n";
      col = end;
    }
  }

  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kCols;) {
      Cell first = s.cell(row, col);
      if (first.text == " ") {
        ++col;
        continue;
      }
      Rgb fg = foreground(first);
      bool blink = first.blink;
      if (auto box = box_characters().find(first.text); box != box_characters().end()) {
        std::string path;
        for (; col <= kCols; ++col) {
          Cell cell = s.cell(row, col);
          auto sides = box_characters().find(cell.text);
          if (sides == box_characters().end() || !(foreground(cell) == fg) || cell.blink != blink) break;
          path += box_path(sides->second, cell_x(col), cell_y(row));
        }
        svg << "<path" << (blink ? " class=\"blink\"" : "") << " d=\"" << path << "\" stroke=\"" << hex(fg)
            << "\" stroke-width=\"1.2\" fill=\"none\"/>\n";
        continue;
      }
      // A run: cells of one colour and blink, blanks inside it included,
      // each character placed in its own cell.
      int last = col;
      for (int c = col; c <= kCols; ++c) {
        Cell cell = s.cell(row, c);
        if (cell.text == " ") continue;
        if (!(foreground(cell) == fg) || cell.blink != blink || box_characters().count(cell.text)) break;
        last = c;
      }
      std::string text, xs;
      for (int c = col; c <= last; ++c) {
        text += s.cell(row, c).text;
        if (c > col) xs += ' ';
        xs += num(cell_x(c));
      }
      svg << "<text" << (blink ? " class=\"blink\"" : "") << " x=\"" << xs << "\" y=\"" << num(cell_y(row) + kBaseline)
          << "\" fill=\"" << hex(fg) << "\">" << escaped(text) << "</text>\n";
      if (blink)
        svg << "<rect x=\"" << num(cell_x(col)) << "\" y=\"" << num(cell_y(row) + kBaseline + 2) << "\" width=\""
            << num((last - col + 1) * kCellWidth) << "\" height=\"1\" fill=\"" << hex(fg) << "\"/>\n";
      col = last + 1;
    }
  }

  VtSession::Cursor cursor = s.cursor();
  if (cursor.visible) {
    Rgb color = foreground(s.cell(cursor.row, cursor.col));
    svg << "<rect class=\"blink\" x=\"" << num(cell_x(cursor.col)) << "\" y=\""
        << num(cell_y(cursor.row) + kCellHeight - 3) << "\" width=\"" << num(kCellWidth) << "\" height=\"2\" fill=\""
        << hex(color) << "\"/>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

// The screen at the question, drawn as SVG into `target`; 0, or 1 with the
// reason on standard error.
int draw(const char* target) {
  TempDir dir;
  VtSession s({.argv = {COLORSET_PATH}, .cwd = dir.path(), .rows = kRows, .cols = kCols, .truecolor = true});
  testing::AssertionResult asked =
      s.wait_for([&] { return s.row_text(22) == "What color do you want?" && s.cursor().col == 25; }, kDefaultWait,
                 "the question");
  if (!asked) {
    std::fprintf(stderr, "colorset_snapshot: %s\n", asked.message());
    return 1;
  }
  std::string svg = screen_svg(s);
  s.send("\x1c");
  if (s.wait_exit() != ExitStatus::exited(0)) {
    std::fprintf(stderr, "colorset_snapshot: colorset did not end on its break key\n");
    return 1;
  }
  std::ofstream out(target, std::ios::binary);
  out << svg;
  out.close();
  if (!out.good()) {
    std::fprintf(stderr, "colorset_snapshot: cannot write %s\n", target);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace termio_test

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: colorset_snapshot FILE.svg\n");
    return 2;
  }
  return termio_test::draw(argv[1]);
}
