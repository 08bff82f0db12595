// Text output of the design and programming files: LF to CR LF, optional UTF-8, one write.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_services.h"

namespace kx {

// The bytes as they go to disk: every LF becomes CR LF; with `utf8`, bytes 80-FF become the
// UTF-8 text of their code page 437 character (bytes below 80 are ASCII in both).
std::vector<uint8_t> disk_text(std::span<const uint8_t> text, bool utf8);

// Writes `text` converted by disk_text in one write. False when the write failed or was short.
bool write_text(OutputFile& file, std::span<const uint8_t> text, bool utf8);

}  // namespace kx
