// Test helper: a DecodedRecord over fields given as strings, with the slack a sink may read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/record_sink.h"

namespace kx::test {

struct OwnedRecord {
  std::vector<uint8_t> body;
  std::vector<uint32_t> ends;
  DecodedRecord record;

  explicit OwnedRecord(const std::vector<std::string>& fields, int64_t offset = 3584,
                       uint8_t generation = 0) {
    for (const std::string& f : fields) {
      body.insert(body.end(), f.begin(), f.end());
      ends.push_back(static_cast<uint32_t>(body.size()));
    }
    const size_t used = body.size();
    body.resize(used + DecodedRecord::kSlack, 0xEE);
    record.offset = offset;
    record.generation = generation;
    record.body = {body.data(), used};
    record.ends = ends;
  }
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;

  // The record placed as stored, in the table of its own field count.
  PlacedRecord as_stored() const {
    return {.stored = record, .how = Placement::kAsStored, .shape = record.field_count()};
  }
};

}  // namespace kx::test
