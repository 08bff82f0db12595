// The runs of empty blocks found ahead of the walk: where a run ends, what is not known yet, and
// the threads looking no further ahead than their slots while the walk goes on by itself.
#include "extract/empty_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "dbfile/layout.h"
#include "extract/scan.h"

namespace kx {
namespace {

constexpr int64_t kPiece = 4 * kBlockSize;

int64_t piece_start(int64_t index) {
  return kFirstDataBlock + index * kPiece;
}

// A database of `pieces` pieces of empty blocks and `tail` bytes more, whose blocks at `marked`
// say data record (byte 10); the file notes how far ahead of the walk's piece (`walk_at`) a
// piece was read.
class BlocksFile final : public InputFile {
 public:
  BlocksFile(int64_t pieces, int64_t tail, const std::vector<int64_t>& marked)
      : bytes_(static_cast<size_t>(piece_start(pieces) + tail), 0) {
    // A mark whose byte 10 lies past the end (a block cut short) marks nothing.
    for (const int64_t pos : marked) {
      if (pos + 10 < size()) bytes_[static_cast<size_t>(pos + 10)] = kDataRecord;
    }
  }
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  bool changed_since_open() const override { return false; }
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    const int64_t lead = (pos - kFirstDataBlock) / kPiece - walk_at.load();
    int64_t seen = most_ahead.load();
    while (lead > seen && !most_ahead.compare_exchange_weak(seen, lead)) {
    }
    if (pos < 0 || pos >= size()) return 0;
    n = std::min(n, bytes_.size() - static_cast<size_t>(pos));
    std::copy_n(bytes_.begin() + pos, n, buf);
    return n;
  }
  bool says_record(int64_t pos) const {
    return size() - pos > 10 && bytes_[static_cast<size_t>(pos + 10)] == kDataRecord;
  }

  std::atomic<int64_t> walk_at{0};
  std::atomic<int64_t> most_ahead{0};

 private:
  std::vector<uint8_t> bytes_;
};

// The count of blocks before the first that says data record, for every count of blocks across
// two groups of eight and the one after them, with the record at every place, with blocks of
// other chunk types before it and with a record just past the blocks looked at, which is not seen.
TEST(EmptyRuns, BlocksBeforeADataRecordAtEveryPlaceOfEveryCount) {
  for (size_t n = 0; n <= 17; ++n) {
    for (size_t at = 0; at <= n; ++at) {  // at == n: no record among the n blocks
      SCOPED_TRACE(testing::Message() << n << " blocks, the record at " << at);
      std::vector<uint8_t> blocks((n + 2) * kBlockSize, 0);
      for (size_t b = 0; b < at; ++b) blocks[b * kBlockSize + 10] = b % 2 ? kFormDesign : 0;
      blocks[at * kBlockSize + 10] = kDataRecord;
      blocks[(at + 1) * kBlockSize + 10] = kDataRecord;
      EXPECT_EQ(blocks_before_data_record(blocks.data(), n), at);
    }
  }
}

TEST(EmptyRuns, ARunEndsAtTheFirstBlockThatSaysDataRecordOrAtTheEndOfItsPiece) {
  // Piece 0 empty, a mark at block 2 of piece 1, piece 2 empty, then 75 or 74 bytes: one whole
  // block and a block cut short that holds its byte 10 or not.
  const int64_t mark = piece_start(1) + 2 * kBlockSize;
  const int64_t cut = piece_start(3) + kBlockSize;
  struct Case {
    int64_t tail;
    int64_t pos;
    int64_t expected;
  } cases[] = {
      {75, piece_start(0), piece_start(1)},
      {75, piece_start(0) + 3 * kBlockSize, piece_start(1)},  // the run goes on from any block
      {75, piece_start(1), mark},
      {75, mark, mark},                            // a block that says data record: no run
      {75, mark + kBlockSize, mark + kBlockSize},  // past the mark nothing is known
      {75, piece_start(2), piece_start(3)},
      {75, piece_start(3), cut},       // the cut block holds its byte 10
      {74, piece_start(3), cut + 10},  // it does not: the run reaches the end
      {75, kFirstDataBlock - kBlockSize, kFirstDataBlock - kBlockSize},  // before the first
      {75, cut + 75, cut + 75},                                          // past the end
  };
  for (const Case& c : cases) {
    BlocksFile file(3, c.tail, {mark, cut});
    EmptyRuns runs(file, file.size(), kFirstDataBlock, kPiece, 0);
    std::vector<uint8_t> buf(runs.buffer_bytes());
    EXPECT_EQ(runs.empty_to(c.pos), c.pos) << "nothing looked at yet, " << c.pos;
    for (int64_t i = 0; i < 4; ++i) runs.look(i, buf.data());
    EXPECT_EQ(runs.empty_to(c.pos), c.expected) << "tail " << c.tail << ", at " << c.pos;
  }
}

TEST(EmptyRuns, APieceSharingItsSlotWithAnOlderOneIsNotKnownBeforeItIsLookedAt) {
  const int64_t later = EmptyRuns::kAhead;
  BlocksFile file(later + 1, 0, {});
  EmptyRuns runs(file, file.size(), kFirstDataBlock, kPiece, 0);
  std::vector<uint8_t> buf(runs.buffer_bytes());
  runs.look(0, buf.data());
  EXPECT_EQ(runs.empty_to(piece_start(later)), piece_start(later));
  runs.look(later, buf.data());
  EXPECT_EQ(runs.empty_to(piece_start(later)), piece_start(later + 1));
}

// A walk that counts every run it is given and reads the rest itself, a block at a time, with
// threads looking ahead: every run is empty, the walk reaches the end whatever the threads did,
// and no piece is read more than kAhead pieces past the walk's.
TEST(EmptyRuns, TheWalkTakesOnlyEmptyRunsAndTheThreadsStayWithinTheirSlots) {
  const int64_t pieces = 6 * EmptyRuns::kAhead;
  std::vector<int64_t> marked;
  for (int64_t i = 5; i < pieces; i += 37) marked.push_back(piece_start(i) + (i % 4) * kBlockSize);
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    BlocksFile file(pieces, 0, marked);
    EmptyRuns runs(file, file.size(), kFirstDataBlock, kPiece, threads);
    ASSERT_GT(runs.running(), 0u);
    int64_t pos = kFirstDataBlock;
    while (pos < file.size()) {
      file.walk_at = (pos - kFirstDataBlock) / kPiece;
      const int64_t to = runs.empty_to(pos);
      if (to == pos) {
        pos += kBlockSize;
        continue;
      }
      ASSERT_GT(to, pos);
      ASSERT_LE(to, std::min(file.size(), piece_start((pos - kFirstDataBlock) / kPiece + 1)));
      for (int64_t p = pos; p < to; p += kBlockSize) ASSERT_FALSE(file.says_record(p)) << p;
      pos = to;
    }
    EXPECT_EQ(pos, file.size());
    EXPECT_LE(file.most_ahead.load(), EmptyRuns::kAhead);
  }
}

}  // namespace
}  // namespace kx
