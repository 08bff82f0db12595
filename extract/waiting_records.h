// Records that wait for the end of the scan: copies kept in bounded memory, past that in a
// scratch file, handed back in the order they came.
//
// Realignment learns the table's shape and its column profiles from the records as the scan
// meets them, so a record that may have to be realigned waits until the scan has seen them all.
// A record that can wait neither in memory nor in the scratch file (none could be made, or a
// write to it failed) is refused, and the caller places it at once: nothing is ever dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "extract/decoded_record.h"
#include "platform/file_services.h"

namespace kx {

class WaitingRecords {
 public:
  static constexpr size_t kDefaultMemory = 32 * 1024 * 1024;

  explicit WaitingRecords(FileServices& files, size_t memory_bytes = kDefaultMemory)
      : files_(files), memory_bytes_(memory_bytes) {}

  // Keeps a copy of `record`. False when it cannot wait: the caller places it now.
  bool add(const DecodedRecord& record);
  // Records waiting.
  int64_t count() const { return count_; }
  // Bytes in the scratch file.
  int64_t spilled_bytes() const { return spilled_; }

  // Hands every waiting record to `take` in the order they came (each a view valid during the
  // call) and forgets them; stops at the first false from `take` and returns false. False too
  // when the scratch file gave back fewer bytes than it took (the records from there on are
  // lost to the output: `lost` counts them).
  bool drain(const std::function<bool(const DecodedRecord&)>& take);
  int64_t lost() const { return lost_; }

 private:
  bool spill();

  FileServices& files_;
  size_t memory_bytes_;
  std::vector<uint8_t> memory_;  // records one after another, as encode() lays them out
  std::unique_ptr<ScratchFile> scratch_;
  bool scratch_failed_ = false;
  int64_t spilled_ = 0;  // bytes of whole records in the scratch file
  int64_t count_ = 0;
  int64_t lost_ = 0;
};

}  // namespace kx
