// Tests of the batch summary: counting, the text for standard error, the JSON parsed back by
// Python.
#include "extract/summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extract/scan.h"
#include "tests/run_rig.h"

namespace kx {
namespace {

// Builds by hand the summary that most exact comparisons below start from, so changing a number
// here means changing the expected text and JSON too. The records come in mixed order: 7.STR gets
// 3, 8.STR gets 12, then 7.STR one more and 1.STR one. A file met again must therefore add to its
// existing entry, giving 4, 12 and 1. The skips are 2, 1 (the default count) and 4, together 7.
Summary sample() {
  Summary s;
  s.database = "CUST.DTF";
  s.design = {true, true, "C:\\OUT\\DESIGN.ASC", ""};
  s.programming = {true, false, "", "no programming in the file"};
  s.data_requested = true;
  s.blocks_examined = 500;
  for (int i = 0; i < 3; ++i) s.add_record("C:\\OUT\\7.STR");
  for (int i = 0; i < 12; ++i) s.add_record("C:\\OUT\\8.STR");
  s.add_record("C:\\OUT\\7.STR");
  s.add_record("C:\\OUT\\1.STR");
  s.add_skip(SkipReason::kImplausibleHeader, 2);
  s.add_skip(SkipReason::kNegativeLength);
  s.add_skip(SkipReason::kAllEmpty, 4);
  return s;
}

// The total of 17 is 12 + 4 + 1. First-written order would put 7.STR in front, so 8.STR at index 0
// shows that the list is sorted by count.
TEST(Summary, CountsPerFileAndSortsLargestFirst) {
  const Summary s = sample();
  EXPECT_EQ(s.records(), 17);
  EXPECT_EQ(s.skipped_total(), 7);
  const std::vector<OutputCount> sorted = s.files_by_count();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].file, "C:\\OUT\\8.STR");
  EXPECT_EQ(sorted[0].records, 12);
  EXPECT_EQ(sorted[1].file, "C:\\OUT\\7.STR");
  EXPECT_EQ(sorted[1].records, 4);
  EXPECT_EQ(sorted[2].records, 1);
  // Equal counts keep the order in which the files were first written.
  Summary tie;
  // B is written before A, so a tie broken by name would put A first and fail.
  tie.add_record("B");
  tie.add_record("A");
  EXPECT_EQ(tie.files_by_count()[0].file, "B");
}

TEST(Summary, TextSaysEveryStepAndEverySkip) {
  // The whole text is compared, so a new line or a changed space fails here. Counts are
  // right-aligned to the widest one: 4 and 1 are padded to the two digits of 12. Skip reasons with
  // a count of zero are still printed once data was requested.
  EXPECT_EQ(summary_text(sample()),
            "kalderix: CUST.DTF\n"
            "DESIGN.ASC: written (C:\\OUT\\DESIGN.ASC)\n"
            "PROGRAM.ASC: not written (no programming in the file)\n"
            "Data records: 17 in 3 files\n"
            "  12  C:\\OUT\\8.STR\n"
            "   4  C:\\OUT\\7.STR\n"
            "   1  C:\\OUT\\1.STR\n"
            "Candidate blocks skipped: 7\n"
            "  implausible header: 2\n"
            "  no fields: 0\n"
            "  negative length: 1\n"
            "  all fields empty: 4\n"
            "  too large: 0\n");
}

// Covers the wording that the full sample does not reach: the cancel mark after the database name,
// the singular "1 file", a one-digit count column, and the closing line that says what the files
// hold.
TEST(Summary, TextOfCancelledAndDesignOnlyRuns) {
  Summary cancelled;
  cancelled.database = "BIG.DTF";
  cancelled.data_requested = true;
  cancelled.cancelled = true;
  cancelled.add_record("1.STR");
  EXPECT_EQ(summary_text(cancelled),
            "kalderix: BIG.DTF: CANCELLED with Ctrl-C\n"
            "DESIGN.ASC: not requested\n"
            "PROGRAM.ASC: not requested\n"
            "Data records: 1 in 1 file\n"
            "  1  1.STR\n"
            "Candidate blocks skipped: 0\n"
            "  implausible header: 0\n"
            "  no fields: 0\n"
            "  negative length: 0\n"
            "  all fields empty: 0\n"
            "  too large: 0\n"
            "Run cancelled: the files hold every record written before the stop.\n");

  // Data was never requested here, so the skip total stands alone without the list of reasons. The
  // failure text becomes the last line, after "Stopped: ".
  Summary design_only;
  design_only.database = "X.DTF";
  design_only.design = {true, false, "", "Unable to open export file"};
  design_only.failure = "DESIGN.ASC could not be written";
  EXPECT_EQ(summary_text(design_only),
            "kalderix: X.DTF\n"
            "DESIGN.ASC: not written (Unable to open export file)\n"
            "PROGRAM.ASC: not requested\n"
            "Data records: not requested\n"
            "Candidate blocks skipped: 0\n"
            "Stopped: DESIGN.ASC could not be written\n");
}

TEST(JsonString, EscapesControlAndNonAsciiBytes) {
  struct Case {
    std::string in, out;
  };
  // The control byte case passes its length of 4 because the string starts with a zero byte, which
  // would otherwise end it at once. Bytes that form valid UTF-8 are read as such and others as
  // code page 437, so 81 and C3 BC both give 00fc. The last case, U+1F600, lies above FFFF and
  // needs a surrogate pair: F600 remains after subtracting 10000, which splits into D800 + 3D and
  // DC00 + 200.
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"\x81", "\"\\u00fc\""},          // code page 437 u-umlaut
      {"\xC3\xBC", "\"\\u00fc\""},      // the same as UTF-8
      {"\xC3", "\"\\u251c\""},          // a lone lead byte is a code page 437 byte
      {"\xE2\x82\xAC", "\"\\u20ac\""},  // euro sign, UTF-8
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The inputs hold unprintable bytes, so a failure lists them as decimal numbers. Through
    // unsigned char, 0x81 shows as 129 and not as a negative number.
    for (unsigned char ch : c.in) shown += std::to_string(ch) + " ";
    EXPECT_EQ(json_string(c.in), c.out) << "bytes " << shown;
  }
}

// Python's json module parses the object; it prints it back sorted and ASCII-escaped, which is
// compared with the whole expected content.
std::string python_canonical(const std::string& json, const std::string& tag) {
  // Each caller passes its own tag, which keeps the tests from overwriting each other's
  // summary.json.
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("kx_json_" + tag);
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "summary.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(file, std::ios::binary) << json;
  // Reading as ASCII makes Python fail on any byte above 7F, so this also checks that the JSON
  // escapes them all. Sorted keys make the result independent of the order in which summary_json
  // writes them, which is why expected strings list keys alphabetically. Python's error text is
  // sent into the same pipe.
  const std::string cmd =
      "python3 -c 'import json,sys; "
      "print(json.dumps(json.load(open(sys.argv[1], encoding=\"ascii\")), sort_keys=True))' '" +
      file.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string got;
  char buf[4096];
  // The pipe is read to its end before pclose, which waits for Python to exit. A failure comes
  // back as ordinary text, so the caller's comparison fails and shows the reason.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) got.append(buf, n);
  if (pclose(p) != 0) return "python failed: " + got;
  return got;
}

TEST(SummaryJson, ParsesBackToTheSameContent) {
  Summary s = sample();
  // The hex escape stops before the L, which is not a hex digit, so the name holds the single byte
  // 81. It must come back as 00fc.
  s.database = "DATA\\M\x81LLER \"1\"\t.DTF";  // code page 437, a quote, a tab
  s.table_fields = 8;
  s.realign_requested = true;
  // The values of an entry are, in order, fields, realigned, left, own_table and
  // before_shape_known, as the expected JSON shows. The two entries differ in each of them, so
  // swapped keys would be noticed.
  s.realignment = {{7, 3, 1, false, 1}, {9, 0, 2, true, 0}};
  s.exit_status = 0;
  const std::string json = summary_json(s);
  // The first newline must also be the last byte. Without any newline, find returns npos and the
  // check fails as well.
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";
  // The entire object is compared, so a key added to summary_json has to be added here. The first
  // and last offsets are null because no provenance was merged into this summary.
  EXPECT_EQ(
      python_canonical(json, "sample"),
      "{\"cancelled\": false, "
      "\"data\": {\"blocks_examined\": 500, "
      "\"damaged_regions\": {\"count\": 0, \"listed\": []}, \"files\": ["
      "{\"file\": \"C:\\\\OUT\\\\8.STR\", \"first_offset\": null, \"last_offset\": null, "
      "\"records\": 12}, "
      "{\"file\": \"C:\\\\OUT\\\\7.STR\", \"first_offset\": null, \"last_offset\": null, "
      "\"records\": 4}, "
      "{\"file\": \"C:\\\\OUT\\\\1.STR\", \"first_offset\": null, \"last_offset\": null, "
      "\"records\": 1}], "
      "\"lost_lines\": 0, "
      "\"realignment\": [{\"before_shape_known\": 1, \"fields\": 7, \"left\": 1, "
      "\"own_table\": false, \"realigned\": 3}, {\"before_shape_known\": 0, \"fields\": 9, "
      "\"left\": 2, \"own_table\": true, \"realigned\": 0}], "
      "\"records\": 17, \"requested\": true, "
      "\"skipped\": {\"all_fields_empty\": 4, \"implausible_header\": 2, "
      "\"negative_length\": 1, \"no_fields\": 0, \"too_large\": 0, \"total\": 7}, "
      "\"skipped_offsets\": {\"listed\": [], \"not_listed\": 0}, \"table_fields\": 8}, "
      "\"database\": \"DATA\\\\M\\u00fcLLER \\\"1\\\"\\t.DTF\", "
      "\"design\": {\"file\": \"C:\\\\OUT\\\\DESIGN.ASC\", \"requested\": true, "
      "\"why\": \"\", \"written\": true}, "
      "\"exit_status\": 0, \"failure\": \"\", "
      "\"map\": {\"file\": \"\", \"requested\": false, \"why\": \"\", \"written\": false}, "
      "\"programming\": {\"file\": \"\", \"requested\": true, "
      "\"why\": \"no programming in the file\", \"written\": false}, "
      "\"source_changed\": false, "
      "\"sqlite\": {\"file\": \"\", \"requested\": false, \"why\": \"\", \"written\": false}}\n");
}

// The provenance of a scan in both forms: regions by offset in the JSON, the largest three in the
// text, the files' first and last record offsets, the skipped offsets.
TEST(SummaryJson, ProvenanceShowsRegionsFileSpansAndSkippedOffsets) {
  // Candidates are fed in rising offset order, 64 bytes apart. Skips with no record between them
  // form one damaged region, and the next record closes it: the skips at 4160, 4224 and 4288 end
  // at the record at 4352.
  Provenance p;
  p.record(4096, "C:\\OUT\\8.STR");
  for (int64_t i = 0; i < 3; ++i) p.skipped(4160 + 64 * i, SkipReason::kNegativeLength);
  p.record(4352, "C:\\OUT\\8.STR");
  p.skipped(4416, SkipReason::kTooLarge);
  p.record(4480, "C:\\OUT\\7.STR");
  // These two skips and the all-empty one at 4672 belong to one region although their reasons
  // differ. Its reasons are counted separately, as 2 and 1.
  for (int64_t i = 0; i < 2; ++i) p.skipped(4544 + 64 * i, SkipReason::kNoFields);
  p.skipped(4672, SkipReason::kAllEmpty);
  p.record(4736, "C:\\OUT\\8.STR");
  p.skipped(4800, SkipReason::kImplausibleHeader);
  // No record follows the skip at 4800, so finish has to close that region. Its end is 4864, one
  // block further.
  p.finish();
  Summary s = sample();
  // Only the offsets are expected from the provenance. It saw 8.STR three times and 7.STR once,
  // but the record counts below stay at the sample's 12 and 4.
  add_provenance(s, p);
  const std::string got = python_canonical(summary_json(s), "provenance");
  // In the JSON a region's end is the first byte after it, and regions are listed by offset, not
  // by size.
  EXPECT_NE(got.find("\"damaged_regions\": {\"count\": 4, \"listed\": ["
                     "{\"candidates\": 3, \"end\": 4352, \"first\": 4160, "
                     "\"reasons\": {\"negative_length\": 3}}, "
                     "{\"candidates\": 1, \"end\": 4480, \"first\": 4416, "
                     "\"reasons\": {\"too_large\": 1}}, "
                     "{\"candidates\": 3, \"end\": 4736, \"first\": 4544, "
                     "\"reasons\": {\"all_fields_empty\": 1, \"no_fields\": 2}}, "
                     "{\"candidates\": 1, \"end\": 4864, \"first\": 4800, "
                     "\"reasons\": {\"implausible_header\": 1}}]}"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("{\"file\": \"C:\\\\OUT\\\\8.STR\", \"first_offset\": 4096, "
                     "\"last_offset\": 4736, \"records\": 12}"),
            std::string::npos)
      << got;
  // A file seen only once has the same first and last offset.
  EXPECT_NE(got.find("{\"file\": \"C:\\\\OUT\\\\7.STR\", \"first_offset\": 4480, "
                     "\"last_offset\": 4480, \"records\": 4}"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("\"skipped_offsets\": {\"listed\": [{\"offset\": 4160, \"reason\": "
                     "\"negative_length\"}, "),
            std::string::npos)
      << got;
  EXPECT_NE(got.find("\"not_listed\": 0"), std::string::npos) << got;

  // The text names the three largest, largest first (equal ones by offset), one line each.
  const std::string text = summary_text(s);
  // The text gives the last byte inside the region, so the JSON end 4352 becomes 4,351. The sizes
  // are 192, 64, 192 and 64 bytes. The two of 192 come first by offset, then 4,416 wins the tie
  // with 4,800, which is left out.
  EXPECT_NE(text.find("Damaged regions: 4, the 3 largest:\n"
                      "  bytes 4,160-4,351: 3 negative length\n"
                      "  bytes 4,544-4,735: 2 no fields, 1 all fields empty\n"
                      "  bytes 4,416-4,479: 1 too large\n"),
            std::string::npos)
      << text;
}

// A summary with no files must still give valid JSON, with an empty list and not a missing key.
TEST(SummaryJson, EmptyAndCancelledRunsParse) {
  Summary s;
  s.cancelled = true;
  s.exit_status = 130;
  const std::string got = python_canonical(summary_json(s), "empty");
  EXPECT_NE(got.find("\"cancelled\": true"), std::string::npos) << got;
  EXPECT_NE(got.find("\"exit_status\": 130"), std::string::npos) << got;
  EXPECT_NE(got.find("\"files\": []"), std::string::npos) << got;
  EXPECT_NE(got.find("\"total\": 0"), std::string::npos) << got;
}

// A real scan over planted records: the summary's counts are what the builder planted.
TEST(Summary, ScanResultsCountWhatWasPlanted) {
  namespace t = testdb;
  // The output file is named after the number of fields, so the first five records belong in 2.STR
  // and the next three in 3.STR.
  std::vector<t::Bytes> chunks;
  for (int i = 0; i < 5; ++i) chunks.push_back(t::record_chunk(100 + i, {"a", "b"}));
  for (int i = 0; i < 3; ++i) chunks.push_back(t::record_chunk(200 + i, {"a", "b", "c"}));
  chunks.push_back(t::record_chunk(300, {"", ""}));                   // all fields empty
  chunks.push_back(t::record_chunk(301, {"", "", ""}));               // all fields empty
  chunks.push_back(t::chead(302, 0, 0, 1, 0, 3));                     // no fields
  chunks.push_back(t::record_chunk(303, {std::string(32500, 'x')}));  // too large: above 32,000
  t::Bytes negative = t::record_chunk(304, {"abc", "de"});
  // The offset table starts at byte 14, after the item count at 12, with two bytes per entry and
  // the low byte first. Bytes 16 and 17 are therefore the second entry, which becomes 2 although
  // the first field alone takes 3 bytes.
  negative[16] = 2;  // the second field now ends before it starts
  negative[17] = 0;
  chunks.push_back(negative);
  chunks.push_back(t::chead(7, 50, 50, 2, 0, 0));  // another chunk type: not a candidate
  test::RunRig rig{test::EnterAfter{}};
  rig.open(test::db_with(chunks));
  Scan scan(rig.run);
  // The order matters: prepare, then step until it returns false, then finish, and only then are
  // the statistics and totals read.
  scan.prepare();
  while (scan.step(1000)) {
  }
  scan.finish();

  Summary s;
  s.database = "CUST.DTF";
  add_scan_results(s, scan.stats(), scan.outputs().totals(), scan.outputs().lost_lines());
  // This test does not set the flag itself, so add_scan_results has to. Without it the text would
  // say that data records were not requested.
  EXPECT_TRUE(s.data_requested);
  EXPECT_EQ(s.records(), 8);
  // The run keeps its own record count. Comparing the two catches a record counted in one place
  // and not in the other.
  EXPECT_EQ(s.records(), rig.run.num_data_recs);
  ASSERT_EQ(s.files_by_count().size(), 2u);
  EXPECT_EQ(s.files_by_count()[0].file, "C:\\OUT\\2.STR");
  EXPECT_EQ(s.files_by_count()[0].records, 5);
  EXPECT_EQ(s.files_by_count()[1].file, "C:\\OUT\\3.STR");
  EXPECT_EQ(s.files_by_count()[1].records, 3);
  EXPECT_EQ(s.skipped[static_cast<int>(SkipReason::kAllEmpty)], 2);
  EXPECT_EQ(s.skipped[static_cast<int>(SkipReason::kNoFields)], 1);
  EXPECT_EQ(s.skipped[static_cast<int>(SkipReason::kTooLarge)], 1);
  EXPECT_EQ(s.skipped[static_cast<int>(SkipReason::kNegativeLength)], 1);
  // The five are 2 all empty, 1 without fields, 1 too large and 1 negative length. The chunk of
  // another type adds nothing.
  EXPECT_EQ(s.skipped_total(), 5);
  EXPECT_EQ(s.blocks_examined, scan.stats().blocks);
  EXPECT_EQ(s.lost_lines, 0);
  EXPECT_NE(summary_text(s).find("Candidate blocks skipped: 5\n"), std::string::npos);
}

TEST(Summary, LostLinesAreNeverHidden) {
  Summary s;
  s.database = "FULL.DTF";
  RecordStats stats;
  stats.blocks = 10;
  // Both calls name the same file, so its counts must merge to 4 + 2 = 6. The blocks add up to 20,
  // and the 3 lost lines must survive a second scan that lost none.
  add_scan_results(s, stats, {{"C:\\OUT\\1.STR", 4}}, 3);
  add_scan_results(s, stats, {{"C:\\OUT\\1.STR", 2}}, 0);  // a second scan adds up
  EXPECT_EQ(s.records(), 6);
  EXPECT_EQ(s.blocks_examined, 20);
  EXPECT_NE(summary_text(s).find("Lines lost to a failed write: 3\n"), std::string::npos)
      << summary_text(s);
  EXPECT_NE(python_canonical(summary_json(s), "lost").find("\"lost_lines\": 3"), std::string::npos);
}

}  // namespace
}  // namespace kx
