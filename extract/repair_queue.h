// The skipped candidates that wait for the repair after the walk: their offsets, reasons and the
// bytes of their spans in bounded memory, past that in a scratch file, handed back in the order
// they came.
//
// kMemoryEntries candidates, and kMemoryBytes of their bytes, stay in memory; each time either is
// full what is held goes to one scratch file of the file services as one block, so the memory
// taken does not grow with the file. A block in the scratch file is a grammar of its own:
//   count    8 bytes  the candidates in the block
//   bytes    8 bytes  the bytes of their spans, all together
//   entries  16 bytes each: offset (8, this process's byte order), reason (1), zeros (3),
//            the span's size (4)
//   spans    the spans one after another, in the order of the entries
// A candidate that can wait neither in memory nor in the scratch file (none could be made, or a
// write to it failed) is refused: the caller hands it on at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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
  static constexpr size_t kMemoryBytes = size_t{1} << 18;

  explicit RepairQueue(FileServices& files, size_t memory_entries = kMemoryEntries,
                       size_t memory_bytes = kMemoryBytes)
      : files_(files),
        memory_entries_(memory_entries > 0 ? memory_entries : 1),
        memory_bytes_(memory_bytes) {}

  // Keeps `e` with a copy of `bytes` at the end of the queue (pushes and pops may come in any
  // order). False when it cannot wait (the queue is unchanged).
  bool push(const Entry& e, std::span<const uint8_t> bytes = {});
  // The next candidate in the order they came, and the bytes it was pushed with (valid until the
  // next push or pop); false when none is left, or when the scratch file gave back fewer bytes
  // than it took (the candidates from there on are lost: lost()).
  bool pop(Entry& e, std::span<const uint8_t>& bytes);
  bool pop(Entry& e) {
    std::span<const uint8_t> bytes;
    return pop(e, bytes);
  }

  // Candidates pushed and not yet popped (those the scratch file lost included).
  int64_t size() const { return pushed_ - popped_ - lost_; }
  int64_t spilled_entries() const { return spilled_; }
  int64_t lost() const { return lost_; }
  // Entries held in memory now (at most the bound given, twice that while popping spilled ones),
  // and their bytes (at most the bound given and one span more, twice that while popping).
  size_t in_memory() const { return tail_.live() + head_.live(); }
  size_t bytes_in_memory() const { return tail_.live_bytes() + head_.live_bytes(); }

 private:
  struct Held {
    Entry entry;
    uint32_t size;
    size_t at;  // in the bytes of its Run
  };
  // Entries and their bytes, taken from `next` on.
  struct Run {
    std::vector<Held> held;
    std::vector<uint8_t> bytes;
    size_t next = 0;
    size_t live() const { return held.size() - next; }
    size_t live_bytes() const { return next < held.size() ? bytes.size() - held[next].at : 0; }
    void clear() {
      held.clear();
      bytes.clear();
      next = 0;
    }
    // Forgets the entries taken, when they are as many as those left.
    void compact();
  };
  bool spill();
  bool read_back();

  FileServices& files_;
  size_t memory_entries_, memory_bytes_;
  Run tail_;  // the latest pushed, after every spilled one
  std::unique_ptr<ScratchFile> scratch_;
  bool scratch_failed_ = false;
  int64_t spilled_ = 0;    // entries written to the scratch file
  int64_t read_back_ = 0;  // of those, entries read back into head_
  int64_t read_at_ = 0;    // the scratch file's next block
  Run head_;               // spilled entries read back
  size_t largest_ = 0;     // the most bytes one entry was pushed with
  int64_t pushed_ = 0, popped_ = 0, lost_ = 0;
};

}  // namespace kx
