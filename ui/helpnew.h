// The six help pages, paged with PgDn and PgUp, left with Esc from page 1.
#pragma once

#include "platform/console.h"

namespace kx {

// Shows page 1 and pages until the user leaves; redraws the menu screen; returns 0.
int help1(Console& con);

}  // namespace kx
