// Tests of the chunk index lookup and of item list reading.
#include "dbfile/chunk_index.h"

#include <gtest/gtest.h>

#include "tests/test_bytes.h"

namespace kx {
namespace {

using test::bytes_of;
using test::cat;
using testdb::Bytes;

// Stores the value lowest byte first and grows the file with zeros when it is too short, so a
// caller that needs an exact size has to cut the file back afterwards.
void put32(Bytes& file, size_t at, uint32_t v) {
  if (file.size() < at + 4) file.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The store is declared before the reader, so the reader is destroyed first and never outlives the
// files it was opened from.
struct OpenFile {
  MemoryFiles files;
  std::unique_ptr<InputFile> in;
  explicit OpenFile(const Bytes& bytes) {
    files.add_file("C:\\T.DTF", bytes);
    in = files.open_read("C:\\T.DTF");
  }
};

TEST(ChunkIndexLookup, ArithmeticAndBounds) {
  struct Case {
    const char* what;
    int32_t cit_loc;
    int32_t entry;
    int64_t table_at;  // where the test puts the block number (-1: nowhere)
    uint32_t block;
    size_t file_size;
    std::optional<int64_t> expected;
  };
  // The table starts at cit_loc * 512 and holds 4-byte block numbers: cit_loc 3 and entry 5 give
  // 1536 + 20 = 1556, and block 100 gives 100 * 64 = 6400. Results are taken as signed 32-bit
  // values, so 0x02000000 * 64 and 0x00400000 * 512, both 2^31, turn negative and find nothing.
  const Case cases[] = {
      {"cit_loc 3, entry 5 is read at 1556", 3, 5, 1556, 100, 7000, 6400},
      {"block 0 is the file header", 3, 5, 1556, 0, 7000, 0},
      {"negative entry reads before the table", 3, -1, 1532, 60, 7000, 3840},
      {"block number times 64 wraps at 32 bits", 3, 5, 1556, 0x04000000u + 100, 7000, 6400},
      {"chunk at the file end lies outside", 3, 5, 1556, 100, 6400, std::nullopt},
      {"chunk in the last byte lies inside", 3, 5, 1556, 100, 6401, 6400},
      {"negative chunk position", 3, 5, 1556, 0x02000000u, 7000, std::nullopt},
      {"entry past the end of the file", 3, 200, -1, 0, 1600, std::nullopt},
      {"entry cut by the end of the file", 3, 5, 1556, 100, 1558, std::nullopt},
      {"table position wraps negative", 0x00400000, 0, -1, 0, 7000, std::nullopt},
  };
  for (const Case& c : cases) {
    Bytes file(c.file_size, 0);
    put32(file, df::cit_loc, static_cast<uint32_t>(c.cit_loc));
    if (c.table_at >= 0) {
      Bytes with = file;
      put32(with, static_cast<size_t>(c.table_at), c.block);
      // For the file of 1558 bytes, put32 at 1556 has grown the copy to 1560; cutting it back
      // leaves half of the entry, which is what that case needs.
      with.resize(c.file_size);
      file = with;
    }
    OpenFile f(file);
    // The same bytes serve as the file and as its header, so the lookup finds the cit_loc stored
    // above.
    EXPECT_EQ(chunk_index_lookup(*f.in, file, c.entry), c.expected) << c.what;
  }
}

// A raw item list chunk: CHEAD with `offset`, the table of end positions, then `data`.
Bytes raw_item_chunk(uint16_t offset, const std::vector<int16_t>& ends, const Bytes& data) {
  Bytes chunk = testdb::chead(1, 100, 100, kFieldNameList, 0, offset);
  for (int16_t e : ends) {
    chunk.push_back(static_cast<uint8_t>(e & 0xFF));
    chunk.push_back(static_cast<uint8_t>((e >> 8) & 0xFF));
  }
  return cat({chunk, data});
}

TEST(ItemList, CountsLengthsAndFailures) {
  struct Case {
    const char* what;
    uint16_t offset;
    std::vector<int16_t> ends;
    Bytes data;
    size_t max_item;
    bool ok;
    std::vector<std::string> items;
  };
  // The count is (offset - 3) / 2. A length is the end position minus the one before it, and the
  // first is taken from the offset: offset 7 with ends 10 and 12 gives lengths 3 and 2. With
  // offset 8 the first length is 2, but the data is still read from right after the table, hence
  // "ab" and "cd".
  const Case cases[] = {
      {"offset 3: no items", 3, {}, bytes_of("XYZ"), 60, true, {}},
      {"offset 4: no items", 4, {}, bytes_of("XYZ"), 60, true, {}},
      {"offset 7: two items, the first from byte 18",
       7,
       {10, 12},
       bytes_of("abcde"),
       60,
       true,
       {"abc", "de"}},
      {"offset 8 counts as 7; the reading does not seek",
       8,
       {10, 12},
       bytes_of("abcde"),
       60,
       true,
       {"ab", "cd"}},
      {"a zero-length item", 5, {5}, bytes_of("abc"), 60, true, {""}},
      {"a decreasing table value ends the reading",
       9,
       {12, 10, 14},
       bytes_of("abcdefg"),
       60,
       false,
       {"abc"}},
      {"offset 2 gives a count above 2000", 2, {}, bytes_of("abc"), 60, false, {}},
      {"offset 0 gives a count above 2000", 0, {}, bytes_of("abc"), 60, false, {}},
      {"a long item keeps its first bytes, the next is read in place",
       7,
       {12, 14},
       bytes_of("abcdeXY"),
       3,
       true,
       {"abc", "XY"}},
      {"an item cut by the end of the file",
       7,
       {10, 20},
       bytes_of("abcde"),
       60,
       true,
       {"abc", "de"}},
      {"bytes kept as stored, zeros included",
       5,
       {8},
       bytes_of("a\0b"),
       60,
       true,
       {std::string("a\0b", 3)}},
  };
  for (const Case& c : cases) {
    // The filler moves the chunk to byte 128, so a read that ignored the position would meet 0xEE
    // instead of the table.
    const Bytes file = cat({Bytes(128, 0xEE), raw_item_chunk(c.offset, c.ends, c.data)});
    OpenFile f(file);
    const ItemList list = read_item_list(*f.in, 128, c.offset, c.max_item);
    EXPECT_EQ(list.ok, c.ok) << c.what;
    EXPECT_EQ(list.count, item_count(c.offset)) << c.what;
    std::vector<std::string> got;
    for (const auto& item : list.items) got.emplace_back(item.begin(), item.end());
    // Compared even when ok is false, because items read before the failure stay in the list:
    // "abc" is kept although the next length is 10 - 12 = -2.
    EXPECT_EQ(got, c.items) << c.what;
  }
}

TEST(ItemList, ReaderZeroFillsWhatTheFileLacks) {
  const Bytes file = raw_item_chunk(5, {9}, bytes_of("ab"));  // item of 4 bytes, 2 present
  OpenFile f(file);
  ItemReader r;
  ASSERT_TRUE(r.open(*f.in, 0, 5));
  uint8_t buf[8];
  // The pattern tells apart what the reader writes: bytes 2 and 3 must become zero, while byte 4
  // lies past the item and must stay 0x55. The returned length is the one from the table, not the
  // number of bytes found.
  std::fill(std::begin(buf), std::end(buf), uint8_t{0x55});
  EXPECT_EQ(r.next(buf, sizeof buf), 4);
  EXPECT_EQ(Bytes(buf, buf + 5), (Bytes{'a', 'b', 0, 0, 0x55}));
  EXPECT_EQ(r.next(buf, sizeof buf), -1);  // no more items
}

}  // namespace
}  // namespace kx
