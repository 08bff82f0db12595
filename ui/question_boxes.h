// The boxes that ask: the log-in box, the design lock box and the Ctrl-Break questions.
//
// They draw and read keys only. What is typed comes back in line buffers of the Console::cgets
// form (buf[0] the capacity with the terminator, buf[1] the count, the text from buf[2]); the
// caller turns it into whatever it needs and clears the buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console.h"

namespace kx {

// Capacities of the typed lines, terminator included.
inline constexpr size_t kUseridLine = 21;
inline constexpr size_t kPasswordLine = 11;
// Size of a buffer for a line of capacity `capacity`.
constexpr size_t line_buffer_size(size_t capacity) {
  return 2 + capacity + 1;
}

// The log-in box over the cleared screen, with the database name `name_ptr` (cut to fit); reads
// the user id (echoed) into `userid` and the password (echoed as blanks in the box's colours)
// into `password`, both of line_buffer_size(kUseridLine) bytes; ends with the full screen
// cleared.
void login_box(Console& con, std::string_view name_ptr, char* userid, char* password);

// The design lock box; reads the password (echoed as blanks) into `password`, of
// line_buffer_size(kPasswordLine) bytes. Leaves its one-row password field as the window.
void lock_box(Console& con, char* password);

// The refusal box of the access check and the design lock; sounds bong, cursor to row 24;
// does not wait.
void invalid_user(Console& con);

// The Ctrl-Break question over the progress screen, which shows `name_ptr`, `output_filename`
// and `num_data_recs`. True when the user answered 'y': the screen then says the extraction was
// cancelled, cursor home. Any other key: the progress screen is drawn again (without the figure
// and the bar, which come back at their next change) and false.
bool break_box(Console& con, std::string_view name_ptr, std::string_view output_filename,
               int32_t num_data_recs);

// Reads a line like Console::cgets, but echoes a blank in the current colours for each character
// taken, so nothing of the text reaches the screen. Backspace and Left erase; other extended keys
// are ignored; Enter ends; every other byte, Esc included, is a character while there is room.
char* read_hidden_line(Console& con, char* buf);

}  // namespace kx
