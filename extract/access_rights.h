// The access rights check: the list found on the block grid, the log-in box, the comparison.
#pragma once

#include <cstdint>
#include <functional>

#include "extract/prompter.h"
#include "extract/run.h"

namespace kx {

// Fills `login`; called at most once per check, only when the list has entries.
using AskLogin = std::function<void(Run&, StoredLogin&)>;

// 1 when access is granted, 0 when refused. Asks through run.prompter (none: nothing typed).
int read_access_rights(Run& run);
// The same with another way of asking (a test).
int read_access_rights(Run& run, const AskLogin& ask);

}  // namespace kx
