// The repair's queue of skipped candidates: bounded memory, a scratch file past it, file order
// and each candidate's bytes kept whatever the mix of pushes and pops; refusals and losses said,
// never silent.
#include "extract/repair_queue.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "platform/memory_files.h"

namespace kx {
namespace {

RepairQueue::Entry entry(int i) {
  return {3584 + 64 * int64_t{i}, static_cast<SkipReason>(i % kSkipReasonCount)};
}

// The bytes candidate i is pushed with: none for every seventh, else up to 40 of its own.
std::vector<uint8_t> span_of(int i) {
  return std::vector<uint8_t>(static_cast<size_t>(i % 7 == 0 ? 0 : 1 + i % 40),
                              static_cast<uint8_t>(i * 31 + 1));
}

// Memory files whose scratch files give back nothing once `reads_` reads were answered.
class ForgetfulFiles : public MemoryFiles {
 public:
  explicit ForgetfulFiles(int reads) : reads_(reads) {}
  std::unique_ptr<ScratchFile> scratch() override {
    class Forgetful : public ScratchFile {
     public:
      Forgetful(std::unique_ptr<ScratchFile> real, int& reads)
          : real_(std::move(real)), reads_(reads) {}
      bool write(const uint8_t* data, size_t n) override { return real_->write(data, n); }
      size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
        return reads_-- > 0 ? real_->read_at(pos, buf, n) : 0;
      }

     private:
      std::unique_ptr<ScratchFile> real_;
      int& reads_;
    };
    return std::make_unique<Forgetful>(MemoryFiles::scratch(), reads_);
  }

 private:
  int reads_;
};

// Pushes 0..n-1 with their bytes, popping one after every `pop_every` pushes (0: none), then
// pops the rest: the entries in the order they came, each with its own bytes, with the queue's
// memory never past twice its bounds (and a span more of bytes).
TEST(RepairQueue, EntriesComeBackInOrderWithTheirBytesWhateverTheMix) {
  struct Case {
    const char* what;
    size_t memory, bytes;
    int pop_every;
    bool spills;
  };
  const Case cases[] = {
      {"all in memory", 1000, 1 << 20, 0, false},
      {"most in the scratch file", 7, 1 << 20, 0, true},
      {"a bound of one", 1, 1 << 20, 0, true},
      {"spilled for their bytes", 1000, 100, 0, true},
      {"bytes bound below a span", 1000, 10, 0, true},
      {"pops between pushes, in memory", 1000, 1 << 20, 3, false},
      {"pops between pushes, spilled", 5, 1 << 20, 3, true},
      {"pops between pushes, spilled for bytes", 1000, 64, 3, true},
      {"a pop after every push", 2, 1 << 20, 1, false},
  };
  constexpr int kEntries = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    RepairQueue q(files, c.memory, c.bytes);
    std::vector<int64_t> back;
    size_t most = 0, most_bytes = 0;
    RepairQueue::Entry e{};
    std::span<const uint8_t> bytes;
    const auto popped = [&] {
      const int i = static_cast<int>(back.size());
      EXPECT_EQ(e.reason, entry(i).reason) << i;
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), span_of(i)) << i;
      back.push_back(e.offset);
    };
    for (int i = 0; i < kEntries; ++i) {
      const std::vector<uint8_t> span = span_of(i);
      ASSERT_TRUE(q.push(entry(i), span));
      if (c.pop_every > 0 && i % c.pop_every == 0) {
        ASSERT_TRUE(q.pop(e, bytes));
        popped();
      }
      most = std::max(most, q.in_memory());
      most_bytes = std::max(most_bytes, q.bytes_in_memory());
    }
    while (q.pop(e, bytes)) {
      popped();
      most = std::max(most, q.in_memory());
      most_bytes = std::max(most_bytes, q.bytes_in_memory());
    }
    ASSERT_EQ(back.size(), size_t{kEntries});
    for (int i = 0; i < kEntries; ++i) EXPECT_EQ(back[i], entry(i).offset) << i;
    EXPECT_EQ(q.size(), 0);
    EXPECT_EQ(q.spilled_entries() > 0, c.spills);
    EXPECT_LE(most, 2 * c.memory);
    EXPECT_LE(most_bytes, 2 * (c.bytes + 40));
    EXPECT_FALSE(q.pop(e));
  }
}

// Without room in the scratch file, a push past the memory bound is refused and the queue keeps
// what it had; the entries that did wait all come back.
TEST(RepairQueue, APushWithNowhereToGoIsRefused) {
  // Room for one block of four entries without bytes (a head of 16 bytes, 16 bytes an entry).
  for (const int64_t limit : {int64_t{0}, int64_t{16 + 16 * 4}}) {
    SCOPED_TRACE(limit);
    MemoryFiles files;
    files.fail_scratch_after(limit);
    RepairQueue q(files, 4);
    std::vector<int> waited;
    for (int i = 0; i < 40; ++i) {
      if (q.push(entry(i))) waited.push_back(i);
    }
    // Four in memory, and the four the scratch file took when it had room for them.
    ASSERT_EQ(waited.size(), limit == 0 ? 4u : 8u);
    EXPECT_EQ(q.size(), static_cast<int64_t>(waited.size()));
    RepairQueue::Entry e{};
    for (const int i : waited) {
      ASSERT_TRUE(q.pop(e));
      EXPECT_EQ(e.offset, entry(i).offset);
    }
    EXPECT_FALSE(q.pop(e));
  }
}

// A scratch file that stops giving back: what it held is counted lost, and the entries still in
// memory come after it all the same.
TEST(RepairQueue, AScratchFileThatFailsToGiveBackLosesOnlyItsOwn) {
  // A block is read back in two reads, or three when it holds bytes: the first block whole, the
  // second cut after its head, or after its entries.
  for (const int reads : {3, 4, 5}) {
    SCOPED_TRACE(reads);
    ForgetfulFiles files(reads);
    RepairQueue q(files, 3);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(q.push(entry(i), span_of(i + 1)));
    ASSERT_EQ(q.spilled_entries(), 9);  // three spills of three; the tenth in memory
    std::vector<int64_t> back;
    RepairQueue::Entry e{};
    std::span<const uint8_t> bytes;
    while (q.pop(e, bytes)) {
      back.push_back(e.offset);
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
                span_of(static_cast<int>((e.offset - 3584) / 64) + 1));
    }
    EXPECT_EQ(back, (std::vector<int64_t>{entry(0).offset, entry(1).offset, entry(2).offset,
                                          entry(9).offset}));
    EXPECT_EQ(q.lost(), 6);
    EXPECT_EQ(q.size(), 0);
  }
}

}  // namespace
}  // namespace kx
