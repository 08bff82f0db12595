// Column names: the field name list read in any file version within the catalogue's bounds, and
// names made unique for a header row and a database table.
#include "extract/column_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "platform/memory_files.h"
#include "tools/dtf_builder.h"

namespace kx {
namespace {

using Names = std::vector<std::string>;

// Reads the name list of the database `db` as the run would.
std::optional<Names> names_of(const testdb::DtfBuilder& db) {
  MemoryFiles files;
  files.add_file("C:\\CUST.DTF", db.bytes());
  auto in = files.open_read("C:\\CUST.DTF");
  // The list is not searched for: read_field_name_list gets this header along with the file and
  // finds the chunk through it, so both must come from the same database.
  std::vector<uint8_t> header(kDHeaderSize, 0);
  in->read_at(0, header.data(), header.size());
  return read_field_name_list(*in, header);
}

// Makes the chunk reachable from the header field master_field_list through chunk index entry 5,
// the entry that the test of missing lists fills by hand.
testdb::DtfBuilder db_with_list(const testdb::Bytes& chunk, int dfver = 5) {
  testdb::DtfBuilder b(dfver);
  b.link(df::master_field_list, 5, chunk);
  return b;
}

// The chunk is taken by value, so the good list can be patched again for the next case. Nothing is
// appended: the position plus the number of new bytes must stay within the chunk.
testdb::Bytes patched(testdb::Bytes chunk, size_t at, std::vector<uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) chunk[at + i] = bytes[i];
  return chunk;
}

TEST(FieldNameList, IsReadInEveryFileVersion) {
  for (int dfver : {4, 5, 0, 99}) {
    SCOPED_TRACE("dfver " + std::to_string(dfver));
    const auto names = names_of(db_with_list(testdb::field_name_chunk({"Name", "City"}), dfver));
    // Stops here when no list came back, since the next line dereferences the optional.
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (Names{"Name", "City"}));
  }
}

// A refused list is nullopt, while a valid list without names is an empty vector; callers can tell
// the two apart. The patched numbers are stored low byte first: 0x18, 0xF6 is 0xF618 = 63,000, and
// 0xA1, 0x0F is 0x0FA1 = 4,001.
TEST(FieldNameList, KeepsTheCataloguesBounds) {
  const testdb::Bytes good = testdb::field_name_chunk({"Name", "City"});
  // Ten bytes over the 60 that are kept, so the reader has to skip the rest to find "Next".
  const std::string long_name(70, 'L');
  struct Case {
    const char* what;
    testdb::Bytes chunk;
    std::optional<Names> want;
  } cases[] = {
      {"a good list", good, Names{"Name", "City"}},
      {"offset 3: a valid empty list", testdb::chead(1, 3, 3, kFieldNameList, 0, 3), Names{}},
      {"another chunk type", patched(good, 10, {kDataRecord}), std::nullopt},
      {"bdsz 63,000 is taken", patched(good, 4, {0x18, 0xF6}), Names{"Name", "City"}},
      {"bdsz 63,001 is not", patched(good, 4, {0x19, 0xF6}), std::nullopt},
      {"allsz 63,001 is not", patched(good, 6, {0x19, 0xF6}), std::nullopt},
      {"offset 4,001 is not", patched(good, 12, {0xA1, 0x0F}), std::nullopt},
      {"offset 1: a count above 2,000", patched(good, 12, {1, 0}), std::nullopt},
      // Name 2 ends (table value 2) before it starts.
      {"a negative length", patched(good, 16, {5, 0}), std::nullopt},
      {"a name stops at its first zero byte",
       testdb::item_list_chunk(kFieldNameList, 1, {testdb::Bytes{'A', 'B', 0, 'C'}}), Names{"AB"}},
      {"a long name keeps its first 60 bytes, the next is read in its place",
       testdb::field_name_chunk({long_name, "Next"}), Names{long_name.substr(0, 60), "Next"}},
      {"code page 437 bytes stay as stored",
       testdb::field_name_chunk({"Stra\xE1"
                                 "e"}),
       Names{"Stra\xE1"
             "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(names_of(db_with_list(c.chunk)), c.want);
  }
}

TEST(FieldNameList, IsMissingWhenTheHeaderPointsNowhere) {
  testdb::DtfBuilder none(5);  // master_field_list 0, no chunk index entry
  EXPECT_EQ(names_of(none), std::nullopt);
  testdb::DtfBuilder outside(5);
  // Block 1 << 20 times 64 is byte 67,108,864, still positive in 32 bits, so the end of the file
  // is what rules it out and not a wrapped position.
  outside.header_i32(df::master_field_list, 5).cit_entry(5, 1 << 20);  // a block past the end
  EXPECT_EQ(names_of(outside), std::nullopt);
}

// The list is used only when it has as many names as there are fields; otherwise every column
// becomes FIELDn, counted from 1. An empty name gets the FIELDn of its own position. A taken name
// gets the first free suffix from _2 on: in Name, Name_2, Name the third becomes Name_3. Names
// such as _offset count as taken from the start, in any case of letters, so even a single one gets
// _2. Quotes, commas and spaces are left as they are.
TEST(ColumnNames, AreTheListsNamesMadeUnique) {
  struct Case {
    Names names;
    size_t fields;
    Names want;
  } cases[] = {
      {{"Name", "City"}, 2, {"Name", "City"}},
      {{"Name", "City"}, 3, {"FIELD1", "FIELD2", "FIELD3"}},
      {{"Name", "City"}, 1, {"FIELD1"}},
      {{}, 2, {"FIELD1", "FIELD2"}},
      {{"Name", "", "City"}, 3, {"Name", "FIELD2", "City"}},
      {{"Name", "Name", "Name"}, 3, {"Name", "Name_2", "Name_3"}},
      // Compared as a database compares identifiers: ASCII letters without case.
      {{"Name", "NAME", "name"}, 3, {"Name", "NAME_2", "name_3"}},
      {{"Name", "Name_2", "Name"}, 3, {"Name", "Name_2", "Name_3"}},
      {{"FIELD2", ""}, 2, {"FIELD2", "FIELD2_2"}},
      {{"_offset", "_Fields", "_realigned", "_generation"},
       4,
       {"_offset_2", "_Fields_2", "_realigned_2", "_generation_2"}},
      // Bytes above 127 are no letters to fold: these two differ.
      {{"\x8E", "\x84"}, 2, {"\x8E", "\x84"}},
      {{"x\"); DROP TABLE t; --", "a,b", "c d"}, 3, {"x\"); DROP TABLE t; --", "a,b", "c d"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& n : c.names) shown += "[" + n + "]";
    // The field count is printed too, because the same names appear with different counts and give
    // different results.
    EXPECT_EQ(column_names(c.names, c.fields), c.want) << shown << " for " << c.fields;
  }
}

}  // namespace
}  // namespace kx
