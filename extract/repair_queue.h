// The skipped candidates that wait for the repair after the walk: their offsets and reasons in
// bounded memory, past that in a scratch file, handed back in the order they came.
//
// A candidate takes 16 bytes; kMemoryEntries of them stay in memory, and each time that much is
// full it goes to one scratch file of the file services, so the memory taken does not grow with
// the file. A candidate that can wait neither in memory nor in the scratch file (none could be
// made, or a write to it failed) is refused: the caller hands it on at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "extract/reporter.h"
#include "platform/file_services.h"

namespace kx {

class RepairQueue {
 public:
  struct Entry {
    int64_t offset;
    SkipReason reason;
  };
  static constexpr size_t kMemoryEntries = size_t{1} << 14;

  explicit RepairQueue(FileServices& files, size_t memory_entries = kMemoryEntries)
      : files_(files), memory_entries_(memory_entries > 0 ? memory_entries : 1) {}

  // Keeps `e` at the end of the queue (pushes and pops may come in any order). False when it
  // cannot wait (the queue is unchanged).
  bool push(const Entry& e);
  // The next candidate in the order they came; false when none is left, or when the scratch
  // file gave back fewer bytes than it took (the candidates from there on are lost: lost()).
  bool pop(Entry& e);

  // Candidates pushed and not yet popped (those the scratch file lost included).
  int64_t size() const { return pushed_ - popped_ - lost_; }
  int64_t spilled_entries() const { return spilled_; }
  int64_t lost() const { return lost_; }
  // Entries held in memory now (at most the bound given, twice that while popping spilled ones).
  size_t in_memory() const { return tail_.size() - tail_at_ + head_.size() - head_at_; }

 private:
  bool spill();

  FileServices& files_;
  size_t memory_entries_;
  std::vector<Entry> tail_;  // the latest pushed, after every spilled one, popped from tail_at_
  size_t tail_at_ = 0;
  std::unique_ptr<ScratchFile> scratch_;
  bool scratch_failed_ = false;
  int64_t spilled_ = 0;      // entries written to the scratch file
  int64_t read_back_ = 0;    // of those, entries read back into head_
  std::vector<Entry> head_;  // spilled entries read back, popped from head_at_
  size_t head_at_ = 0;
  int64_t pushed_ = 0, popped_ = 0, lost_ = 0;
};

}  // namespace kx
