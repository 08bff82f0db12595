// File names between the program's code page 437 and the host's UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// A code page 437 name as UTF-8: bytes below 0x80 stay as they are, the upper half becomes the
// character it shows.
std::string name_to_host(std::string_view cp437);

// A UTF-8 host name as code page 437: ASCII stays, characters of the code page's upper half
// become their byte, anything else (characters the code page lacks, malformed UTF-8) becomes '?'.
std::string name_from_host(std::string_view utf8);

// A name (or any text holding one) as it is safe to print on a terminal: control bytes (0-31,
// 127), the C1 controls in UTF-8 (C2 80 to C2 9F) and lone bytes 80-9F become \xHH, so that a
// file named with escape sequences cannot retitle the terminal or change its colours. Every
// other byte stays.
std::string escape_controls(std::string_view text);

}  // namespace kx
