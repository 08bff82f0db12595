// The look at a file before the steps: a database, or what else it is.
#include "extract/source_check.h"

#include <array>

#include "dbfile/layout.h"
#include "extract/block_search.h"
#include "extract/form_design.h"
#include "extract/scan.h"

namespace kx {

namespace {

// The version byte of a database, and a chunk index table that 32-bit positions reach.
bool looks_like_header(std::span<const uint8_t> d_header) {
  const DF_HEADER h = DF_HEADER::decode(d_header);
  return (h.dfver == 4 || h.dfver == 5) && h.cit_loc >= 0 && h.cit_loc <= INT32_MAX / 512;
}

// A block that starts a form design or a plausible data record.
bool holds_a_chunk(std::span<const uint8_t> block) {
  return is_design_header(block) || plausible_record_header(block);
}

}  // namespace

SourceCheck check_source(InputFile& file) {
  const int64_t size = file.size();
  if (size == 0) return {SourceKind::kEmpty, "is empty"};
  if (size < int64_t{kDHeaderSize}) {
    return {SourceKind::kTooShort,
            "is too short to hold a database header (" + std::to_string(size) + " bytes)"};
  }
  std::array<uint8_t, kDHeaderSize> header{};
  if (file.read_at(0, header.data(), header.size()) < header.size()) {
    return {SourceKind::kTooShort, "is too short to hold a database header"};
  }
  if (!looks_like_header(header)) {
    if (find_block(file, size, 15, holds_a_chunk)) return {};
    return {SourceKind::kNoHeader, "not a .DTF database (no database header)"};
  }
  if (size < kSearchFirstBlock) {
    return {SourceKind::kEndsInHeader,
            "the file ends at byte " + std::to_string(size) + ", inside its header"};
  }
  return {};
}

}  // namespace kx
