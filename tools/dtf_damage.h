// Damage planted at known places of a test database: candidates the scan must skip, one kind per
// reason it skips them.
#pragma once

#include <cstdint>
#include <vector>

#include "extract/reporter.h"
#include "tools/dtf_builder.h"

namespace kx::testdb {

// A chunk whose header says data record and which the scan skips for `why`:
//   implausible header  crn 5 (below 15)
//   no fields           offset 3 (no end positions)
//   negative length     two fields, the second ending before it starts
//   all fields empty    two fields of no bytes
//   too large           one field of 32,001 bytes (claimed; the bytes need not be there)
Bytes bad_candidate(SkipReason why, int32_t crn = 100);

struct Planted {
  int64_t offset = 0;  // where the chunk starts (a block boundary)
  SkipReason why = SkipReason::kImplausibleHeader;
};

// Places a bad candidate at `block` (the next free block when negative) and says where.
Planted plant(DtfBuilder& db, SkipReason why, int64_t block = -1);

// `count` bad candidates on consecutive blocks from `block` (the next free ones when negative),
// their reasons taken in turn from `reasons`.
std::vector<Planted> plant_run(DtfBuilder& db, const std::vector<SkipReason>& reasons, int count,
                               int64_t block = -1);

}  // namespace kx::testdb
