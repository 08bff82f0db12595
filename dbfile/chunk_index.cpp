// The chunk index lookup and the reading of item lists.
//
// Chunk index table: at byte cit_loc * 512, consecutive i32 block numbers; entry n at + 4n. The
// lookup checks that the entry and the chunk's first byte lie inside the file, so a damaged
// header or table never sends a reader outside it: such a chunk is simply not there.
#include "dbfile/chunk_index.h"

#include <algorithm>
#include <cstring>

#include "dbfile/layout.h"

namespace kx {

int32_t chunk_index_entry_pos(std::span<const uint8_t> d_header, int32_t entry) {
  const uint32_t cit_loc = u32le(d_header, df::cit_loc);
  return static_cast<int32_t>(cit_loc * 512u + static_cast<uint32_t>(entry) * 4u);
}

std::optional<int64_t> chunk_index_lookup(InputFile& file, std::span<const uint8_t> d_header,
                                          int32_t entry) {
  // The table position and the chunk position wrap as the 32-bit arithmetic of the file's
  // own software does; a wrapped (negative) position lies outside the file.
  const int32_t table_pos = chunk_index_entry_pos(d_header, entry);
  const int64_t size = file.size();
  if (table_pos < 0 || int64_t{table_pos} + 4 > size) return std::nullopt;

  uint8_t raw[4] = {};
  file.read_at(table_pos, raw, sizeof raw);  // bytes not read leave the block number 0
  const uint32_t block = u32le(raw, 0);
  const auto chunk_pos = static_cast<int32_t>(block * 64u);
  if (chunk_pos < 0 || chunk_pos >= size) return std::nullopt;
  return chunk_pos;
}

bool ItemReader::open(InputFile& file, int64_t chunk_pos, uint16_t offset) {
  file_ = &file;
  offset_ = offset;
  count_ = item_count(offset);
  next_ = 0;
  ends_.clear();
  if (count_ > kMaxItems) return false;

  std::vector<uint8_t> table(2 * size_t{count_}, 0);
  const int64_t table_pos = chunk_pos + kCheadSize;
  if (!table.empty()) file.read_at(table_pos, table.data(), table.size());
  ends_.resize(count_);
  for (unsigned k = 0; k < count_; ++k) ends_[k] = i16le(table, 2 * size_t{k});
  pos_ = table_pos + static_cast<int64_t>(table.size());
  return true;
}

int ItemReader::length(unsigned k) const {
  if (k >= count_) return -1;
  const int start = k == 0 ? static_cast<int16_t>(offset_) : ends_[k - 1];
  return ends_[k] - start;
}

unsigned ItemReader::first_negative() const {
  for (unsigned k = 0; k < count_; ++k) {
    if (length(k) < 0) return k;
  }
  return count_;
}

long ItemReader::next(uint8_t* buf, size_t cap) {
  if (file_ == nullptr || next_ >= count_) return -1;
  const int len = length(next_);
  if (len < 0) return -1;
  const size_t keep = std::min(static_cast<size_t>(len), cap);
  if (keep > 0) {
    const size_t got = file_->read_at(pos_, buf, keep);
    if (got < keep) std::memset(buf + got, 0, keep - got);
  }
  pos_ += len;
  ++next_;
  return static_cast<long>(keep);
}

ItemList read_item_list(InputFile& file, int64_t chunk_pos, uint16_t offset, size_t max_item) {
  ItemList list;
  ItemReader reader;
  const bool opened = reader.open(file, chunk_pos, offset);
  list.count = reader.count();
  if (!opened) return list;

  const int64_t size = file.size();
  int64_t pos = chunk_pos + kCheadSize + 2 * int64_t{list.count};
  list.items.reserve(list.count);
  for (unsigned k = 0; k < list.count; ++k) {
    const int len = reader.length(k);
    if (len < 0) return list;
    // Only the bytes inside the file are kept, so the memory held never exceeds the file.
    const int64_t present = std::clamp<int64_t>(size - pos, 0, len);
    std::vector<uint8_t> item(std::min(static_cast<size_t>(present), max_item));
    reader.next(item.data(), item.size());
    list.items.push_back(std::move(item));
    pos += len;
  }
  list.ok = true;
  return list;
}

}  // namespace kx
