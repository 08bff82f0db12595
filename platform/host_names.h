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

}  // namespace kx
