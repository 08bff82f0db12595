// Runs of records placed as stored: what the scan hands the placer, the sinks and the listeners
// at once where every record of a stretch goes the same way, instead of each record in turn.
//
// A run is records the walk met one after another in a decoded piece (extract/decoded_piece.h),
// with only blocks that hold no record between them, all for the same record file: the same field
// count and, with files by generation, the same generation. Their lines were made ahead and lie
// back to back, each ended by CR LF. The run is a view of the piece: nothing of it lasts past the
// call that hands it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "extract/decoded_piece.h"
#include "extract/record_sink.h"

namespace kx {

struct StoredRun {
  std::span<const PieceEvent> records;  // every one a record, in file order
  std::span<const uint8_t> lines;       // their lines with their CR LF, back to back
  size_t fields = 0;
  uint8_t generation = 0;  // the first record's (every record's, with files by generation)
  // The placer's slot for where the lines went: the record files' sink fills it in.
  LinePlace* line = nullptr;
};

// The listeners' event for a run (Reporter::records_placed): each record placed as stored,
// with the file its line went to (empty and -1 when the lines were not written).
struct RecordsPlaced {
  std::span<const PieceEvent> records;  // offset: pos; length: length()
  int fields = 0;                       // stored fields, and the shape of the table they went to
  std::string_view file = {};
  int file_id = -1;
};

}  // namespace kx
