// The six help pages, paged with PgDn and PgUp, left with Esc from page 1.
#pragma once

#include <array>
#include <string>

#include "platform/console.h"

namespace kx {

inline constexpr int kHelpPages = 6;

// One help page as it is written to the screen: 25 lines of 80 code page 437 characters.
using HelpPage = std::array<std::string, kRows>;

// Page `page` (1 to 6; others give page 1), built once from the page tables.
const HelpPage& help_page(int page);

// Shows page 1 and pages until the user leaves; redraws the menu screen; returns 0.
int help1(Console& con);

}  // namespace kx
