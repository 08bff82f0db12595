// Reading the database in pieces, on the caller's thread or ahead of it: the same bytes either way.
#include "extract/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace kx {
namespace {

// A file of `size` bytes, byte i being a mix of i, that gives nothing for [bad_from, bad_to)
// (a read there stops short, as a failing sector does).
class PatternFile : public InputFile {
 public:
  PatternFile(int64_t size, int64_t bad_from = -1, int64_t bad_to = -1)
      : size_(size), bad_from_(bad_from), bad_to_(bad_to) {}
  static uint8_t byte(int64_t i) { return static_cast<uint8_t>((i * 7 + (i >> 9)) & 0xFF); }
  int64_t size() const override { return size_; }
  bool changed_since_open() const override { return false; }
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    size_t got = 0;
    for (int64_t p = pos; got < n && p < size_; ++p, ++got) {
      if (p >= bad_from_ && p < bad_to_) break;
      buf[got] = byte(p);
    }
    return got;
  }
  // What the reader must give for byte i: zeros past the end and in the bad range.
  uint8_t expected(int64_t i) const {
    return i >= size_ || (i >= bad_from_ && i < bad_to_) ? 0 : byte(i);
  }

 private:
  int64_t size_, bad_from_, bad_to_;
};

class ReadAheadOnEitherThread : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Reads, ReadAheadOnEitherThread, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "ReadingThread" : "CallersThread";
                         });

// The block walk's way: at() block by block to the end, every byte as the file has it, the bad
// range as zeros; view() and read() of spans that straddle a piece's end.
TEST_P(ReadAheadOnEitherThread, SequentialWalkSeesEveryByteOfTheFile) {
  struct Case {
    int64_t size;
    size_t piece;
    int64_t bad_from, bad_to;
  };
  const Case cases[] = {
      {64 * 100, 64 * 7, -1, -1},           // many pieces, the last one short
      {64 * 100 + 13, 64 * 10, -1, -1},     // a last block cut short
      {64 * 40, 64 * 40, -1, -1},           // a single piece: no thread needed
      {64 * 90, 64 * 4, 64 * 32, 64 * 48},  // pieces the file will not give
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " piece " << c.piece);
    PatternFile file(c.size, c.bad_from, c.bad_to);
    ReadAhead src(file, c.size, c.piece, GetParam());
    for (int64_t pos = 0; pos < c.size; pos += 64) {
      size_t avail = 0;
      const uint8_t* p = src.at(pos, avail);
      ASSERT_GT(avail, 0u) << pos;
      ASSERT_LE(static_cast<int64_t>(avail), c.size - pos);
      for (size_t i = 0; i < std::min<size_t>(avail, 64); ++i) {
        ASSERT_EQ(p[i], file.expected(pos + static_cast<int64_t>(i))) << pos + i;
      }
      // A record that runs on past the piece: read() gives it whole, view() declines it. (A
      // read that meets the bad pieces stops there: what follows is zeros, so it is left out.)
      std::vector<uint8_t> rec(200);
      src.read(pos + 10, rec.data(), rec.size());
      const bool meets_bad = pos + 10 + 200 > c.bad_from && pos + 10 < c.bad_to;
      for (size_t i = 0; i < rec.size() && !meets_bad; ++i) {
        ASSERT_EQ(rec[i], file.expected(pos + 10 + static_cast<int64_t>(i))) << pos + 10 + i;
      }
      const uint8_t* v = src.view(pos, avail + 1);
      EXPECT_EQ(v, nullptr);
    }
    size_t avail = 1;
    src.at(c.size, avail);
    EXPECT_EQ(avail, 0u);
  }
}

// Asked out of sequence (back to the start, or far ahead), the reader starts again there.
TEST_P(ReadAheadOnEitherThread, JumpsServeThePieceAskedFor) {
  const int64_t size = 64 * 200;
  PatternFile file(size);
  ReadAhead src(file, size, 64 * 8, GetParam());
  for (const int64_t pos : {int64_t{0}, int64_t{64 * 8}, int64_t{64 * 150}, int64_t{64},
                            int64_t{64 * 16}, int64_t{64 * 199}, int64_t{64 * 3}}) {
    size_t avail = 0;
    const uint8_t* p = src.at(pos, avail);
    ASSERT_EQ(avail, static_cast<size_t>(std::min<int64_t>(64 * 8, size - pos))) << pos;
    for (size_t i = 0; i < avail; ++i) ASSERT_EQ(p[i], file.expected(pos + i)) << pos + i;
  }
}

// A file that notes what was asked for ahead, and whose read of a piece waits (up to a generous
// time) until the piece after it has been asked for: the walk can only go on at once when the
// asking runs ahead of it.
class PrefetchedFile : public PatternFile {
 public:
  PrefetchedFile(int64_t size, int64_t piece) : PatternFile(size), piece_(piece) {}
  void prefetch(int64_t pos, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked.emplace_back(pos, n);
    asked_to_ = std::max(asked_to_, pos + static_cast<int64_t>(n));
    changed_.notify_all();
  }
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    const int64_t next_end = std::min(size(), pos + 2 * piece_);
    if (pos > 0 && pos % piece_ == 0 && pos + piece_ < size()) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return asked_to_ >= next_end; })) {
        ++not_ahead;
      }
    }
    return PatternFile::read_at(pos, buf, n);
  }
  std::vector<std::pair<int64_t, size_t>> asked;  // read only once the reader is gone
  int not_ahead = 0;

 private:
  int64_t piece_;
  int64_t asked_to_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(ReadAhead, ThePiecesAheadAreAskedForOnceEachInOrder) {
  const int64_t piece = 64 * 8, size = piece * 30 + 64 * 3;
  PrefetchedFile file(size, piece);
  {
    ReadAhead src(file, size, piece, true);
    ASSERT_TRUE(src.ahead());
    for (int64_t pos = 0; pos < size; pos += 64) {
      size_t avail = 0;
      const uint8_t* p = src.at(pos, avail);
      ASSERT_EQ(p[0], file.expected(pos)) << pos;
    }
  }
  EXPECT_EQ(file.not_ahead, 0) << "a piece was read before the one after it was asked for";
  ASSERT_FALSE(file.asked.empty());
  int64_t next = file.asked.front().first;
  EXPECT_EQ(next, piece);  // the first piece is read at once; the asking starts after it
  for (const auto& [pos, n] : file.asked) {
    EXPECT_EQ(pos, next);
    EXPECT_LE(pos + static_cast<int64_t>(n), size);
    next = pos + static_cast<int64_t>(n);
  }
}

TEST(ReadAhead, ReadsOnAThreadOnlyWhenAskedAndTheFileHasMoreThanAPiece) {
  PatternFile file(64 * 100);
  EXPECT_TRUE(ReadAhead(file, 64 * 100, 64 * 10, true).ahead());
  EXPECT_FALSE(ReadAhead(file, 64 * 100, 64 * 10, false).ahead());
  EXPECT_FALSE(ReadAhead(file, 64 * 100, 64 * 100, true).ahead());
}

}  // namespace
}  // namespace kx
