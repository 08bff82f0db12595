// The access rights check: the list found on the block grid, the log-in box, the comparison.
#pragma once

#include <cstdint>

#include "extract/run.h"

namespace kx {

// 1 when access is granted, 0 when refused.
int read_access_rights(Run& run);
// The refusal box; sounds bong, cursor to row 24; does not wait.
void invalid_user(Console& con);

}  // namespace kx
