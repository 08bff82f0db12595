// Records that wait for the end of the scan: copies kept in bounded memory, past that in a
// scratch file, handed back in the order they came.
//
// Realignment learns the table's shape and its column profiles from the records as the scan
// meets them, so a record that may have to be realigned waits until the scan has seen them all.
// A record that can wait neither in memory nor in the scratch file (none could be made, or a
// write to it failed) is refused, and the caller places it at once: nothing is ever dropped.
//
// A long record (kRereadBytes of field bytes or more) need not be copied at all when the
// records come from a database that stays open: given the reader of that database
// (reread_from), it waits as its place and its field ends, and its bytes are read again from
// the database when it is handed back. A field that swallowed the records after it then costs
// no memory and no scratch file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "extract/byte_store.h"
#include "extract/decoded_record.h"
#include "extract/read_ahead.h"
#include "platform/file_services.h"

namespace kx {

class WaitingRecords {
 public:
  static constexpr size_t kDefaultMemory = 32 * 1024 * 1024;
  // The memory taken at the first record: the bound, up to this.
  static constexpr size_t kReservedMemory = 64 * 1024 * 1024;

  // The scratch file is read back `read_chunk` bytes at a time (a record longer than that in
  // one read of its own).
  static constexpr size_t kReadChunk = 1 << 20;

  explicit WaitingRecords(FileServices& files, size_t memory_bytes = kDefaultMemory,
                          size_t read_chunk = kReadChunk)
      : files_(files), memory_bytes_(memory_bytes), read_chunk_(std::max<size_t>(read_chunk, 1)) {}

  static constexpr size_t kRereadBytes = 4096;

  // The records added from now on were decoded from `source`: the field bytes of each are those
  // at its offset + length - its field bytes there. `source` must outlive the drain.
  void reread_from(ReadAhead& source) { source_ = &source; }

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

  // Where the bytes of a record that waited as its place lie in the database.
  struct Unread {
    int64_t at = 0;
    size_t size = 0;
  };
  // drain() that leaves those bytes where they lie: such a record comes with an empty body and
  // its `unread` place, whose bytes the caller reads with read_again() before it reads a field;
  // every other record comes with its bytes and a null `unread`.
  bool drain_unread(const std::function<bool(const DecodedRecord&, const Unread*)>& take);
  // Reads the `n` bytes at `at` of the database given to reread_from() into `dst`, which has
  // room for n + DecodedRecord::kSlack. Several threads may read at once, while nothing else
  // moves that reader.
  void read_again(int64_t at, uint8_t* dst, size_t n) const { source_->read(at, dst, n); }
  int64_t lost() const { return lost_; }

 private:
  bool spill();
  // Both drains: one of the two is set.
  bool drain(const std::function<bool(const DecodedRecord&)>& read_take,
             const std::function<bool(const DecodedRecord&, const Unread*)>& unread_take);

  FileServices& files_;
  size_t memory_bytes_;
  size_t read_chunk_;
  ReadAhead* source_ = nullptr;
  ByteStore memory_;  // records one after another, as add() lays them out
  std::unique_ptr<ScratchFile> scratch_;
  bool scratch_failed_ = false;
  int64_t spilled_ = 0;  // bytes of whole records in the scratch file
  int64_t count_ = 0;
  int64_t lost_ = 0;
};

}  // namespace kx
