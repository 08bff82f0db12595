// Tests of the test-database builder, read back through the decoders of dbfile/layout.h.
#include "tools/dtf_builder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "tests/host_temp.h"

namespace kx::testdb {
namespace {

// Clamping the position to the size keeps subspan within its precondition: a position past the end
// gives an empty span instead of undefined behaviour.
std::span<const uint8_t> at(const Bytes& b, size_t pos) {
  return std::span<const uint8_t>(b).subspan(std::min(pos, b.size()));
}

// The items of an item list chunk at `pos`, read the way the readers do: table after the 14
// header bytes, items back to back after the table.
std::vector<Bytes> decode_items(const Bytes& file, size_t pos) {
  // The header's offset plays two parts. It gives the item count, and it is the start of the first
  // item, counted from byte 11 of the chunk. The table then holds only the end of each item, which
  // is also the start of the next. For the items "abc", "" and "x" the offset is 9, the table
  // reads 12, 12, 13, and the first item begins at pos + 14 + 6 = pos + 20.
  const CHEAD h = CHEAD::decode(at(file, pos));
  const unsigned n = item_count(h.offset);
  std::vector<Bytes> items;
  size_t cursor = pos + 14 + 2 * n;
  int16_t from = static_cast<int16_t>(h.offset);
  for (unsigned k = 0; k < n; ++k) {
    const int16_t to = i16le(file, pos + 14 + 2 * k);
    // The cast back to 16 bits keeps the length right when the offsets pass 32767. From 32767 to
    // -32768 the plain difference is -65535, which becomes 1.
    const int len = static_cast<int16_t>(to - from);
    EXPECT_GE(len, 0) << "item " << k;
    items.emplace_back(file.begin() + static_cast<long>(cursor),
                       file.begin() + static_cast<long>(cursor + len));
    cursor += static_cast<size_t>(len);
    from = to;
  }
  return items;
}

// Every argument has a different value, so two swapped fields would show. The sizes and the offset
// lie above 32767 and must come back unsigned, while the record number and the generation must
// keep their minus sign.
TEST(DtfBuilder, CheadRoundTripsThroughDecode) {
  const Bytes b = chead(-7, 0xFFFE, 63999, kAccessRights, -3, 0xABCD, 0x1234);
  ASSERT_EQ(b.size(), 14u);
  const CHEAD h = CHEAD::decode(b);
  EXPECT_EQ(h.crn, -7);
  EXPECT_EQ(h.bdsz, 0xFFFE);
  EXPECT_EQ(h.allsz, 63999);
  EXPECT_EQ(h.stamp, 0x1234);
  EXPECT_EQ(h.ctype, kAccessRights);
  EXPECT_EQ(h.generation, -3);
  EXPECT_EQ(h.offset, 0xABCD);
}

TEST(DtfBuilder, RecordChunkIsAWellFormedItemList) {
  struct Case {
    std::vector<std::string> fields;
  };
  // No field at all, one empty field, an empty field between two others, and a field of 300 bytes,
  // whose length does not fit in one byte.
  const std::vector<Case> cases = {
      {{}}, {{""}}, {{"abc", "", "x"}}, {{"1", "1991.01.01", "SMITH", std::string(300, 'z')}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fields.size() << " fields");
    DtfBuilder db;
    const int64_t block = db.put(record_chunk(42, c.fields, 3));
    EXPECT_EQ(block, 56) << "first free block is the start of the data area";
    const Bytes file = db.bytes();
    const size_t pos = static_cast<size_t>(block) * 64;
    const CHEAD h = CHEAD::decode(at(file, pos));
    EXPECT_EQ(h.crn, 42);
    EXPECT_EQ(h.ctype, kDataRecord);
    EXPECT_EQ(h.generation, 3);
    // Offsets count from byte 11 of the chunk, so the 14 header bytes leave 3, and each table
    // entry adds 2. Three fields give 9.
    EXPECT_EQ(h.offset, 3 + 2 * c.fields.size());
    EXPECT_EQ(item_count(h.offset), c.fields.size());
    size_t total = 14 + 2 * c.fields.size();
    for (const std::string& f : c.fields) total += f.size();
    // Both sizes leave out the first 11 bytes. For "abc", "" and "x" the total is 14 + 6 + 4 = 24,
    // so 13 is stored.
    EXPECT_EQ(h.allsz, total - 11);
    EXPECT_EQ(h.bdsz, total - 11);
    // The last chunk is not padded to a full block: the data ends at its last byte.
    EXPECT_EQ(file.size(), std::max<size_t>(3584, pos + total));
    const std::vector<Bytes> items = decode_items(file, pos);
    ASSERT_EQ(items.size(), c.fields.size());
    for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(items[k], bytes(c.fields[k])) << k;
  }
}

// The last two arguments replace the sizes as they stand, even when they contradict the data, so
// that tests can build damaged chunks. The computed value here would be 14 + 2 + 1 - 11 = 6 for
// both.
TEST(DtfBuilder, ExplicitSizesOverrideTheComputedOnes) {
  const CHEAD h = CHEAD::decode(item_list_chunk(kFieldNameList, 9, {bytes("a")}, 0, 64000, 5));
  EXPECT_EQ(h.bdsz, 64000);
  EXPECT_EQ(h.allsz, 5);
}

TEST(DtfBuilder, HeaderFieldsDecodeAsDfHeader) {
  DtfBuilder db(4);
  // The two values are the edges that show a signed 32-bit field: -1 and the largest positive
  // number.
  db.header_i32(df::access_rights_dir, -1).header_i32(df::formula_loc, 0x7FFFFFFF);
  const DF_HEADER h = DF_HEADER::decode(db.bytes());
  EXPECT_EQ(h.dfver, 4);
  EXPECT_EQ(h.cit_loc, 3);
  EXPECT_EQ(h.access_rights_dir, -1);
  EXPECT_EQ(h.formula_loc, 0x7FFFFFFF);
  // A header field that was never set reads as zero, and a database without chunks still has its
  // full 3584 bytes, which is 56 blocks of 64.
  EXPECT_EQ(h.form_descriptor, 0);
  EXPECT_EQ(db.bytes().size(), 3584u);
  EXPECT_EQ(DF_HEADER::decode(db.dfver(5).bytes()).dfver, 5);
}

TEST(DtfBuilder, LinkedChunksAreReachedThroughTheChunkIndex) {
  // The index is tried at its default sector, before it, and at byte 102400, far behind the start
  // of the data area.
  for (int32_t loc : {3, 1, 200}) {
    SCOPED_TRACE(testing::Message() << "cit_loc " << loc);
    DtfBuilder db;
    db.cit_loc(loc);
    const Bytes names = field_name_chunk({"NAME", "CITY"});
    const Bytes prog = programming_chunk({bytes("x")});
    db.link(df::master_field_list, 4, names);
    db.link(df::formula_loc, 9, prog);
    const Bytes file = db.bytes();
    const DF_HEADER h = DF_HEADER::decode(file);
    ASSERT_EQ(h.cit_loc, loc);
    for (const auto& [entry, chunk] :
         {std::pair{h.master_field_list, names}, std::pair{h.formula_loc, prog}}) {
      // Two steps lead to a chunk. The header field holds an entry number, and the entry, 4 bytes
      // wide in the table at cit_loc * 512, holds the chunk's block number in units of 64 bytes.
      // With cit_loc 3, entry 4 lies at byte 1536 + 16 = 1552.
      const int64_t block = i32le(file, static_cast<size_t>(h.cit_loc) * 512 + 4 * entry);
      ASSERT_GE(block, 56);
      const size_t pos = static_cast<size_t>(block) * 64;
      ASSERT_LE(pos + chunk.size(), file.size());
      EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), file.begin() + static_cast<long>(pos)));
    }
    const std::vector<Bytes> items =
        decode_items(file, static_cast<size_t>(i32le(file, loc * 512 + 16)) * 64);
    ASSERT_EQ(items.size(), 2u);
    // Field names are stored with a closing zero, which counts as part of the item.
    EXPECT_EQ(items[1], (Bytes{'C', 'I', 'T', 'Y', 0}));
  }
}

// Entry 2 lies 8 bytes into the table, so it moves from byte 1544 to byte 2568. The old place must
// read zero, or stale entries would stay behind in the header area.
TEST(DtfBuilder, MovingTheIndexClearsTheOldTable) {
  DtfBuilder db;
  db.cit_entry(2, 77);
  db.cit_loc(5);
  const Bytes file = db.bytes();
  EXPECT_EQ(i32le(file, 3 * 512 + 8), 0);
  EXPECT_EQ(i32le(file, 5 * 512 + 8), 77);
}

TEST(DtfBuilder, PlacedChunksNeverOverlapEachOtherOrTheIndexTable) {
  DtfBuilder db;
  db.cit_loc(60);  // table at byte 30720, in the middle of where the chunks go
  db.cit_entry(40, 1);
  // The highest entry in use is 40, so the table takes 41 entries of 4 bytes.
  std::vector<std::pair<int64_t, int64_t>> ranges = {{60 * 512, 60 * 512 + 4 * 41}};
  // The chunks are 16 to 112 bytes long and need 444 blocks in all. Only 424 blocks lie between
  // the data area at 3584 and the table at 30720, so the placement has to get past the table.
  for (int i = 0; i < 300; ++i) {
    const Bytes chunk = record_chunk(100 + i, {std::string(static_cast<size_t>(i % 97), 'a')});
    const int64_t block = db.put(chunk);
    ranges.emplace_back(block * 64, block * 64 + static_cast<int64_t>(chunk.size()));
  }
  // Once the ranges are sorted by start, comparing neighbours is enough to prove that no two
  // overlap. Ranges that merely touch are allowed.
  std::sort(ranges.begin(), ranges.end());
  for (size_t k = 1; k < ranges.size(); ++k) {
    EXPECT_LE(ranges[k - 1].second, ranges[k].first) << "ranges " << k - 1 << " and " << k;
  }
  EXPECT_EQ(i32le(db.bytes(), 60 * 512 + 160), 1) << "table entry survived the chunks";
}

// The big chunk is 216 bytes long and covers blocks 57 to 60. The first small chunk still fits
// into block 56 in front of it, and the second has to go to block 61 or later. An explicit block
// may also lie before the data area, as 48 does.
TEST(DtfBuilder, AutomaticPlacementSkipsExplicitlyPlacedChunks) {
  DtfBuilder db;
  const Bytes big = record_chunk(20, {std::string(200, 'q')});
  EXPECT_EQ(db.put(big, 57), 57);
  const int64_t a = db.put(record_chunk(21, {"a"}));
  EXPECT_EQ(a, 56);
  const int64_t b = db.put(record_chunk(22, {"b"}));
  EXPECT_GE(b * 64, 57 * 64 + static_cast<int64_t>(big.size()));
  EXPECT_EQ(db.put(design_chunk(design_body("X")), 48), 48);
}

TEST(DtfBuilder, DesignChunkHeaderAndBody) {
  const Bytes body = design_body("NAME:\xFF\x01", {7, 8});
  // The second argument comes first in the body, then FF 01 twice, then the text and a closing
  // zero.
  EXPECT_EQ(body, (Bytes{7, 8, 0xFF, 1, 0xFF, 1, 'N', 'A', 'M', 'E', ':', 0xFF, 1, 0}));
  const Bytes chunk = design_chunk(body);
  ASSERT_EQ(chunk.size(), 15 + body.size());
  const CHEAD h = CHEAD::decode(chunk);
  EXPECT_EQ(h.ctype, kFormDesign);
  // Unlike in an item list, allsz is here the length of the body alone. The four tag bytes start
  // at byte 11, inside the 14 header bytes, and the body follows at byte 15.
  EXPECT_EQ(h.allsz, body.size());
  EXPECT_EQ(std::string(chunk.begin() + 11, chunk.begin() + 15), "TBWP");
  EXPECT_TRUE(std::equal(body.begin(), body.end(), chunk.begin() + 15));
  const Bytes odd = design_chunk(body, 40000, "TBW");
  EXPECT_EQ(CHEAD::decode(odd).allsz, 40000);
  EXPECT_EQ(odd[14], 0) << "a short tag is padded with zero";
}

TEST(DtfBuilder, FieldDescriptorCountFollowsAllsz) {
  const std::vector<int16_t> ids = {3, -1, 300, 0x7FFF};
  const Bytes chunk = field_desc_chunk(ids);
  const CHEAD h = CHEAD::decode(chunk);
  EXPECT_EQ(h.ctype, kFieldDescriptors);
  // Descriptors are 32 bytes each and start at byte 11. The cast makes the subtraction wrap as
  // 16-bit arithmetic: the allsz of 10 forced below would give 65535 / 32 = 2047 descriptors.
  ASSERT_EQ(static_cast<uint16_t>(h.allsz - 11) / 32u, ids.size());
  ASSERT_EQ(chunk.size(), 11 + 32 * ids.size());
  for (size_t k = 0; k < ids.size(); ++k) EXPECT_EQ(i16le(chunk, 11 + 32 * k), ids[k]) << k;
  EXPECT_EQ(CHEAD::decode(field_desc_chunk(ids, 10)).allsz, 10);
}

// The order matters: 'a' becomes 'A' (65) and is stored as 190. Inverted first, it would be 158,
// which is no letter and would stay unchanged.
TEST(DtfBuilder, StoredFormUpperCasesThenInverts) {
  struct Case {
    std::string plain;
    Bytes stored;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {255 - 'A'}},
      {"Az", {255 - 'A', 255 - 'Z'}},
      {"1{", {255 - '1', 255 - '{'}},
      {"\x84\xFF", {255 - 0x84, 0}},  // no upper-casing outside a-z; FF becomes zero
  };
  for (const Case& c : cases) EXPECT_EQ(stored_form(c.plain), c.stored) << "'" << c.plain << "'";
}

TEST(DtfBuilder, FormDescriptorCarriesTheLock) {
  const Bytes chunk = form_descriptor_chunk(-1, "Secret");
  ASSERT_EQ(chunk.size(), 148u);
  // The lock value takes four bytes at 129, and the password follows in stored form at 133, in a
  // field of ten bytes.
  EXPECT_EQ(i32le(chunk, 129), -1);
  const Bytes want = stored_form("SECRET");
  EXPECT_TRUE(std::equal(want.begin(), want.end(), chunk.begin() + 133));
  EXPECT_EQ(chunk[133 + 6], 0);
  const Bytes full = form_descriptor_chunk(1, "ABCDEFGHIJKLMN");
  EXPECT_EQ(full[142], 255 - 'J') << "ten bytes kept";
  EXPECT_EQ(full[143], 0) << "nothing past the ten bytes";
  // The type must differ from these two, so that a search by chunk type does not take the
  // descriptor for a design or an access list.
  EXPECT_NE(CHEAD::decode(chunk).ctype, kFormDesign);
  EXPECT_NE(CHEAD::decode(chunk).ctype, kAccessRights);
}

TEST(DtfBuilder, AccessChunkEntriesPerVersion) {
  struct Case {
    int dfver;
    size_t first_entry;  // from the chunk start
    size_t entry_size;
  };
  // An entry is 21 bytes of user id, 11 of password and then the rights: one byte in version 4,
  // which makes 33, and four bytes in versions 5 and 6, which makes 36.
  for (const Case& c : {Case{4, 17, 33}, Case{5, 273, 36}, Case{6, 273, 36}}) {
    SCOPED_TRACE(testing::Message() << "dfver " << c.dfver);
    const std::vector<AccessEntry> entries = {{"ann", "pw", 0x101}, {"BOB", "", 0x80000003}};
    const Bytes chunk = access_chunk(c.dfver, entries);
    const CHEAD h = CHEAD::decode(chunk);
    EXPECT_EQ(h.ctype, kAccessRights);
    // In an access chunk the generation byte holds the number of entries.
    EXPECT_EQ(h.generation, 2);
    ASSERT_EQ(chunk.size(), c.first_entry + 2 * c.entry_size);
    // Here allsz counts from the end of the 14 header bytes, not from byte 11: in version 4 the
    // chunk has 17 + 66 = 83 bytes and allsz is 69.
    EXPECT_EQ(14u + h.allsz, chunk.size()) << "allsz covers preamble and entries";
    const size_t e1 = c.first_entry + c.entry_size;
    EXPECT_EQ(chunk[c.first_entry], 255 - 'A');
    EXPECT_EQ(chunk[c.first_entry + 3], 0) << "user id terminated";
    EXPECT_EQ(chunk[c.first_entry + 21], 255 - 'P');
    EXPECT_EQ(chunk[e1 + 21], 0) << "empty password";
    if (c.dfver == 4) {
      EXPECT_EQ(chunk[c.first_entry + 32], 0x01) << "low byte of the rights";
      EXPECT_EQ(chunk[e1 + 32], 0x03);
    } else {
      EXPECT_EQ(u32le(chunk, c.first_entry + 32), 0x101u);
      EXPECT_EQ(u32le(chunk, e1 + 32), 0x80000003u);
    }
  }
  const Bytes odd = access_chunk(5, {{"u", "p", 1}}, 156, 7);  // a count byte of 156 reads as -100
  EXPECT_EQ(CHEAD::decode(odd).generation, -100);
  EXPECT_EQ(CHEAD::decode(odd).allsz, 7);
  const Bytes long_id = access_chunk(4, {{std::string(30, 'x'), std::string(30, 'y'), 1}});
  // A user id of 21 or more characters leaves no room for the closing zero, so a reader has to
  // stop at the field width. The password starts right behind it.
  EXPECT_EQ(long_id[17 + 20], 255 - 'X') << "an over-long id fills all 21 bytes";
  EXPECT_EQ(long_id[17 + 21], 255 - 'Y');
  EXPECT_EQ(long_id[17 + 31], 255 - 'Y');
}

// Ids from 256 store their low byte followed by 01, so 261 becomes 5, 1. A short reference to 5
// with a tail of 01 would read as the same 261, which is why that tail is changed to 02.
TEST(DtfBuilder, FieldReferenceForms) {
  struct Case {
    int id;
    uint8_t tail;
    Bytes want;
  };
  const std::vector<Case> cases = {
      {3, 0x20, {0xFF, 0xFD, 3, 0x20}}, {255, 0, {0xFF, 0xFD, 255, 0}},
      {256, 9, {0xFF, 0xFD, 0, 1, 9}},  {261, 0x20, {0xFF, 0xFD, 5, 1, 0x20}},
      {5, 0x01, {0xFF, 0xFD, 5, 0x02}},  // a short reference never has 01 in its last byte
  };
  for (const Case& c : cases) EXPECT_EQ(field_ref(c.id, c.tail), c.want) << "id " << c.id;
}

TEST(DtfBuilder, DamageHelpersAndWrite) {
  DtfBuilder db;
  db.put(record_chunk(15, {"a"}));
  // Byte 10 of a chunk header is its type, so this one byte turns the record into a programming
  // chunk.
  db.put_at(3584 + 10, {0x09}).pad_to(5000);
  EXPECT_EQ(db.bytes().size(), 5000u);
  EXPECT_EQ(CHEAD::decode(at(db.bytes(), 3584)).ctype, kProgramming);
  // Padding only ever lengthens: pad_to(10) leaves the 3585 bytes alone. Writing past the end, as
  // below, grows the data to the last byte written.
  db.truncate(3585).pad_to(10);
  EXPECT_EQ(db.bytes().size(), 3585u);
  db.put_at(9000, {1, 2});
  EXPECT_EQ(db.bytes().size(), 9002u);
  EXPECT_THROW(db.put_at(-1, {1}), std::out_of_range);

  const std::string path = testing::TempDir() + "kx_builder_write.dtf";
  ASSERT_TRUE(db.write(path));
  std::ifstream in(path, std::ios::binary);
  const Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, db.bytes());
  std::remove(path.c_str());
  EXPECT_FALSE(db.write("/nonexistent-dir-kx/x.dtf"));
}

#ifdef KX_SAMPLE_TOOL
// Runs the tool, returns what it wrote and deletes the output, so that nothing is left in the
// temporary directory. A failed run is reported but does not stop the caller.
Bytes run_sample_tool(const std::string& path) {
  const std::string cmd = std::string(KX_SAMPLE_TOOL) + " " + path;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return file;
}

TEST(SampleDatabase, IsDeterministicAndHasEveryPart) {
  const Bytes file = run_sample_tool(testing::TempDir() + "kx_sample_a.dtf");
  ASSERT_EQ(file, run_sample_tool(testing::TempDir() + "kx_sample_b.dtf")) << "not deterministic";
  const DF_HEADER h = DF_HEADER::decode(file);
  EXPECT_EQ(h.dfver, 5);
  EXPECT_EQ(h.access_rights_dir, 0);
  EXPECT_GT(h.formula_loc, 0);

  // Every record the data walk would see, counted by field count.
  std::map<unsigned, int> by_count;
  // Chunks start on 64-byte blocks, but a block may also be the inside of a longer chunk. The walk
  // therefore tests every block and takes only those whose type and record number fit a record.
  for (size_t pos = 3584; pos + 14 <= file.size(); pos += 64) {
    const CHEAD c = CHEAD::decode(at(file, pos));
    if (c.ctype != kDataRecord || c.crn < 15) continue;
    const std::vector<Bytes> items = decode_items(file, pos);
    ++by_count[static_cast<unsigned>(items.size())];
    if (items.size() == 8) {
      const std::string date(items[1].begin(), items[1].end());
      EXPECT_EQ(date.size(), 10u) << date;
      EXPECT_EQ(date[4], '.') << date;
    }
  }
  EXPECT_GE(by_count[8], 250);
  EXPECT_GE(by_count[7], 3);
  EXPECT_GE(by_count[9], 3);
  // Exactly the counts 7, 8 and 9 may occur. This also catches a block inside a chunk that happens
  // to look like a record with another number of fields.
  EXPECT_EQ(by_count.size(), 3u);

  // The design chunk in the first block the design search looks at.
  const CHEAD d = CHEAD::decode(at(file, 3072));
  EXPECT_EQ(d.ctype, kFormDesign);
  const std::string design(file.begin() + 15 + 3072, file.begin() + 15 + 3072 + d.allsz);
  EXPECT_NE(design.find("\xFF\x01\xFF\x01"), std::string::npos);
  EXPECT_NE(design.find("RECORD NUMBER:"), std::string::npos);
  EXPECT_NE(design.find("LAST NAME:"), std::string::npos);

  // The chunks reached through the chunk index have the types their readers accept.
  auto chunk_at = [&](int32_t entry) {
    return static_cast<size_t>(i32le(file, static_cast<size_t>(h.cit_loc) * 512 + 4 * entry)) * 64;
  };
  EXPECT_EQ(i32le(file, chunk_at(h.form_descriptor) + 129), 0) << "not locked";
  const CHEAD names = CHEAD::decode(at(file, chunk_at(h.master_field_list)));
  EXPECT_EQ(names.ctype, kFieldNameList);
  EXPECT_EQ(item_count(names.offset), 8u);
  const CHEAD fdt = CHEAD::decode(at(file, chunk_at(h.field_desc)));
  EXPECT_EQ(fdt.ctype, kFieldDescriptors);
  EXPECT_EQ(static_cast<uint16_t>(fdt.allsz - 11) / 32u, 8u);
  const size_t prog_pos = chunk_at(h.formula_loc);
  EXPECT_EQ(CHEAD::decode(at(file, prog_pos)).ctype, kProgramming);
  const std::vector<Bytes> prog = decode_items(file, prog_pos);
  ASSERT_EQ(prog.size(), 8u);
  std::set<int> referenced;
  for (const Bytes& text : prog) {
    // The bound guarantees a low id byte after the FF FD mark. The byte behind it may be missing
    // at the end of the text and is checked separately: FF FD 05 01 is id 261, FF FD 05 20 is id
    // 5.
    for (size_t k = 0; k + 2 < text.size(); ++k) {
      if (text[k] == 0xFF && text[k + 1] == 0xFD) {
        referenced.insert(text[k + 2] + (k + 3 < text.size() && text[k + 3] == 1 ? 256 : 0));
      }
    }
  }
  std::set<int> ids;
  for (unsigned k = 0; k < 8; ++k) ids.insert(i16le(file, chunk_at(h.field_desc) + 11 + 32 * k));
  // Without a minimum, a program text with no references would pass the check below without
  // testing anything.
  EXPECT_GE(referenced.size(), 4u);
  for (int id : referenced) EXPECT_TRUE(ids.count(id)) << "reference to unknown id " << id;
}

// Options are never taken for the name of the file to write: the tool is run in an empty
// directory, and after each command line the directory is still empty.
TEST(SampleDatabase, ToolTakesNoOptionForAFileName) {
  const struct {
    std::string args;
    int status;
  } cases[] = {
      {"--help", 0}, {"-h", 0}, {"--out", 2}, {"-x", 2}, {"", 2}, {"A.DTF B.DTF", 2},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    // An empty path means that no directory was made, and the command must not run elsewhere.
    ASSERT_FALSE(tmp.path.empty());
    // Changing into the directory first makes a relative name, such as an option taken for a file
    // name, land where the check can see it. The tool's own path has to stay valid after that
    // change.
    const std::string cmd =
        "cd '" + tmp.path.string() + "' && " + KX_SAMPLE_TOOL + " " + c.args + " >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code. WEXITSTATUS has a meaning only if the
    // shell ended normally.
    ASSERT_TRUE(WIFEXITED(raw)) << c.args;
    EXPECT_EQ(WEXITSTATUS(raw), c.status) << c.args;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path)) << c.args;
  }
}
#endif

}  // namespace
}  // namespace kx::testdb
