// Record decoding and output: cleaning, the line, the field-count rule, limits, names, emptying.
#include "extract/record_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "extract/record_files.h"
#include "extract/scan.h"
#include "tests/run_rig.h"

namespace kx {
namespace {

using test::db_with;
using test::EnterAfter;
using test::RunRig;
using testdb::Bytes;

std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

TEST(Astrip, ControlBytesBecomeBlanksAndQuotesApostrophes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"say \"hi\"", "say 'hi'"},
      {std::string("a\tb\rc\nd\0e", 9), "a b c d e"},
      {std::string("\x01\x1F\x20\x21\x23", 5), "  \x20\x21\x23"},
      {"\x7F\x80\xC4\xFF", "\x7F\x80\xC4\xFF"},
      {"''", "''"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Bytes b(c.in.begin(), c.in.end());
    astrip(b);
    EXPECT_EQ(str(b), c.out) << "input: " << testing::PrintToString(c.in);
  }
}

TEST(Astrip, EveryByteValueAtEveryPositionOfAWord) {
  // Each of the 256 values, at each of the eight places in a word and in the tail after the
  // last whole word, next to neighbours that must not be disturbed.
  for (size_t len = 1; len <= 19; ++len) {
    for (int v = 0; v < 256; ++v) {
      for (size_t at = 0; at < len; ++at) {
        Bytes b(len, 'A' + (v % 26));
        b[at] = static_cast<uint8_t>(v);
        if (at + 1 < len) b[at + 1] = static_cast<uint8_t>(255 - v);
        Bytes want = b;
        for (uint8_t& c : want) c = c < 32 ? 32 : c == '"' ? '\'' : c;
        astrip(b);
        ASSERT_EQ(b, want) << "length " << len << " value " << v << " at " << at;
      }
    }
  }
}

TEST(RecordBaseName, FieldCountOrGenerationAndCountCutToEight) {
  struct Case {
    int16_t gen_dump;
    uint8_t generation;
    int fields;
    std::string base;
  } cases[] = {
      {0, 0, 27, "27"},          {0, 200, 1998, "1998"},  {1, 0, 27, "g0f27"},
      {1, 3, 27, "g3f27"},       {1, 200, 27, "g200f27"}, {1, 200, 1998, "g200f199"},
      {1, 255, 100, "g255f100"}, {-5, 7, 1, "g7f1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_base_name(c.gen_dump, c.generation, c.fields), c.base)
        << "gen_dump " << c.gen_dump << " generation " << int{c.generation} << " fields "
        << c.fields;
  }
}

// Runs the whole scan over the chunks placed from byte 3584.
RecordStats salvage(RunRig& rig, const std::vector<Bytes>& chunks) {
  rig.open(db_with(chunks));
  Scan scan(rig.run);
  scan.prepare();
  while (scan.step(1000)) {
  }
  scan.finish();
  return scan.stats();
}

TEST(ReadRecord, LineIsQuotedCommaSeparatedWithCrLf) {
  RunRig rig{EnterAfter{}};
  salvage(rig, {testdb::record_chunk(100, {"abc", "", "x"}),
                testdb::record_chunk(101, {"He said \"no\"", "tab\there", std::string(3, '\0')}),
                testdb::record_chunk(102, {"\x82t\xE9", "a,b", "z"})});
  EXPECT_EQ(rig.out("3.STR"),
            "\"abc\",\"\",\"x\"\r\n"
            "\"He said 'no'\",\"tab here\",\"   \"\r\n"
            "\"\x82t\xE9\",\"a,b\",\"z\"\r\n");
  EXPECT_EQ(rig.run.num_data_recs, 3);
}

// A chunk with the given header offset, a field table of `table` entries and the bytes after it.
Bytes raw_record(uint16_t offset, const std::vector<int16_t>& table, const std::string& data) {
  Bytes c = testdb::chead(100, 40, 40, 1, 0, offset);
  for (int16_t v : table) {
    c.push_back(static_cast<uint8_t>(v & 0xFF));
    c.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  c.insert(c.end(), data.begin(), data.end());
  return c;
}

TEST(ReadRecord, FieldCountComesFromOffsetAndFieldsFollowTheTable) {
  // The fields are read right after the table whatever `offset` says: with offset 6 the table
  // has one entry, and the field starts at chunk byte 16 although offset points at byte 17.
  struct Case {
    uint16_t offset;
    std::vector<int16_t> table;
    std::string file, line;  // empty file: nothing written
  } cases[] = {
      {0, {}, "", ""},
      {1, {}, "", ""},
      {2, {}, "", ""},
      {3, {}, "", ""},
      {4, {}, "", ""},
      {5, {7}, "1.STR", "\"ab\"\r\n"},
      {6, {8}, "1.STR", "\"ab\"\r\n"},
      {7, {9, 11}, "2.STR", "\"ab\",\"cd\"\r\n"},
      {8, {10, 12}, "2.STR", "\"ab\",\"cd\"\r\n"},
  };
  for (const Case& c : cases) {
    RunRig rig{EnterAfter{}};
    RecordStats st = salvage(rig, {raw_record(c.offset, c.table, "abcdef")});
    const std::string label = "offset " + std::to_string(c.offset);
    EXPECT_EQ(st.candidates, 1) << label;
    if (c.file.empty()) {
      EXPECT_TRUE(rig.files.list("C:\\OUT").empty()) << label;
      EXPECT_EQ(st.no_fields, 1) << label;
      EXPECT_EQ(rig.run.num_data_recs, 0) << label;
    } else {
      EXPECT_EQ(rig.out(c.file), c.line) << label;
      EXPECT_EQ(rig.run.num_data_recs, 1) << label;
    }
  }
}

TEST(ReadRecord, LargestFieldCountTheScanAccepts) {
  std::vector<std::string> fields(1998, "a");
  RunRig rig{EnterAfter{}};
  salvage(rig, {testdb::record_chunk(100, fields)});
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += i ? ",\"a\"" : "\"a\"";
  EXPECT_EQ(rig.out("1998.STR"), line + "\r\n");
}

TEST(ReadRecord, EmptyFieldsAndAllEmptyRecords) {
  RunRig rig{EnterAfter{}};
  RecordStats st =
      salvage(rig, {testdb::record_chunk(100, {"", "", ""}),
                    testdb::record_chunk(101, {"", "", "q"}), testdb::record_chunk(102, {""})});
  EXPECT_EQ(rig.out("3.STR"), "\"\",\"\",\"q\"\r\n");
  EXPECT_FALSE(rig.has("1.STR"));
  EXPECT_EQ(st.all_empty, 2);
  EXPECT_EQ(rig.run.num_data_recs, 1);
}

TEST(ReadRecord, AllEmptyOnlyEndsWithNoDataRecordsFound) {
  RunRig rig{EnterAfter{}};
  salvage(rig, {testdb::record_chunk(100, {"", ""})});
  EXPECT_TRUE(rig.files.list("C:\\OUT").empty());
  EXPECT_NE(rig.con.row_text(15).find("No Data Records Found!"), std::string::npos)
      << rig.con.row_text(15);
}

TEST(ReadRecord, NegativeLengthAbandonsTheRecordAndTheNextLineIsClean) {
  Bytes bad = testdb::record_chunk(100, {"aaaa", "bbbb", "cccc", "dddd"});
  // Third end position before the second: the third field's length is negative.
  bad[14 + 4] = bad[14 + 2] - 1;
  bad[14 + 5] = bad[14 + 3];
  RunRig rig{EnterAfter{}};
  RecordStats st = salvage(rig, {bad, testdb::record_chunk(101, {"w", "x", "y", "z"})});
  EXPECT_EQ(rig.out("4.STR"), "\"w\",\"x\",\"y\",\"z\"\r\n");
  EXPECT_EQ(st.negative_length, 1);
  EXPECT_EQ(rig.run.num_data_recs, 1);
}

TEST(ReadRecord, FieldAndLineLimits) {
  // bdsz and allsz 0 keep the header plausible whatever the chunk's length. End positions past
  // 32767 are negative as 16-bit values; lengths are their 16-bit differences.
  struct Case {
    size_t a, b;
    bool written;
  } cases[] = {
      {32000, 0, true},       // the largest field
      {32001, 0, false},      // one byte too many
      {32000, 31993, true},   // the line is 63,999 bytes with its line feed
      {32000, 31994, false},  // 64,000
      {31997, 31997, false},  // 64,000 with two fields below the field limit
  };
  for (const Case& c : cases) {
    std::vector<Bytes> items = {Bytes(c.a, 'a')};
    if (c.b) items.push_back(Bytes(c.b, 'b'));
    RunRig rig{EnterAfter{}};
    RecordStats st = salvage(rig, {testdb::item_list_chunk(1, 100, items, 0, 0, 0),
                                   testdb::record_chunk(200, {"next"})});
    const std::string label = std::to_string(c.a) + " + " + std::to_string(c.b);
    const std::string name = c.b ? "2.STR" : "1.STR";
    if (c.written) {
      std::string line = "\"" + std::string(c.a, 'a') + "\"";
      if (c.b) line += ",\"" + std::string(c.b, 'b') + "\"";
      EXPECT_EQ(rig.out(name), c.b ? line + "\r\n" : line + "\r\n\"next\"\r\n") << label;
      EXPECT_EQ(st.too_large, 0) << label;
    } else {
      EXPECT_EQ(st.too_large, 1) << label;
      EXPECT_EQ(rig.run.num_data_recs, 1) << label;
      EXPECT_EQ(rig.out("1.STR"), "\"next\"\r\n") << label;
    }
  }
}

TEST(ReadRecord, AFaultyRecordIsCountedByItsFirstFault) {
  // Several faults in one record: the first in field order gives the reason, the line limit
  // counting where the running length passes it.
  struct Case {
    std::vector<int32_t> lengths;
    bool negative;  // else too large
  } cases[] = {
      {{32001, -1}, false},
      {{-1, 32001}, true},
      {{31997, 31997, -5}, false},  // the line passes its limit at the second field
      {{5, -1, 32001}, true},
      {{3, 4, -2}, true},
      // Lengths each within the limit whose sum passes 65,535: the ends wrap as 16-bit values.
      {{32000, 32000, 1600}, false},
      {{30000, 30000, 30000, -1}, false},
  };
  for (const Case& c : cases) {
    const uint16_t offset = static_cast<uint16_t>(3 + 2 * c.lengths.size());
    std::vector<int16_t> table;
    int32_t end = offset;
    for (int32_t len : c.lengths) table.push_back(static_cast<int16_t>(end += len));
    RunRig rig{EnterAfter{}};
    RecordStats st = salvage(rig, {raw_record(offset, table, "abcdef")});
    std::string label;
    for (int32_t len : c.lengths) label += std::to_string(len) + " ";
    EXPECT_EQ(st.negative_length, c.negative ? 1 : 0) << label;
    EXPECT_EQ(st.too_large, c.negative ? 0 : 1) << label;
    EXPECT_EQ(rig.run.num_data_recs, 0) << label;
  }
}

// Every record of one to nineteen fields once whole and once with each of its fields ending
// before it starts, so that a fault sits in every place of the table, in the last entries too.
// The fields hold zero bytes, which read as table entries would be faults.
TEST(ReadRecord, AFaultInAnyFieldOfAnyCountIsSeenAndNoneElse) {
  std::vector<Bytes> chunks;
  int broken = 0;
  for (size_t n = 1; n <= 19; ++n) {
    std::vector<Bytes> fields;
    for (size_t i = 0; i < n; ++i) fields.push_back(Bytes(i % 3, 0));
    fields[0].push_back('a');  // not all empty
    chunks.push_back(testdb::item_list_chunk(1, 100, fields));
    for (size_t at = 0; at < n; ++at) {
      Bytes bad = chunks.back();
      // The end of field `at` one byte before its start.
      const uint16_t start =
          at == 0 ? static_cast<uint16_t>(3 + 2 * n)
                  : static_cast<uint16_t>(bad[14 + 2 * at - 2] | bad[14 + 2 * at - 1] << 8);
      const uint16_t end = static_cast<uint16_t>(start - 1);
      bad[14 + 2 * at] = static_cast<uint8_t>(end & 0xFF);
      bad[14 + 2 * at + 1] = static_cast<uint8_t>(end >> 8);
      chunks.push_back(bad);
      ++broken;
    }
  }
  RunRig rig{EnterAfter{}};
  const RecordStats st = salvage(rig, chunks);
  EXPECT_EQ(st.negative_length, broken);
  EXPECT_EQ(st.too_large, 0);
  EXPECT_EQ(rig.run.num_data_recs, 19);
  for (size_t n = 1; n <= 19; ++n) {
    std::string line = "\"a";
    for (size_t i = 1; i < n; ++i) line += "\",\"" + std::string(i % 3, ' ');
    EXPECT_EQ(rig.out(std::to_string(n) + ".STR"), line + "\"\r\n") << n << " fields";
  }
}

// The classic line of fields, byte by byte: quoted, commas between, control bytes blanks and
// double quotes apostrophes.
std::string classic_line_of(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& f : fields) {
    line += line.empty() ? "\"" : ",\"";
    for (char c : f) {
      const auto b = static_cast<uint8_t>(c);
      line += b < 32 ? ' ' : b == '"' ? '\'' : c;
    }
    line += "\"";
  }
  return line + "\r\n";
}

// Fields of the lengths around whole vectors, holding every byte value in turn, as the lines of
// one thread (each made as it is written) and of decoding threads (made ahead) show them.
TEST(WriteRecord, EveryByteValueInFieldsOfEveryLengthIsCleaned) {
  const size_t lengths[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 49, 100, 255, 256};
  std::vector<std::string> fields;
  int value = 0;
  for (size_t len : lengths) {
    std::string f;
    for (size_t i = 0; i < len; ++i) f += static_cast<char>(value++ % 256);
    fields.push_back(f);
  }
  // The fields rotated from one record to the next, so that every length comes last once.
  std::vector<Bytes> chunks;
  std::string lines;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::rotate(fields.begin(), fields.begin() + 1, fields.end());
    chunks.push_back(testdb::record_chunk(100 + static_cast<int32_t>(i), fields));
    lines += classic_line_of(fields);
  }
  for (const int threads : {1, 3}) {
    RunRig rig{EnterAfter{}};
    rig.run.out.threads = threads;
    salvage(rig, chunks);
    EXPECT_EQ(rig.out(std::to_string(fields.size()) + ".STR"), lines) << threads << " threads";
  }
}

TEST(WriteRecord, GenerationNamesWithAndWithoutOption) {
  std::vector<Bytes> chunks = {testdb::record_chunk(100, {"a"}, 0),
                               testdb::record_chunk(101, {"b"}, 3),
                               testdb::record_chunk(102, {"c"}, static_cast<int8_t>(200)),
                               testdb::record_chunk(103, {"d", "e"}, 3)};
  RunRig plain{EnterAfter{}};
  salvage(plain, chunks);
  EXPECT_EQ(plain.out("1.STR"), "\"a\"\r\n\"b\"\r\n\"c\"\r\n");
  EXPECT_EQ(plain.out("2.STR"), "\"d\",\"e\"\r\n");

  RunRig gen{EnterAfter{}};
  gen.run.gen_dump = 1;
  salvage(gen, chunks);
  EXPECT_EQ(gen.out("g0f1.STR"), "\"a\"\r\n");
  EXPECT_EQ(gen.out("g3f1.STR"), "\"b\"\r\n");
  EXPECT_EQ(gen.out("g200f1.STR"), "\"c\"\r\n");
  EXPECT_EQ(gen.out("g3f2.STR"), "\"d\",\"e\"\r\n");
  EXPECT_EQ(gen.files.list("C:\\OUT").size(), 4u);
}

TEST(WriteRecord, NameCutToEightCharacters) {
  std::vector<std::string> fields(1234, "z");
  RunRig rig{EnterAfter{}};
  rig.run.gen_dump = 1;
  salvage(rig, {testdb::record_chunk(100, fields, static_cast<int8_t>(200))});
  EXPECT_TRUE(rig.has("g200f123.STR"));
  EXPECT_EQ(rig.run.output_filename, "C:\\OUT\\g200f123.STR");
}

TEST(WriteRecord, EveryFileIsEmptiedAtItsFirstUseOnly) {
  RunRig rig{EnterAfter{}};
  rig.files.add_file("C:\\OUT\\1.STR", "\"old one\"\r\n");
  rig.files.add_file("C:\\OUT\\2.STR", "\"old\",\"two\"\r\n");
  rig.files.add_file("C:\\OUT\\5.STR", "untouched\r\n");
  salvage(rig, {testdb::record_chunk(100, {"a"}), testdb::record_chunk(101, {"b", "c"}),
                testdb::record_chunk(102, {"d"})});
  EXPECT_EQ(rig.out("1.STR"), "\"a\"\r\n\"d\"\r\n");
  EXPECT_EQ(rig.out("2.STR"), "\"b\",\"c\"\r\n");
  EXPECT_EQ(rig.out("5.STR"), "untouched\r\n");
}

TEST(WriteRecord, ScreenShowsFileAndCount) {
  RunRig rig{EnterAfter{}};
  salvage(rig, {testdb::record_chunk(100, {"a"}), testdb::record_chunk(101, {"b", "c"}),
                testdb::record_chunk(102, {"d", "e"})});
  EXPECT_EQ(rig.cells(12, 29, 40), "C:\\OUT\\2.STR");
  EXPECT_EQ(rig.cells(14, 46, 46), "3");
}

}  // namespace
}  // namespace kx
