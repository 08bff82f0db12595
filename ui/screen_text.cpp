// Framed box lines and texts cut to fit their field.
#include "ui/screen_text.h"

#include <algorithm>

namespace kx {

std::string frame_top(int inner) {
  // A negative `inner` counts as 0, so the string has at least the two cells that front() and
  // back() write to; 35 gives 37 cells.
  std::string line(static_cast<size_t>(inner > 0 ? inner : 0) + 2, kFrameDouble);
  line.front() = kFrameTopLeft;
  line.back() = kFrameTopRight;
  return line;
}

std::string frame_bottom(int inner) {
  std::string line(static_cast<size_t>(inner > 0 ? inner : 0) + 2, kFrameDouble);
  line.front() = kFrameBottomLeft;
  line.back() = kFrameBottomRight;
  return line;
}

std::string framed(std::string_view text, int inner) {
  const size_t cells = static_cast<size_t>(inner > 0 ? inner : 0);
  std::string line(cells + 2, ' ');
  line.front() = kFrameSide;
  line.back() = kFrameSide;
  // Overwrites as many blanks as it inserts characters, so the length stays `cells` + 2 and the
  // right border keeps its column.
  line.replace(1, text.size() < cells ? text.size() : cells, text.substr(0, cells));
  return line;
}

void draw_lines(Console& con, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) {
    con.cputs(line);
    con.cputs("\n\r");
  }
}

std::string fit_tail(std::string_view text, size_t width) {
  if (text.size() <= width) return std::string(text);
  // No room for the dots plus text: only the last `width` characters remain, none for 0.
  if (width <= 3) return std::string(text.substr(text.size() - width));
  std::string shown = "...";
  shown += text.substr(text.size() - (width - 3));
  return shown;
}

void write_field(Console& con, std::string_view text, size_t width, size_t pad_to) {
  // No allocation: the fields are rewritten for every record the scan takes up.
  static constexpr std::string_view kBlanks = "                                                  ";
  // Counts the cells written, dots included, so the padding knows where to start.
  size_t shown = text.size();
  if (shown > width) {
    if (width > 3) {
      con.cputs("...");
      con.cputs(text.substr(text.size() - (width - 3)));
    } else {
      con.cputs(text.substr(text.size() - width));
    }
    shown = width;
  } else {
    con.cputs(text);
  }
  // Padding stops at the field's end. With both at 36, a 20-character path gets 16 blanks; a
  // 50-character one shows dots, its last 33 and no blanks.
  if (pad_to > width) pad_to = width;
  while (shown < pad_to) {
    // Gaps longer than kBlanks take several passes.
    const size_t n = std::min(pad_to - shown, kBlanks.size());
    con.cputs(kBlanks.substr(0, n));
    shown += n;
  }
}

}  // namespace kx
