// Building blocks of the boxes: framed lines in code page 437 and texts cut to fit their field.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace kx {

// Code page 437 cells of the frames, shades and bar.
inline constexpr char kFrameTopLeft = '\xD5';      // ╒
inline constexpr char kFrameTopRight = '\xB8';     // ╕
inline constexpr char kFrameBottomLeft = '\xD4';   // ╘
inline constexpr char kFrameBottomRight = '\xBE';  // ╛
inline constexpr char kFrameDouble = '\xCD';       // ═
inline constexpr char kFrameSide = '\xB3';         // │
inline constexpr char kLightShade = '\xB0';        // ░
inline constexpr char kDarkShade = '\xB2';         // ▓
inline constexpr char kFullBlock = '\xDB';         // █

// "╒═...═╕" and "╘═...═╛" with `inner` double-line cells between the corners.
std::string frame_top(int inner);
std::string frame_bottom(int inner);
// "│" + `text` + blanks up to `inner` cells + "│"; a longer text is cut at `inner`.
std::string framed(std::string_view text, int inner);

// Writes each line followed by a line feed and a carriage return, the way every box is drawn
// (its window one row taller than the box, so the last line feed does not scroll).
void draw_lines(Console& con, std::initializer_list<std::string_view> lines);

// The part of `text` that fits a field of `width` cells: the whole text when it fits, else its
// end behind a leading "..." (the end of a path names the file, which matters most).
std::string fit_tail(std::string_view text, size_t width);

// Writes `text` cut by fit_tail at the cursor, then blanks up to `pad_to` cells in all, so a
// shorter value leaves nothing of a longer one behind. Never reaches the window's last
// column when the window is wider than `width`, so a one-row field never scrolls.
void write_field(Console& con, std::string_view text, size_t width, size_t pad_to = 0);

}  // namespace kx
