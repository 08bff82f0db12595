// The walk over the 64-byte block grid from byte 3072.
#include "extract/block_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbfile/layout.h"

namespace kx {

namespace {
constexpr size_t kWindowBlocks = 1024;  // 64 KiB read at a time
}

std::optional<int64_t> find_block(InputFile& file, int64_t file_length, size_t header_len,
                                  const std::function<bool(std::span<const uint8_t>)>& match) {
  header_len = std::min<size_t>(header_len, kBlockSize);
  std::vector<uint8_t> window(kWindowBlocks * kBlockSize);
  for (int64_t start = kSearchFirstBlock; start < file_length;
       start += static_cast<int64_t>(window.size())) {
    const auto want = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(window.size()), file_length - start));
    // Round up to whole blocks so the last block's header is examined like the others.
    const size_t span_len = (want + kBlockSize - 1) / kBlockSize * kBlockSize;
    const size_t got = file.read_at(start, window.data(), span_len);
    if (got < span_len) std::memset(window.data() + got, 0, span_len - got);
    for (size_t at = 0; at < want; at += kBlockSize) {
      if (match(std::span<const uint8_t>(window.data() + at, header_len))) {
        return start + static_cast<int64_t>(at);
      }
    }
  }
  return std::nullopt;
}

}  // namespace kx
