// The --csv and --utf8 record lines and text files, read back by Python's csv module and codecs.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/full_screen.h"
#include "platform/headless_console.h"
#include "tests/batch_support.h"
#include "tests/python_literals.h"

namespace kx {
namespace {

using test::BatchRig;
using test::hex_of;
using test::py_rows;

std::string all_high_bytes() {
  std::string s;
  for (int b = 128; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// Three-field records that hold everything a CSV reader can trip on.
const std::vector<std::vector<std::string>> kAwkward = {
    {"say \"hi\"", "a,b", "line1\r\nline2"},
    {std::string("\0zero\0", 6), "\n", "\r"},
    {"", "\"\"", "x"},
    {all_high_bytes(), ",", "\""},
    {std::string("\x01\x1F\x7F", 3), "\"\r\n,\"", "end"},
};

testdb::DtfBuilder db_of(const std::vector<std::vector<std::string>>& records, int8_t gen = 0) {
  testdb::DtfBuilder b;
  int32_t crn = 100;
  for (const auto& r : records) b.put(testdb::record_chunk(crn++, r, gen));
  return b;
}

// Reads `path` with Python's csv module (text decoded as `encoding`) and prints "ok" when the
// rows are the expected fields; with utf8 the stored fields are first read as code page 437.
std::string csv_check(const std::string& path, const std::vector<std::vector<std::string>>& records,
                      bool utf8) {
  const std::string script = std::string(R"(
import csv, io, sys
expected = )") + py_rows(records) +
                             R"(
utf8 = )" + (utf8 ? "True" : "False") +
                             R"(
raw = open(sys.argv[1], 'rb').read()
text = raw.decode('utf-8' if utf8 else 'latin-1')
rows = list(csv.reader(io.StringIO(text, newline=''), strict=True))
want = [[f.decode('cp437') if utf8 else f.decode('latin-1') for f in r] for r in expected]
print('ok' if rows == want else 'got %r\nwant %r' % (rows, want))
)";
  return test::python(script, path);
}

TEST(CsvOutput, EveryStoredByteComesBackThroughPythonsCsvReader) {
  for (const bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "--csv --utf8" : "--csv");
    BatchRig rig(db_of(kAwkward));
    // The records alone: the header row has tests of its own.
    std::vector<std::string> opts = {"--data", "--csv", "--no-header"};
    if (utf8) opts.push_back("--utf8");
    ASSERT_EQ(rig.run(opts), kExitOk) << rig.err.str();
    // The run asks for 3.csv (the file services spell new names in upper case on disk).
    EXPECT_EQ(rig.outputs().size(), 1u);
    ASSERT_EQ(rig.summary.files.size(), 1u);
    EXPECT_EQ(rig.summary.files[0].file, "C:\\OUT\\3.csv");
    const std::string file = rig.file("3.csv");
    // Quotes doubled, everything else as stored, CR LF after each record only.
    const std::string first = "\"say \"\"hi\"\"\",\"a,b\",\"line1\r\nline2\"\r\n";
    EXPECT_EQ(file.substr(0, first.size()), first) << hex_of(file.substr(0, first.size()));
    const std::string path = test::temp_file({file.begin(), file.end()});
    EXPECT_EQ(csv_check(path, kAwkward, utf8), "ok\n");
    std::remove(path.c_str());
    EXPECT_EQ(rig.summary.records(), static_cast<int64_t>(kAwkward.size()));
  }
}

// Compares a file with the text Python makes of `stored` (read as code page 437, CR LF after
// each LF); prints "ok" or the difference.
std::string utf8_check(const std::string& file, const std::string& stored) {
  const std::string path = test::temp_file({file.begin(), file.end()});
  const std::string got =
      test::python("import sys\nwant = bytes.fromhex('" + hex_of(stored) +
                       "').decode('cp437').replace('\\n', '\\r\\n').encode('utf-8')\n"
                       "got = open(sys.argv[1], 'rb').read()\n"
                       "print('ok' if got == want else 'got %r\\nwant %r' % (got, want))\n",
                   path);
  std::remove(path.c_str());
  return got;
}

TEST(Utf8Output, HighBytesBecomeTheirCodePageCharactersInEveryFile) {
  const std::string high = all_high_bytes();
  testdb::DtfBuilder db(5);
  db.link(df::master_field_list, 5, testdb::field_name_chunk({"Caf\x82"}));
  db.link(df::field_desc, 6, testdb::field_desc_chunk({1}));
  testdb::Bytes prog = testdb::bytes("\xC9\xCD ");
  const testdb::Bytes ref = testdb::field_ref(1);
  prog.insert(prog.end(), ref.begin(), ref.end());
  db.link(df::formula_loc, 7, testdb::programming_chunk({prog}));
  db.put(
      testdb::design_chunk(testdb::design_body("\xDA\xC4\xBF NAME\xFF\x01" + high + "\xFF\x01")));
  db.put(testdb::record_chunk(100, {high, "a\"b\tc"}));
  BatchRig rig(db);
  ASSERT_EQ(rig.run({"--utf8"}), kExitOk) << rig.err.str();
  // The classic line (control bytes blanks, quotes apostrophes) in UTF-8, still in NN.STR.
  EXPECT_EQ(utf8_check(rig.file("2.STR"), "\"" + high + "\",\"a'b c\"\n"), "ok\n");
  EXPECT_EQ(utf8_check(rig.file("DESIGN.ASC"), "\xDA\xC4\xBF NAME\n" + high + "\n"), "ok\n");
  EXPECT_EQ(utf8_check(rig.file("PROGRAM.ASC"), "\xC9\xCD Caf\x82\n"), "ok\n");

  // Without --utf8 the same bytes are written as stored.
  BatchRig plain(db);
  ASSERT_EQ(plain.run({}), kExitOk);
  EXPECT_EQ(plain.file("2.STR"), "\"" + high + "\",\"a'b c\"\r\n");
  EXPECT_EQ(plain.file("PROGRAM.ASC"), "\xC9\xCD Caf\x82\r\n");
}

TEST(CsvOutput, LinesLongerThanTheClassicLimitAreWrittenWhole) {
  struct Case {
    const char* what;
    std::vector<std::string> fields;
    std::vector<std::string> opts;
    std::string line;  // without CR LF
  };
  const std::string quotes(32000, '"');
  const std::string blocks(31000, '\xDB');
  std::string utf8_blocks;
  for (size_t i = 0; i < blocks.size(); ++i) utf8_blocks += "\xE2\x96\x88";
  const Case cases[] = {
      {"32,000 quotes, doubled", {quotes}, {"--csv"}, "\"" + quotes + quotes + "\""},
      {"two 31,000-byte fields in UTF-8",
       {blocks, blocks},
       {"--csv", "--utf8"},
       "\"" + utf8_blocks + "\",\"" + utf8_blocks + "\""},
      {"the classic line in UTF-8",
       {blocks, blocks},
       {"--utf8"},
       "\"" + utf8_blocks + "\",\"" + utf8_blocks + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BatchRig rig(db_of({c.fields, {"s", "h", "o"}, {std::string(32001, 'z')}}));
    std::vector<std::string> opts = c.opts;
    opts.push_back("--data");
    if (c.opts.front() == "--csv") opts.push_back("--no-header");
    ASSERT_EQ(rig.run(opts), kExitOk);
    const std::string ext = c.opts.front() == "--csv" ? "csv" : "STR";
    const std::string file = rig.file(std::to_string(c.fields.size()) + "." + ext);
    EXPECT_EQ(file.size(), c.line.size() + 2);
    EXPECT_TRUE(file == c.line + "\r\n");
    // The classic limits still decide: a field above 32,000 bytes is skipped as too large.
    EXPECT_EQ(rig.summary.skipped[static_cast<int>(SkipReason::kTooLarge)], 1);
    EXPECT_EQ(rig.summary.records(), 2);
  }
}

TEST(CsvOutput, GenerationNamesAndTheFullScreenProgram) {
  {
    SCOPED_TRACE("batch -g");
    BatchRig rig(db_of({{"a", "b"}}, 3));
    ASSERT_EQ(rig.run({"--data", "--csv", "-g"}), kExitOk);
    ASSERT_EQ(rig.summary.files.size(), 1u);
    EXPECT_EQ(rig.summary.files[0].file, "C:\\OUT\\g3f2.csv");
    EXPECT_EQ(rig.file("g3f2.csv"), "\"FIELD1\",\"FIELD2\"\r\n\"a\",\"b\"\r\n");
  }
  {
    SCOPED_TRACE("full screen --csv --utf8");
    HeadlessBackend backend;
    backend.on_empty = [] { return 13; };
    Console con(backend);
    MemoryFiles files;
    testdb::DtfBuilder db = db_of({{"\x82\"", "x\ny"}});
    db.put(testdb::design_chunk(testdb::design_body("\x82\xFF\x01")));
    files.add_file(test::kBatchDb, db.bytes());
    files.add_dir("C:\\OUT");
    OutputOptions out;
    out.csv = true;
    out.utf8 = true;
    EXPECT_EQ(kalderix(con, files, {test::kBatchDb, "-pC:\\OUT"}, out), 0);
    EXPECT_EQ(files.file_text("C:\\OUT\\2.csv"),
              "\"FIELD1\",\"FIELD2\"\r\n\"\xC3\xA9\"\"\",\"x\ny\"\r\n");
    EXPECT_EQ(files.file_text("C:\\OUT\\DESIGN.ASC"), "\xC3\xA9\r\n");
    EXPECT_FALSE(files.exists("C:\\OUT\\2.STR"));
    // The progress screen names the file it writes.
    bool shown = false;
    for (int row = 1; row <= kRows; ++row) {
      shown |= con.row_text(row).find("C:\\OUT\\2.csv") != std::string::npos;
    }
    EXPECT_TRUE(shown);
  }
}

}  // namespace
}  // namespace kx
