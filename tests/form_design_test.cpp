// Tests of the form design extraction: the block walk, the text rules and DESIGN.ASC.
#include "extract/form_design.h"

#include <gtest/gtest.h>

#include "tests/test_bytes.h"

namespace kx {
namespace {

using test::bytes_of;
using test::cat;
using test::hex;
using testdb::Bytes;
using testdb::design_body;
using testdb::design_chunk;
using testdb::DtfBuilder;

constexpr const char* kDesign = "C:\\OUT\\DESIGN.ASC";

// The design text after the start marker becomes DESIGN.ASC.
TEST(DesignText, LineEndsMarksAndStop) {
  struct Case {
    std::string text;  // after the start marker; the builder adds a zero byte
    std::string file;
  };
  const Case cases[] = {
      {"AB", "AB"},  // every byte before the zero is kept
      {std::string("Name\xFF\x01"
                   "City"),
       "Name\r\nCity"},
      {std::string("x\xFF\x01"), "x\r\n"},
      {"", ""},
      {std::string("\xFF\xFF\x01z"), "\xFF\r\nz"},  // FF FF 01: FF, then a line end
      {std::string("\xFF"
                   "A"),
       "\xFF"
       "A"},
      {std::string("a\x01"
                   "b"),
       "a b"},  // a lone 01 is a blank
      {":ab!", ":  !"},
      {":AB!", ":  !"},
      {":a1", ": 1"},
      {":1a", ":1a"},
      {"<xy>", "<  >"},
      {"<Xy>", "<  >"},
      {"<x9", "< 9"},
      {"<9x", "<9x"},
      {":abc", ":  c"},  // only two letters
      {"::ab", "::  "},
      {":a", ": "},  // letters past the end of the text do not exist
      {":", ":"},
      {":\x82x", ":\x82x"},  // bytes from 80 up are not letters
      {std::string("Total:\xFF\x01"
                   "ab"),
       "Total:\r\nab"},    // a line end is not a letter
      {"a\nb", "a\r\nb"},  // an LF in the text is a line end on disk too
  };
  for (const Case& c : cases) {
    test::RunRig f;
    DtfBuilder b;
    b.put(design_chunk(design_body(c.text)), 48);
    f.open(b);
    EXPECT_EQ(get_design(f.run), 0) << hex(c.text);
    EXPECT_EQ(f.files.file_text(kDesign), c.file) << hex(c.text);
    EXPECT_TRUE(f.write_buf_clear()) << hex(c.text);
  }
}

TEST(DesignWalk, WhichChunkIsTaken) {
  const Bytes good = design_chunk(design_body("GOOD"));
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, Bytes>> chunks;  // block, bytes
    int64_t truncate_to;                            // -1: as built
    int16_t result;
    std::string file;  // "" with result -1: no DESIGN.ASC
  };
  const Case cases[] = {
      {"the first block examined is 3072", {{48, good}}, -1, 0, "GOOD"},
      {"a chunk at 3008 is never found", {{47, good}}, -1, -1, ""},
      {"a file of 3072 bytes examines no block", {{47, good}}, 3072, -1, ""},
      {"later blocks are walked", {{300, good}}, -1, 0, "GOOD"},
      {"tag byte 1 differs",
       {{48, design_chunk(design_body("BAD"), -1, "XBWP")}, {50, good}},
       -1,
       0,
       "GOOD"},
      {"tag byte 2 differs",
       {{48, design_chunk(design_body("BAD"), -1, "TXWP")}, {50, good}},
       -1,
       0,
       "GOOD"},
      {"tag byte 3 differs",
       {{48, design_chunk(design_body("BAD"), -1, "TBXP")}, {50, good}},
       -1,
       0,
       "GOOD"},
      {"tag byte 4 differs",
       {{48, design_chunk(design_body("BAD"), -1, "TBWp")}, {50, good}},
       -1,
       0,
       "GOOD"},
      {"a tag on a block of another type",
       {{48, cat({Bytes(10, 0), Bytes{9}, bytes_of("TBWP")})}, {50, good}},
       -1,
       0,
       "GOOD"},
      {"the first design chunk has no marker",
       {{48, design_chunk(bytes_of("no marker\0"))}, {50, good}},
       -1,
       -1,
       ""},
      {"a marker cut in half", {{48, design_chunk(bytes_of("ab\xFF\x01\xFF"))}}, -1, -1, ""},
      {"no design chunk at all", {}, -1, -1, ""},
  };
  for (const Case& c : cases) {
    test::RunRig f;
    DtfBuilder b;
    for (const auto& [block, bytes] : c.chunks) b.put(bytes, block);
    b.pad_to(64 * 400);
    if (c.truncate_to >= 0) b.truncate(c.truncate_to);
    f.open(b);
    EXPECT_EQ(get_design(f.run), c.result) << c.what;
    EXPECT_EQ(f.files.exists(kDesign), c.result == 0) << c.what;
    EXPECT_EQ(f.files.file_text(kDesign), c.file) << c.what;
    EXPECT_TRUE(f.write_buf_clear()) << c.what;
  }
}

TEST(DesignWalk, BodyLargerThanTheFieldBufferKeepsItsFirstBytes) {
  test::RunRig f;
  Bytes body = {0xFF, 0x01, 0xFF, 0x01};
  body.resize(33000, 'A');  // no zero byte inside the first 32000
  DtfBuilder b;
  b.put(design_chunk(body), 48);
  f.open(b);
  EXPECT_EQ(get_design(f.run), 0);
  EXPECT_EQ(f.files.file_text(kDesign), std::string(32000 - 4, 'A'));
}

TEST(DesignWalk, BodyCutByTheEndOfTheFileEndsThere) {
  test::RunRig f;
  DtfBuilder b;
  const Bytes chunk = design_chunk(design_body("ABCDEFGH"), 5000);  // allsz far beyond the file
  b.put_at(3072, chunk);
  b.truncate(3072 + static_cast<int64_t>(chunk.size()) - 3);  // "GH" and the zero are missing
  f.open(b);
  EXPECT_EQ(get_design(f.run), 0);
  EXPECT_EQ(f.files.file_text(kDesign), "ABCDEF");
}

TEST(DesignOutput, PathIsKeptAndDirectoryGetsItsBackslash) {
  struct Case {
    std::string drive, dir, path;
  };
  const Case cases[] = {
      {"C:", "\\OUT\\", "C:\\OUT\\DESIGN.ASC"},
      {"C:", "\\OUT", "C:\\OUT\\DESIGN.ASC"},
      {"", "", "DESIGN.ASC"},  // the current directory
  };
  for (const Case& c : cases) {
    test::RunRig f;
    f.files.set_current(2, "OUT");
    DtfBuilder b;
    b.put(design_chunk(design_body("X")), 48);
    f.open(b);
    f.run.drive = c.drive;
    f.run.dir = c.dir;
    EXPECT_EQ(get_design(f.run), 0) << c.path;
    EXPECT_EQ(f.run.output_filename, c.path);
    EXPECT_EQ(f.files.file_text(kDesign), "X") << c.path;
  }
}

TEST(DesignOutput, Utf8OptionConvertsTheHighBytes) {
  test::RunRig f;
  f.run.out.utf8 = true;
  DtfBuilder b;
  b.put(design_chunk(design_body(std::string("Caf\x82\xFF\x01\xCD"))), 48);
  f.open(b);
  EXPECT_EQ(get_design(f.run), 0);
  EXPECT_EQ(f.files.file_text(kDesign), "Café\r\n═");
}

// An unwritable directory and a disk that fills up both end in the export failure box.
TEST(DesignOutput, FailedWriteShowsTheExportBoxAndLeavesTheBufferEmpty) {
  for (const bool full_disk : {false, true}) {
    test::RunRig f;
    DtfBuilder b;
    b.put(design_chunk(design_body("Name\xFF\x01"
                                   "City")),
          48);
    f.open(b);
    if (full_disk) {
      f.files.set_file_limit(kDesign, 5);
    } else {
      f.files.set_unwritable("C:\\OUT");
    }
    f.backend.key('x');  // the box waits for a key
    EXPECT_EQ(get_design(f.run), -1) << full_disk;
    EXPECT_EQ(f.backend.keys_left(), 0u) << "the box was shown and closed";
    EXPECT_EQ(f.run.output_filename, kDesign);
    EXPECT_EQ(f.files.file_text(kDesign), "") << "nothing of a cut design is kept";
    EXPECT_TRUE(f.write_buf_clear()) << full_disk;
    ASSERT_FALSE(f.backend.tones().empty());
    EXPECT_EQ(f.backend.tones().front().hz, 70u) << "bong";
  }
}

}  // namespace
}  // namespace kx
