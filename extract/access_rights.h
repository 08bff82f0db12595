// The access rights check: the list found on the block grid, the log-in box, the comparison.
#pragma once

#include <cstdint>
#include <functional>

#include "extract/prompter.h"
#include "extract/run.h"

namespace kx {

// Fills `login`; called at most once per check, only when the list has entries.
using AskLogin = std::function<void(Run&, StoredLogin&)>;

// 1 when access is granted, 0 when refused. Asks through get_userid_and_password.
int read_access_rights(Run& run);
// The same with another way of asking (a test, or a run without screens).
int read_access_rights(Run& run, const AskLogin& ask);

// The log-in box: shows run.name_ptr, reads the user id (echoed) and the password (echoed as
// blanks), leaves them in stored form in `login`; ends with the full screen cleared.
void get_userid_and_password(Run& run, StoredLogin& login);

// The refusal box; sounds bong, cursor to row 24; does not wait.
void invalid_user(Console& con);

}  // namespace kx
