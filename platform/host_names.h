// File names between the program's code page 437 and the host's UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// Names inside the program are code page 437; on the host they are UTF-8. A host name is
// carried losslessly: a character the code page lacks (Søren's ø, 日, €) is kept as the mark
// kNameCharacter followed by its UTF-8 bytes, and a byte that is no UTF-8 (a name made under
// another character set) or one of the marks itself as kNameByte followed by that byte. So
// name_to_host(name_from_host(h)) == h for every host name h.
inline constexpr uint8_t kNameCharacter = 0x10;
inline constexpr uint8_t kNameByte = 0x11;

// A code page 437 name as UTF-8: bytes below 0x80 stay as they are, the upper half becomes the
// character it shows, marked characters and bytes come back as they were on the host.
std::string name_to_host(std::string_view cp437);

// A UTF-8 host name as code page 437: ASCII stays, characters of the code page's upper half
// become their byte, anything else is marked (see above).
std::string name_from_host(std::string_view utf8);

// A name as the 80x25 screen can show it: marked characters as their code point in braces
// ("{65E5}"), marked bytes as "{xE9}"; every other byte stays.
std::string name_for_screen(std::string_view cp437);

// A name (or any text holding one) as it is safe to print on a terminal: control bytes (0-31,
// 127), the C1 controls in UTF-8 (C2 80 to C2 9F) and lone bytes 80-9F become \xHH, so that a
// file named with escape sequences cannot retitle the terminal or change its colours. Every
// other byte stays.
std::string escape_controls(std::string_view text);

}  // namespace kx
