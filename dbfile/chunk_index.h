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
// Where chunk index entry `entry` lies (cit_loc * 512 + entry * 4 in 32-bit arithmetic);
// negative when that wraps.
int32_t chunk_index_entry_pos(std::span<const uint8_t> d_header, int32_t entry);

// Item list of the chunk at `chunk_pos` whose CHEAD the caller has accepted: items read one after
// another from byte 14 + 2n. Stops at the first negative length (ok == false). Items longer than
// `max_item` keep their first max_item bytes; the reading still moves on by the full length.
// Bytes of an item that lie past the end of the file are not part of it.
struct ItemList {
  bool ok = false;                          // false: count above 2000 or a negative length
  unsigned count = 0;                       // n
  std::vector<std::vector<uint8_t>> items;  // the items read before any failure
};
ItemList read_item_list(InputFile& file, int64_t chunk_pos, uint16_t offset, size_t max_item);

// The same reading one item at a time, for readers that keep only the item at hand.
//   open()   reads the offset table (2n bytes at chunk byte 14)
//   next()   reads the following item into a caller's buffer
class ItemReader {
 public:
  // False when the count is above 2000 (nothing is read then).
  bool open(InputFile& file, int64_t chunk_pos, uint16_t offset);
  unsigned count() const { return count_; }
  // Length of item k (0-based) from the table: the difference of its end and start positions
  // as signed 16-bit values; negative ends the reading of the chunk.
  int length(unsigned k) const;
  // Index of the first item whose length is negative, or count() when there is none.
  unsigned first_negative() const;
  // Reads the next item: its first min(length, cap) bytes go to `buf`, zeros where the file ends
  // early; the position moves on by the full length. Returns the number of bytes stored, or -1
  // when every item has been read or the item's length is negative.
  long next(uint8_t* buf, size_t cap);

 private:
  InputFile* file_ = nullptr;
  uint16_t offset_ = 0;
  unsigned count_ = 0;
  unsigned next_ = 0;
  int64_t pos_ = 0;
  std::vector<int16_t> ends_;
};

}  // namespace kx
