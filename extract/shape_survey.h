// A quick walk over the data records before the scan, to learn the record shapes first.
//
// Realignment needs the dominant shape and its column profile before the first record is
// written. The survey walks the same blocks as the scan (from byte 3584, every 64 bytes), takes
// the same candidates (scan.h's plausibility limits) and decodes them by the same rules (no
// fields, a negative length, a field above 32,000 bytes or a line above 63,999, all fields
// empty: no record), and hands every record the scan would write to a sink. It writes nothing
// and shows nothing.
#pragma once

#include <cstdint>

#include "extract/record_sink.h"
#include "platform/file_services.h"

namespace kx {

// Hands every record of the file to `sink`; returns the number of records.
int64_t survey_records(InputFile& in, int64_t length, RecordSink& sink);

}  // namespace kx
