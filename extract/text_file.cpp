// Text output of the design and programming files.
#include "extract/text_file.h"

#include "platform/cp437.h"

namespace kx {

std::vector<uint8_t> disk_text(std::span<const uint8_t> text, bool utf8) {
  std::vector<uint8_t> out;
  out.reserve(text.size() + text.size() / 8 + 16);
  for (const uint8_t b : text) {
    if (b == '\n') {
      out.push_back('\r');
      out.push_back('\n');
    } else if (utf8 && b >= 0x80) {
      uint8_t glyph[kUtf8Growth];
      out.insert(out.end(), glyph, glyph + put_cp437_as_utf8(b, glyph));
    } else {
      out.push_back(b);
    }
  }
  return out;
}

bool write_text(OutputFile& file, std::span<const uint8_t> text, bool utf8) {
  if (text.empty()) return true;
  const std::vector<uint8_t> bytes = disk_text(text, utf8);
  return file.write(bytes.data(), bytes.size());
}

}  // namespace kx
