// The walk over the 64-byte block grid from byte 3072 that finds the design and access chunks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/file_services.h"

namespace kx {

inline constexpr int64_t kSearchFirstBlock = 3072;

// Examines the blocks at 3072, 3136, ... below `file_length`, each by its first `header_len`
// bytes (at most 64; bytes past the end of the file read as zero), and returns the position of
// the first block for which `match` is true, or nullopt. Reads the file in large pieces.
std::optional<int64_t> find_block(InputFile& file, int64_t file_length, size_t header_len,
                                  const std::function<bool(std::span<const uint8_t>)>& match);

}  // namespace kx
