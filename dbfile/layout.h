// The .DTF file as this program reads it: little-endian decoding, the file header and chunk header.
//
// File grammar (all integers little-endian, records packed):
//   byte 0      DF_HEADER, 188 bytes declared, of which the program reads the first 186
//   every 64    a block; every chunk starts on a block boundary with the 11 common bytes
//               crn:i32 bdsz:u16 allsz:u16 stamp:u16 ctype:i8, and for data records, field name
//               lists and programming chunks generation:i8 offset:u16 (CHEAD, 14 bytes)
//   item list   CHEAD, then n = (offset - 3) / 2 (unsigned 16-bit) i16 end positions counted from
//               chunk byte 11, then the items back to back
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

inline constexpr int kBlockSize = 64;
inline constexpr int kCheadSize = 14;
inline constexpr int kDHeaderSize = 186;  // bytes of DF_HEADER read into d_header

// Little-endian reads from a span; bytes outside the span read as zero, so a short buffer can
// never be read past its end.
inline uint8_t byte_at(std::span<const uint8_t> b, size_t at) {
  return at < b.size() ? b[at] : 0;
}
inline uint16_t u16le(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(byte_at(b, at) | (byte_at(b, at + 1) << 8));
}
inline int16_t i16le(std::span<const uint8_t> b, size_t at) {
  return static_cast<int16_t>(u16le(b, at));
}
inline uint32_t u32le(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(u16le(b, at)) | (static_cast<uint32_t>(u16le(b, at + 2)) << 16);
}
inline int32_t i32le(std::span<const uint8_t> b, size_t at) {
  return static_cast<int32_t>(u32le(b, at));
}

// Chunk types the program looks for.
enum ChunkType : int8_t {
  kDataRecord = 1,
  kFieldDescriptors = 7,
  kFormDesign = 8,
  kProgramming = 9,
  kAccessRights = 14,
  kFieldNameList = 25,
};

// Of the `n` whole blocks from `blocks` on, how many come before the first whose type byte says
// data record (`n` when none does). Eight type bytes are looked at a time, with one branch.
inline size_t blocks_before_data_record(const uint8_t* blocks, size_t n) {
  const uint8_t* type = blocks + 10;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint8_t* t = type + i * kBlockSize;
    if ((t[0] == kDataRecord) | (t[64] == kDataRecord) | (t[128] == kDataRecord) |
        (t[192] == kDataRecord) | (t[256] == kDataRecord) | (t[320] == kDataRecord) |
        (t[384] == kDataRecord) | (t[448] == kDataRecord)) {
      break;
    }
  }
  while (i < n && type[i * kBlockSize] != kDataRecord) ++i;
  return i;
}

// CHEAD, decoded from its 14 bytes.
struct CHEAD {
  int32_t crn = 0;
  uint16_t bdsz = 0;
  uint16_t allsz = 0;
  uint16_t stamp = 0;
  int8_t ctype = 0;
  int8_t generation = 0;
  uint16_t offset = 0;

  static CHEAD decode(std::span<const uint8_t> b) {
    CHEAD h;
    h.crn = i32le(b, 0);
    h.bdsz = u16le(b, 4);
    h.allsz = u16le(b, 6);
    h.stamp = u16le(b, 8);
    h.ctype = static_cast<int8_t>(byte_at(b, 10));
    h.generation = static_cast<int8_t>(byte_at(b, 11));
    h.offset = u16le(b, 12);
    return h;
  }
};

// Item count of an item list chunk: (offset - 3) / 2 in unsigned 16-bit arithmetic, so offsets
// 0 to 2 give counts above 2000, which every reader rejects.
inline unsigned item_count(uint16_t offset) {
  return static_cast<uint16_t>(offset - 3) / 2u;
}
inline constexpr unsigned kMaxItems = 2000;

// Limits of an item list chunk that the catalogue and programming readers accept: the sizes of
// its header (bdsz, allsz) and the offset where the first item starts.
inline constexpr uint16_t kMaxChunkSize = 63000;
inline constexpr uint16_t kMaxOffset = 4000;

// Byte offsets of the DF_HEADER fields this program uses.
namespace df {
inline constexpr size_t form_descriptor = 58;
inline constexpr size_t field_desc = 70;
inline constexpr size_t formula_loc = 78;
inline constexpr size_t access_rights_dir = 98;
inline constexpr size_t master_field_list = 142;
inline constexpr size_t cit_loc = 166;
inline constexpr size_t dfver = 178;
}  // namespace df

// The fields of DF_HEADER used by the program, decoded from d_header (186 bytes or fewer).
struct DF_HEADER {
  int32_t form_descriptor = 0;
  int32_t field_desc = 0;
  int32_t formula_loc = 0;
  int32_t access_rights_dir = 0;
  int32_t master_field_list = 0;
  int32_t cit_loc = 0;
  int8_t dfver = 0;

  static DF_HEADER decode(std::span<const uint8_t> b) {
    DF_HEADER h;
    h.form_descriptor = i32le(b, df::form_descriptor);
    h.field_desc = i32le(b, df::field_desc);
    h.formula_loc = i32le(b, df::formula_loc);
    h.access_rights_dir = i32le(b, df::access_rights_dir);
    h.master_field_list = i32le(b, df::master_field_list);
    h.cit_loc = i32le(b, df::cit_loc);
    h.dfver = static_cast<int8_t>(byte_at(b, df::dfver));
    return h;
  }
};

}  // namespace kx
