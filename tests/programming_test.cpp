// Tests of the field catalogue and of the programming extraction into PROGRAM.ASC.
#include "extract/programming.h"

#include <gtest/gtest.h>

#include <cstring>

#include "extract/design_lock.h"
#include "extract/field_catalogue.h"
#include "extract/form_design.h"
#include "tests/test_bytes.h"

namespace kx {
namespace {

using test::bytes_of;
using test::cat;
using test::hex;
using testdb::Bytes;
using testdb::DtfBuilder;
using testdb::field_ref;

// read_programming is expected to build this exact path. UnwritableDirectoryOrFullDisk blocks the
// directory part, C:\OUT, as a literal of its own, so the two have to change together.
constexpr const char* kProgram = "C:\\OUT\\PROGRAM.ASC";

std::vector<std::string> names_of(const Run& run) {
  std::vector<std::string> out;
  for (const P_FIELD& p : run.p_field) {
    // A name that fills the whole field has no zero behind it, so strnlen stops at the size of the
    // array where strlen would run past it.
    out.emplace_back(p.field_name, strnlen(p.field_name, sizeof p.field_name));
  }
  return out;
}

// -1 for an entry whose id is unset.
std::vector<int> ids_of(const Run& run) {
  std::vector<int> out;
  // field_id is an unsigned 16-bit value, so as an int it is 0 to 65535 and can't be mistaken for
  // the -1 of an unset entry.
  for (const P_FIELD& p : run.p_field) out.push_back(p.id_set ? p.field_id : -1);
  return out;
}

// The loaded flag is checked apart from the names because a list with no entries still counts as
// loaded. Only get_field_names runs here, so each entry must still have its id unset.
TEST(FieldNames, ItemsBecomeNames) {
  const std::string long_name(70, 'L');
  struct Case {
    const char* what;
    std::vector<Bytes> items;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"offset 3: loaded with no entries", {}, {}},
      {"an empty item is an empty name", {Bytes{}, bytes_of("B\0")}, {"", "B"}},
      {"a name ends at its first zero", {bytes_of("AB\0C")}, {"AB"}},
      {"a name of 60 bytes has no terminator",
       {Bytes(60, 'N'), bytes_of("x")},
       {std::string(60, 'N'), "x"}},
      {"a longer name keeps 60 bytes; the next is read in place",
       {testdb::bytes(long_name), bytes_of("Next\0")},
       {long_name.substr(0, 60), "Next"}},
  };
  for (const Case& c : cases) {
    test::RunRig f;
    DtfBuilder b;
    b.link(df::master_field_list, 5, testdb::item_list_chunk(kFieldNameList, 1, c.items));
    f.open(b);
    EXPECT_EQ(get_field_names(f.run), 0);
    EXPECT_TRUE(f.run.p_field_loaded) << c.what;
    EXPECT_EQ(names_of(f.run), c.names) << c.what;
    EXPECT_EQ(ids_of(f.run), std::vector<int>(c.names.size(), -1)) << c.what;
  }
}

TEST(FieldNames, RejectedChunksLeaveTheCatalogueEmpty) {
  const Bytes names = testdb::field_name_chunk({"A", "B"});
  // Each patch spoils one little-endian value of a good chunk: 0x19, 0xF6 is 0xF619 = 63001, and
  // 0xA1, 0x0F is 0x0FA1 = 4001. Offset 3 is the valid list with no entries in the test above, so
  // offset 2 lies just below the smallest good one and is turned away by the count.
  auto patched = [&](size_t at, const std::vector<uint8_t>& v) {
    return test::patched(names, at, v);
  };
  struct Case {
    const char* what;
    Bytes chunk;
  };
  const Case cases[] = {
      {"ctype 24", patched(10, {24})},
      {"bdsz 63001", patched(4, {0x19, 0xF6})},
      {"allsz 63001", patched(6, {0x19, 0xF6})},
      {"offset 4001", patched(12, {0xA1, 0x0F})},
      {"offset 2: count above 2000", patched(12, {2, 0})},
      {"a negative item length", patched(16, {0, 0})},  // second end before the first
  };
  for (const Case& c : cases) {
    test::RunRig f;
    DtfBuilder b;
    b.link(df::master_field_list, 5, c.chunk);
    f.open(b);
    get_field_names(f.run);
    EXPECT_FALSE(f.run.p_field_loaded) << c.what;
    // In the negative-length case the first item is still good, yet its name must not stay behind:
    // the list is taken whole or not at all.
    EXPECT_TRUE(f.run.p_field.empty()) << c.what;
  }
  // The entry of the name list lies outside the file.
  test::RunRig f;
  DtfBuilder b;
  b.header_i32(df::master_field_list, 100000);
  f.open(b);
  get_field_names(f.run);
  EXPECT_FALSE(f.run.p_field_loaded);
}

// The number of descriptors follows from allsz, as 11 bytes and 32 for each descriptor: 75 - 11 =
// 64 gives two, and 11 gives none. Descriptors beyond the last name are ignored, and names beyond
// the last descriptor keep an unset id. The id -2 is read as 0xFFFE = 65534, an ordinary id.
TEST(FieldIds, PairedByPosition) {
  struct Case {
    const char* what;
    size_t names;
    std::vector<int16_t> ids;
    int allsz;  // -1: as built
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"three names, five descriptors", 3, {11, 12, 13, 14, 15}, -1, {11, 12, 13}},
      {"five names, three descriptors", 5, {11, 12, 13}, -1, {11, 12, 13, -1, -1}},
      {"allsz 11: no descriptors", 2, {11, 12}, 11, {-1, -1}},
      {"allsz 75: two descriptors", 3, {11, 12, 13}, 75, {11, 12, -1}},
      {"allsz below 11 is rejected", 2, {11, 12}, 10, {-1, -1}},
      {"a negative id keeps its 16 bits", 1, {-2}, -1, {0xFFFE}},
  };
  for (const Case& c : cases) {
    test::RunRig f;
    DtfBuilder b;
    std::vector<std::string> names;
    for (size_t k = 0; k < c.names; ++k) names.push_back("F" + std::to_string(k + 1));
    b.link(df::master_field_list, 5, testdb::field_name_chunk(names));
    b.link(df::field_desc, 6, testdb::field_desc_chunk(c.ids, c.allsz));
    f.open(b);
    get_field_names(f.run);
    // The result is 0 even for the chunk with allsz 10, which is rejected. A caller learns that
    // ids are missing from id_set, not from the return value.
    EXPECT_EQ(get_field_ids(f.run), 0);
    EXPECT_EQ(ids_of(f.run), c.expected) << c.what;
    EXPECT_EQ(names_of(f.run), names) << c.what;
  }
}

TEST(FieldIds, RejectedDescriptorChunksSetNoId) {
  Bytes over = testdb::field_desc_chunk({11, 12});
  over[4] = 0x19;  // bdsz 63001
  over[5] = 0xF6;
  Bytes wrong_type = testdb::field_desc_chunk({11, 12});
  wrong_type[10] = 8;
  for (const Bytes& chunk : {over, wrong_type}) {
    test::RunRig f;
    DtfBuilder b;
    b.link(df::master_field_list, 5, testdb::field_name_chunk({"A", "B"}));
    b.link(df::field_desc, 6, chunk);
    f.open(b);
    // The names have to load first: without entries there would be no id to find unset, and the
    // check below would compare with an empty list.
    get_field_names(f.run);
    get_field_ids(f.run);
    EXPECT_EQ(ids_of(f.run), (std::vector<int>{-1, -1})) << hex(chunk).substr(0, 36);
  }
}

std::vector<P_FIELD> catalogue(std::initializer_list<std::pair<const char*, int>> entries) {
  std::vector<P_FIELD> out;
  for (const auto& [name, id] : entries) {
    P_FIELD p;
    // The length is cut to the field, so a 60-byte name is taken whole and gets no terminator. The
    // copy also lets a caller pass a pointer into a temporary string, as Version5References does
    // with its name of 60 W's.
    std::memcpy(p.field_name, name, strnlen(name, sizeof p.field_name));
    if (id >= 0) {
      p.field_id = static_cast<uint16_t>(id);
      p.id_set = true;
    }
    out.push_back(p);
  }
  return out;
}

// A reference is FF FD, a low byte and a high byte. High byte 01 adds 256 and takes one more byte
// with it: FF FD 05 01 x y is id 5 + 256 = 261, x is skipped, and the result is "Bigy". Any other
// high byte is skipped and adds nothing. An FF without FD still takes four bytes but keeps the
// last id: after id 5, FF 20 20 01 - - becomes 261, loses one dash and gives "Big-".
TEST(ProgramStrip, Version5References) {
  const std::vector<P_FIELD> cat5 = catalogue({{"Name", 7},
                                               {"Total", 3},
                                               {"Big", 261},
                                               {"Dup", 3},
                                               {"Unset", -1},
                                               {std::string(60, 'W').c_str(), 9}});
  struct Case {
    const char* what;
    Bytes item;
    int16_t n;
    std::string line;
  };
  const Case cases[] = {
      {"41 FF FD 03 00 42", bytes_of("A\xFF\xFD\x03\0B"), 6, "ATotalB\n"},
      {"FF FD 05 01 x: id 261, x skipped", bytes_of("\xFF\xFD\x05\x01xy"), 6, "Bigy\n"},
      {"FF FD 05 02 y: id 5, 02 skipped, y kept", bytes_of("\xFF\xFD\x05\x02y"), 6, "y\n"},
      {"FF FD 05 02 00: the zero is dropped", bytes_of("\xFF\xFD\x05\x02\0z"), 6, "z\n"},
      {"duplicate ids: the lower entry", cat({field_ref(3), bytes_of("!")}), 6, "Total!\n"},
      {"unknown id joins the bytes around it", cat({bytes_of("A"), field_ref(99), bytes_of("B")}),
       6, "AB\n"},
      {"an unset id matches nothing, not even 0", cat({bytes_of("A"), field_ref(0)}), 6, "A\n"},
      {"the search stops at entry n", cat({bytes_of("A"), field_ref(3)}), 1, "A\n"},
      {"n 0 searches nothing", cat({bytes_of("A"), field_ref(7)}), 0, "A\n"},
      {"a 60-byte name is taken whole", field_ref(9), 6, std::string(60, 'W') + "\n"},
      {"FF without FD refers to the last id", cat({field_ref(7), bytes_of("\xFF\x20\x20\x20-")}), 6,
       "NameName-\n"},
      {"FF without FD and no earlier id is id 0", bytes_of("\xFF\x20\x20\x20-"), 6, "-\n"},
      {"FF without FD, 01 three on adds 256", cat({field_ref(5), bytes_of("\xFF\x20\x20\x01--")}),
       6, "Big-\n"},
      {"a reference cut by the end of the text", bytes_of("A\xFF\xFD\x03"), 6, "ATotal\n"},
      {"zero bytes are dropped", bytes_of("A\0\0B"), 6, "AB\n"},
      {"an LF in the text stays", bytes_of("A\nB"), 6, "A\nB\n"},
      {"the id starts at 0 for each text (no carry-over)", bytes_of("\xFF\x20\x20\x20"), 6, "\n"},
  };
  for (const Case& c : cases) {
    // Each case is a call of its own, so an id met in one text must not serve a bare FF in the
    // next; the last case relies on that.
    EXPECT_EQ(program_strip(c.item, 5, cat5, c.n), c.line) << c.what;
  }
}

// Id 3 is in the catalogue and n covers it, so the raw FF FD 03 in the result shows that the
// version alone decides whether references are looked up. The zero, which version 5 drops before
// going on, ends the text here.
TEST(ProgramStrip, OtherVersionsCopyUpToTheFirstZero) {
  const std::vector<P_FIELD> cat5 = catalogue({{"Total", 3}});
  for (const int8_t dfver : {4, 6, 0}) {
    EXPECT_EQ(program_strip(bytes_of("\xFF\xFD\x03\0XY"), dfver, cat5, 1), "\xFF\xFD\x03\n");
    EXPECT_EQ(program_strip(bytes_of("AB\0CD"), dfver, cat5, 1), "AB\n");
    EXPECT_EQ(program_strip(bytes_of("ABC"), dfver, cat5, 1), "ABC\n");
  }
}

// A version 5 database with a catalogue of four fields and the given programming items.
DtfBuilder program_db(const Bytes& programming, int dfver = 5) {
  DtfBuilder b(dfver);
  b.link(df::master_field_list, 5, testdb::field_name_chunk({"Name", "Total", "City", "Zip"}));
  // The ids are out of step with the positions on purpose: id 3 belongs to the second name, Total,
  // so a lookup by position would give City and be noticed. Id 300 needs the longer reference with
  // high byte 01, as 44 + 256.
  b.link(df::field_desc, 6, testdb::field_desc_chunk({7, 3, 300, 4}));
  b.link(df::formula_loc, 7, programming);
  return b;
}

void load_catalogue(test::RunRig& f) {
  // Names come first, since get_field_ids only fills in entries that exist already, pairing them
  // by position.
  get_field_names(f.run);
  get_field_ids(f.run);
}

// The LF that ends each stripped text reaches the file as CR LF. Zeros inside a version 5 text are
// merely dropped, but an item that starts with one gives an empty line, so the abc after it is
// lost. A chunk with no items still creates the file, unlike the rejected chunks further down,
// which create none.
TEST(ReadProgramming, OneLinePerItem) {
  struct Case {
    const char* what;
    int dfver;
    std::vector<Bytes> items;
    std::string file;
  };
  const Case cases[] = {
      {"version 5 references become names",
       5,
       {cat({bytes_of("IF "), field_ref(3), bytes_of(" > 0")}), cat({field_ref(300, 'q')}),
        cat({bytes_of("x"), field_ref(4)})},  // entry 4 lies past n = 3
       "IF Total > 0\r\nCity\r\nx\r\n"},
      {"empty items and items starting with zero give empty lines",
       5,
       {Bytes{}, bytes_of("\0abc"), bytes_of("k")},
       "\r\n\r\nk\r\n"},
      {"version 4 keeps the bytes up to the first zero",
       4,
       {bytes_of("\xFF\xFD\x03\0rest"), bytes_of("A\0B")},
       "\xFF\xFD\x03\r\nA\r\n"},
      {"no items: an empty file", 5, {}, ""},
  };
  for (const Case& c : cases) {
    test::RunRig f;
    f.open(program_db(testdb::programming_chunk(c.items), c.dfver));
    if (c.dfver == 5) load_catalogue(f);
    EXPECT_EQ(read_programming(f.run), 0) << c.what;
    EXPECT_TRUE(f.files.exists(kProgram)) << c.what;
    EXPECT_EQ(f.files.file_text(kProgram), c.file) << c.what;
    EXPECT_EQ(f.run.output_filename, kProgram) << c.what;
    EXPECT_TRUE(f.write_buf_clear()) << c.what;
    EXPECT_EQ(f.run.flag, 0) << c.what;
  }
}

TEST(ReadProgramming, Version5WithoutCatalogueDropsReferences) {
  test::RunRig f;
  f.open(
      program_db(testdb::programming_chunk({cat({bytes_of("A"), field_ref(3), bytes_of("B")})})));
  // A missing catalogue is no error: id 3 finds no entry, the reference vanishes and the bytes
  // around it join.
  EXPECT_EQ(read_programming(f.run), 0);
  EXPECT_EQ(f.files.file_text(kProgram), "AB\r\n");
}

TEST(ReadProgramming, NothingWrittenForBadChunks) {
  const Bytes good = testdb::programming_chunk({bytes_of("a"), bytes_of("bb"), bytes_of("c")});
  auto patched = [&](size_t at, const std::vector<uint8_t>& v) {
    return test::patched(good, at, v);
  };
  struct Case {
    const char* what;
    Bytes chunk;
  };
  const Case cases[] = {
      {"ctype 8", patched(10, {8})},
      {"bdsz 63001", patched(4, {0x19, 0xF6})},
      {"allsz 63001", patched(6, {0x19, 0xF6})},
      {"offset 4001", patched(12, {0xA1, 0x0F})},
      {"offset 1: count above 2000", patched(12, {1, 0})},
      {"a negative length in the middle", patched(16, {9, 0})},
  };
  for (const Case& c : cases) {
    test::RunRig f;
    f.open(program_db(c.chunk));
    // A rejected chunk still returns 0; -1 is kept for a file that can't be written, as the next
    // test shows. What tells the two kinds of success apart is whether the file exists.
    EXPECT_EQ(read_programming(f.run), 0) << c.what;
    EXPECT_FALSE(f.files.exists(kProgram)) << c.what;
    EXPECT_TRUE(f.write_buf_clear()) << c.what;
  }
}

TEST(ReadProgramming, UnwritableDirectoryOrFullDisk) {
  for (const bool full_disk : {false, true}) {
    test::RunRig f;
    f.run.flag = kAll;
    f.open(program_db(testdb::programming_chunk({Bytes(100, 'a'), Bytes(100, 'b')})));
    if (full_disk) {
      // The two lines come to 2 * (100 + 2) = 204 bytes, so the limit of 150 is hit inside the
      // second one. Even so, no part of the listing may remain, and the message is the same as for
      // a directory that can't be written.
      f.files.set_file_limit(kProgram, 150);
    } else {
      f.files.set_unwritable("C:\\OUT");
    }
    EXPECT_EQ(read_programming(f.run), -1) << full_disk;
    EXPECT_EQ(f.run.flag, kFailed) << full_disk;
    EXPECT_EQ(f.files.file_text(kProgram), "") << full_disk;
    EXPECT_TRUE(f.write_buf_clear()) << full_disk;
    EXPECT_EQ(f.con.row_text(15).substr(15, 49),
              "           Unable to open export file            ")
        << full_disk;
  }
}

// Field names are longer than the references they replace: a text beyond write_buf goes out in
// pieces and nothing is lost.
TEST(ReadProgramming, TextLargerThanTheBufferIsWrittenWhole) {
  test::RunRig f;
  const std::string name(60, 'N');
  DtfBuilder b;
  b.link(df::master_field_list, 5, testdb::field_name_chunk({name}));
  b.link(df::field_desc, 6, testdb::field_desc_chunk({42}));
  Bytes refs;
  // The loop stops at 30,000 bytes, which is 7,500 references. That stays under the 32,000-byte
  // field buffer, so the item isn't cut, while the names swell it to 7,500 * 60 = 450,000 bytes.
  while (refs.size() + 4 <= 30000) {
    const Bytes r = field_ref(42);
    refs.insert(refs.end(), r.begin(), r.end());
  }
  b.link(df::formula_loc, 7,
         testdb::item_list_chunk(kProgramming, 1, {refs, bytes_of("end")}, 0, 100, 100));
  f.open(b);
  load_catalogue(f);
  EXPECT_EQ(read_programming(f.run), 0);
  std::string expected;
  for (size_t k = 0; k < refs.size() / 4; ++k) expected += name;
  expected += "\r\nend\r\n";
  const std::string got = f.files.file_text(kProgram);
  EXPECT_EQ(got.size(), expected.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts of some 450,000 bytes.
  EXPECT_TRUE(got == expected);
  EXPECT_GT(f.files.counters().writes, 1) << "written in pieces";
  EXPECT_TRUE(f.write_buf_clear());
}

// An item beyond the 32,000-byte field buffer keeps its first 32,000 bytes; the next item is
// read from its own place.
TEST(ReadProgramming, ItemLargerThanTheFieldBufferKeepsItsFirstBytes) {
  test::RunRig f;
  Bytes long_item(32010, 'a');
  // The z is the last byte that fits and the X the first that doesn't, so a limit off by one
  // either way changes the result.
  long_item[31999] = 'z';
  long_item[32000] = 'X';
  f.open(program_db(
      testdb::item_list_chunk(kProgramming, 1, {long_item, bytes_of("end")}, 0, 100, 100)));
  load_catalogue(f);
  EXPECT_EQ(read_programming(f.run), 0);
  const std::string got = f.files.file_text(kProgram);
  EXPECT_TRUE(got == std::string(31999, 'a') + "z\r\nend\r\n") << got.size();
}

TEST(ReadProgramming, AfterTheDesignHoldsNothingOfIt) {
  test::RunRig f;
  DtfBuilder b =
      program_db(testdb::programming_chunk({bytes_of("p1"), bytes_of("\0"), bytes_of("p3")}));
  // The design is longer than the items, so any of its bytes left in a buffer that both steps use
  // would show up after p1 or in the empty line.
  b.put(testdb::design_chunk(testdb::design_body("DESIGN TEXT LONGER THAN ITEMS")), 48);
  f.open(b);
  ASSERT_EQ(get_design(f.run), 0);
  load_catalogue(f);
  EXPECT_EQ(read_programming(f.run), 0);
  EXPECT_EQ(f.files.file_text(kProgram), "p1\r\n\r\np3\r\n");
}

// Cut anywhere, a database never makes a step crash or write a longer listing, and the lock
// opens only when its flags and password are all there.
TEST(ExtractionSteps, EveryTruncationIsSafe) {
  DtfBuilder b = program_db(testdb::programming_chunk(
      {cat({bytes_of("IF "), field_ref(3), bytes_of(" > 0")}), bytes_of("two"), field_ref(300)}));
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the C of City would become part of \x01.
  b.put(testdb::design_chunk(testdb::design_body("Name:\xFF\x01"
                                                 "City")),
        48);
  const int64_t lock_block =
      b.link(df::form_descriptor, 4, testdb::form_descriptor_chunk(1, "KEY"));
  const Bytes full = b.bytes();
  // This is the shortest length that holds the whole lock: blocks are 64 bytes, and the lock needs
  // the first 143 bytes from its block on. For block 4 that would be 4 * 64 + 143 = 399. The check
  // below makes sure the loop runs on both sides of it.
  const size_t lock_complete = static_cast<size_t>(lock_block * 64 + 143);
  ASSERT_LT(lock_complete, full.size());
  for (size_t len = 0; len <= full.size(); ++len) {
    test::RunRig f;
    f.open(Bytes(full.begin(), full.begin() + static_cast<long>(len)));
    const int16_t design = get_design(f.run);
    EXPECT_TRUE(design == 0 || design == -1) << len;
    // The callback answers the password prompt with the right key in its stored form, so a refusal
    // can only come from what the cut took away.
    const int16_t lock = check_var_lock(f.run, [](kx::Run&, uint8_t(&stored)[11]) {
      const Bytes key = testdb::stored_form("KEY");
      std::copy(key.begin(), key.end(), stored);
    });
    // Without its version byte the file is no version 5 file, which has no lock.
    const bool v5 = len > df::dfver;
    // The condition groups as (!v5 || len >= lock_complete) ? 0 : -1. A version 5 file whose lock
    // is only partly there must stay locked, even with the right password.
    EXPECT_EQ(lock, !v5 || len >= lock_complete ? 0 : -1) << len;
    get_field_names(f.run);
    get_field_ids(f.run);
    EXPECT_EQ(read_programming(f.run), 0) << len;
    const std::string listing = f.files.file_text(kProgram);
    // The full database has three items, so a cut may lose lines but never add one. If no file was
    // written, the text is empty and the count is 0.
    EXPECT_LE(std::count(listing.begin(), listing.end(), '\n'), 3) << len;
    EXPECT_TRUE(f.write_buf_clear()) << len;
  }
}

}  // namespace
}  // namespace kx
