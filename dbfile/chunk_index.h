// The chunk index lookup and the reading of item lists shared by the catalogue and programming.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/file_services.h"

namespace kx {

// Byte position of the chunk named by chunk index entry `entry`: the 4-byte block number at
// cit_loc * 512 + entry * 4, times 64 (32-bit arithmetic). A table entry that cannot be read
// gives block 0. nullopt when the table entry or the chunk lies outside the file.
std::optional<int64_t> chunk_index_lookup(InputFile& file, std::span<const uint8_t> d_header,
                                          int32_t entry);

// Item list of the chunk at `chunk_pos` whose CHEAD the caller has accepted: items read one after
// another from byte 14 + 2n. Stops at the first negative length (ok == false). Items longer than
// `max_item` keep their first max_item bytes; the reading still moves on by the full length.
struct ItemList {
  bool ok = false;                 // false: count above 2000 or a negative length
  unsigned count = 0;              // n
  std::vector<std::vector<uint8_t>> items;  // the items read before any failure
};
ItemList read_item_list(InputFile& file, int64_t chunk_pos, uint16_t offset, size_t max_item);

}  // namespace kx
