// The spans of skipped candidates and their repairs worked out on threads: each span where it
// ends, and a batch gives the same on any number of threads as repair_record alone.
#include "extract/repair_workers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dbfile/layout.h"
#include "extract/column_names.h"
#include "tests/decoded_records.h"
#include "tools/dtf_builder.h"
#include "tools/dtf_rows.h"

namespace kx {
namespace {

using testdb::Bytes;

class BytesFile : public InputFile {
 public:
  explicit BytesFile(Bytes bytes) : bytes_(std::move(bytes)) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  bool changed_since_open() const override { return false; }
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    if (pos < 0 || pos >= size()) return 0;
    n = std::min(n, bytes_.size() - static_cast<size_t>(pos));
    std::copy_n(bytes_.begin() + pos, n, buf);
    return n;
  }

 private:
  Bytes bytes_;
};

// A file of `bytes` that counts its reads.
class CountingFile : public BytesFile {
 public:
  using BytesFile::BytesFile;
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    ++reads;
    return BytesFile::read_at(pos, buf, n);
  }
  int reads = 0;
};

// `blocks` blocks of filler bytes, those at `records` saying data record.
Bytes blocks_with_records(size_t blocks, std::initializer_list<size_t> records) {
  Bytes b(blocks * kBlockSize);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  for (size_t i = 0; i < blocks; ++i) b[i * kBlockSize + 10] = 0x31;
  for (size_t r : records) b[r * kBlockSize + 10] = kDataRecord;
  return b;
}

TEST(RepairWorkersTest, ASpanEndsAtTheNextRecordHeaderTheFileEndOrItsBound) {
  const struct {
    const char* what;
    size_t blocks;
    std::initializer_list<size_t> records;
    int64_t from;
    size_t most;
    size_t span;
  } cases[] = {
      {"the next block holds a record", 6, {0, 2}, 0, 4096, 2 * kBlockSize},
      {"its own header does not end it", 6, {0, 1}, 0, 4096, kBlockSize},
      {"no header after it: to the end", 6, {0}, 0, 4096, 6 * kBlockSize},
      {"a header past the first read", 40, {3, 30}, 3 * kBlockSize, 1 << 16, 27 * kBlockSize},
      {"a header in the last read up to the end", 20, {0, 14}, 0, 4096, 14 * kBlockSize},
      {"a header too near the bound to count", 6, {0, 2}, 0, 2 * kBlockSize + 10, 138},
      {"cut at its bound", 40, {0}, 0, 100, 100},
      {"from inside a block to the end", 3, {}, 70, 4096, 3 * kBlockSize - 70},
      {"past the end: nothing", 3, {}, 5 * kBlockSize, 4096, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes bytes = blocks_with_records(c.blocks, c.records);
    BytesFile file(bytes);
    const FilePiece piece(file, file.size());
    std::vector<uint8_t> out = {7, 7, 7};  // bytes of earlier spans stay
    const size_t n = read_own_span(piece, c.from, c.most, out);
    ASSERT_EQ(n, c.span);
    ASSERT_EQ(out.size(), 3 + n + DecodedRecord::kSlack);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Bytes(3, 7));
    if (n > 0) {
      EXPECT_TRUE(std::equal(out.begin() + 3, out.begin() + 3 + static_cast<std::ptrdiff_t>(n),
                             bytes.begin() + c.from));
    }
    // Where a piece holds the span whole it is read from there, the same bytes; a piece that
    // ends before the span does gives none.
    CountingFile counted(bytes);
    FilePiece whole(counted, counted.size());
    whole.hold(0, bytes.data(), bytes.size());
    const std::optional<std::span<const uint8_t>> held = own_span_in_piece(whole, c.from, c.most);
    if (c.from <= static_cast<int64_t>(bytes.size())) {
      ASSERT_TRUE(held.has_value());
      EXPECT_EQ(Bytes(held->begin(), held->end()),
                Bytes(out.begin() + 3, out.begin() + 3 + static_cast<std::ptrdiff_t>(n)));
    }
    EXPECT_EQ(counted.reads, 0);
    if (n > 0) {
      FilePiece part(counted, counted.size());
      part.hold(0, bytes.data(), static_cast<size_t>(c.from) + n - 1);
      EXPECT_FALSE(own_span_in_piece(part, c.from, c.most).has_value());
    }
  }
}

// A census that learned 300 customer rows.
RepairCensus learned_customers() {
  RepairCensus c(11);
  testdb::RowMaker rows(5);
  for (int i = 0; i < 300; ++i) {
    test::OwnedRecord r(rows.customer(1000 + i));
    c.take(r.record);
  }
  c.finish();
  return c;
}

TEST(RepairWorkersTest, ABatchComesOutAsRepairRecordGivesOnAnyThreads) {
  const RepairCensus census = learned_customers();
  // Customer rows, each damaged its own way or not at all, one after another block by block.
  testdb::RowMaker rows(17);
  Bytes file;
  std::vector<int64_t> at;
  for (int i = 0; i < 300; ++i) {
    Bytes chunk = testdb::record_chunk(500 + i, rows.customer(2000 + i));
    switch (i % 4) {
      case 0:
        chunk[14 + 2 * 5 + 1] |= 0x80;  // a negative end: repaired
        break;
      case 1:
        chunk[0] = chunk[1] = chunk[2] = chunk[3] = 0;  // crn 0: repaired
        break;
      case 2:
        chunk.resize(16);  // the table cut: no reading
        break;
      default:
        break;
    }
    chunk.resize((chunk.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0);
    at.push_back(static_cast<int64_t>(file.size()));
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  BytesFile input(file);
  // What each candidate's span and repair are, read alone.
  std::vector<Bytes> spans;
  std::vector<std::optional<Repair>> repairs;
  const FilePiece piece(input, input.size());
  for (int64_t a : at) {
    std::vector<uint8_t> out;
    const size_t n = read_own_span(piece, a, RepairWorkers::kSpanMax, out);
    spans.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    repairs.push_back(repair_record(std::span<const uint8_t>(out.data(), n), census));
  }
  // Of each kind of damage, how many a repair takes (75 of each kind): the batches below hold
  // repaired candidates and others.
  int taken[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < repairs.size(); ++i) taken[i % 4] += repairs[i].has_value() ? 1 : 0;
  EXPECT_GE(taken[0], 70);
  EXPECT_GE(taken[1], 70);
  EXPECT_EQ(taken[2], 0);
  EXPECT_EQ(taken[3], 0);
  // Nothing to repair with: no thread is started.
  EXPECT_EQ(RepairWorkers(nullptr, 3).running(), 0u);
  // On 0, 1 and 3 threads; and on 1 with no sink that writes marks (they are left empty).
  for (const int threads : {0, 1, 3, -1}) {
    SCOPED_TRACE(threads);
    const bool marks = threads >= 0;
    RepairWorkers workers(&census, std::abs(threads), {nullptr, nullptr, marks});
    EXPECT_EQ(workers.running(), static_cast<size_t>(std::abs(threads)));
    // Two batches at once, as the repair pass keeps them: one at work, one taken.
    RepairWorkers::Batch batches[2];
    size_t next = 0;
    for (int round = 0; next < at.size(); ++round) {
      RepairWorkers::Batch& b = batches[round % 2];
      b.clear();
      const size_t first = next;
      // Small batches, so that several go through the two.
      for (; next < at.size() && b.jobs.size() < 64 && !b.full(); ++next) {
        b.add({at[next], SkipReason::kNegativeLength}, spans[next]);
      }
      workers.start(b);
      workers.wait();
      for (size_t i = 0; i < b.jobs.size(); ++i) {
        const RepairWorkers::Job& j = b.jobs[i];
        const std::span<const uint8_t> span = b.span(j);
        ASSERT_EQ(Bytes(span.begin(), span.end()), spans[first + i]) << "candidate " << first + i;
        EXPECT_EQ(j.entry.offset, at[first + i]);
        // The slack a record's body promises follows every span.
        EXPECT_GE(b.bytes.size() - j.at - j.size, DecodedRecord::kSlack);
        ASSERT_EQ(j.repaired, repairs[first + i].has_value()) << "candidate " << first + i;
        if (!j.repaired) continue;
        // The record, its kinds and its mark as the repair alone gives them.
        const Repair& r = *repairs[first + i];
        std::vector<uint32_t> ends;
        const DecodedRecord want = repaired_record(at[first + i], span, r, ends);
        const DecodedRecord got = b.record(j);
        EXPECT_EQ(got.offset, want.offset);
        EXPECT_EQ(got.length, want.length);
        EXPECT_EQ(got.generation, want.generation);
        EXPECT_TRUE(std::ranges::equal(got.ends, want.ends)) << "candidate " << first + i;
        EXPECT_TRUE(std::ranges::equal(got.body, want.body)) << "candidate " << first + i;
        for (int k = 0; k < kRepairKindCount; ++k) {
          EXPECT_EQ(j.has(static_cast<RepairKind>(k)), r.has(static_cast<RepairKind>(k)));
        }
        EXPECT_EQ(b.mark(j), marks ? repair_mark(r, column_names({}, r.field_count())) : "");
        EXPECT_FALSE(b.line(j).has_value());  // no sink makes lines here
      }
    }
  }
}

}  // namespace
}  // namespace kx
