// The warning box at start and the message boxes for failures the user can act on.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace kx {

// The warning box; 1 when the user pressed Esc, 0 for Enter; other keys sound wrong_key.
int beta(Console& con);
// The one-line "Unable to open export file" message in the status boxes' message row.
void unable_to_open_export_file(Console& con);
// The box for an output file that cannot be opened, naming `output_filename`; waits for a key.
void export_failure(Console& con, std::string_view output_filename);
// The box for a database file that cannot be opened, naming `name_ptr`; waits for a key.
void source_failure(Console& con, std::string_view name_ptr);
// The box for a source that is no database, or one cut short (`title`, in capitals), naming
// `name_ptr` and `why`; 1 when the user pressed Esc, 0 for Enter (the steps go on); other keys
// sound wrong_key. The screen is cleared when it closes.
int not_a_database(Console& con, std::string_view name_ptr, std::string_view title,
                   std::string_view why);
// The box for memory that cannot be obtained; waits for a key.
void memory_error(Console& con);

}  // namespace kx
