// What the steps report: every record written and every candidate given up, with its offset in
// the file; the structures found; the order of the steps of a whole run.
#include "extract/reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/run_steps.h"
#include "tests/test_bytes.h"

namespace kx {
namespace {

using testdb::Bytes;
using testdb::DtfBuilder;

// Keeps every event it hears.
struct Recorder final : Reporter {
  std::vector<std::pair<Step, bool>> steps;  // (step, started)
  std::vector<StepOutcome> outcomes;
  std::vector<StructureFound> structures;
  std::vector<RecordWritten> records;
  std::vector<std::string> files;  // the file of each record, kept past the call
  std::vector<CandidateSkipped> skipped;
  int syncs = 0;

  // Starts and ends go into one list, so a test can check how they interleave; outcomes are kept
  // apart, one for each end.
  void step_started(Step s) override { steps.push_back({s, true}); }
  void step_ended(Step s, StepOutcome o) override {
    steps.push_back({s, false});
    outcomes.push_back(o);
  }
  void structure_found(const StructureFound& e) override { structures.push_back(e); }
  // The name is copied into a string because the event's own reference to it need not outlive the
  // call. Both lists grow together, so files[i] belongs to records[i]; read the name there, not
  // from the kept event.
  void record_written(const RecordWritten& e) override {
    records.push_back(e);
    files.emplace_back(e.file);
  }
  void candidate_skipped(const CandidateSkipped& e) override { skipped.push_back(e); }
  void sync() override { ++syncs; }
};

// Works on its own copy of the chunk and overwrites bytes in place, so the length stays the same.
// Nothing checks the range: at plus the number of new bytes must lie within the chunk.
Bytes patched_at(Bytes chunk, size_t at, std::initializer_list<uint8_t> v) {
  std::copy(v.begin(), v.end(), chunk.begin() + static_cast<long>(at));
  return chunk;
}

// The expected lists are filled while the chunks are placed, in file order, and the events must
// match them in that same order.
TEST(Reporter, TheScanReportsTheOffsetOfEveryRecordAndOfEveryCandidateGivenUp) {
  DtfBuilder b;
  std::vector<int64_t> planted;  // offsets of the records that make lines
  std::vector<std::pair<int64_t, SkipReason>> bad;
  // put returns a block number; a block has 64 bytes, so block 56 gives offset 3584.
  auto good = [&](const Bytes& chunk) { planted.push_back(64 * b.put(chunk)); };
  auto wrong = [&](const Bytes& chunk, SkipReason why) { bad.push_back({64 * b.put(chunk), why}); };

  good(testdb::record_chunk(100, {"Ann", "Smith"}));
  wrong(testdb::record_chunk(5, {"crn below 15"}), SkipReason::kImplausibleHeader);
  // The last argument is the generation that the second record event must carry.
  good(testdb::record_chunk(101, {"one", "two", "three"}, 3));
  // Offset 3: a record without fields.
  wrong(patched_at(testdb::record_chunk(102, {"x"}), 12, {3, 0}), SkipReason::kNoFields);
  // The first field ends at 5, before it starts at 7.
  wrong(patched_at(testdb::record_chunk(103, {"ab", "cd"}), 14, {5, 0}),
        SkipReason::kNegativeLength);
  // Two fields of length zero: the header and the end positions are valid, and only the lack of
  // any text rules the record out.
  wrong(testdb::record_chunk(104, {"", ""}), SkipReason::kAllEmpty);
  wrong(testdb::record_chunk(105, {std::string(32001, 'x')}), SkipReason::kTooLarge);
  good(testdb::record_chunk(106, {"last"}));

  test::RunRig rig{test::EnterAfter{}};
  Recorder heard;
  // Run keeps just a pointer to the fan-out, so it must live until the scan has finished.
  ReporterFanOut both({&rig.reporter, &heard});  // the screen keeps working beside the recorder
  rig.run.reporter = &both;
  ASSERT_TRUE(rig.open(b));
  Scan scan(rig.run);
  scan.prepare();
  while (scan.step(Reporter::kProgressBlocks)) {
  }
  scan.finish();

  std::vector<int64_t> written;
  for (const RecordWritten& r : heard.records) written.push_back(r.offset);
  EXPECT_EQ(written, planted);
  ASSERT_EQ(heard.records.size(), 3u);
  EXPECT_EQ(heard.records[0].field_count, 2);
  EXPECT_EQ(heard.records[1].generation, 3);
  // This is the first line of 1.STR, yet its count is 3: the count runs over all files of the run.
  EXPECT_EQ(heard.records[2].count, 3);
  // The field count names the file: records of 2, 3 and 1 fields, in file order.
  EXPECT_EQ(heard.files,
            (std::vector<std::string>{"C:\\OUT\\2.STR", "C:\\OUT\\3.STR", "C:\\OUT\\1.STR"}));
  // The first record counts as a change of file too, as there was none before it.
  EXPECT_TRUE(heard.records[0].file_changed && heard.records[1].file_changed);

  std::vector<std::pair<int64_t, SkipReason>> given_up;
  for (const CandidateSkipped& c : heard.skipped) given_up.push_back({c.offset, c.reason});
  // The match is exact, so the blocks of text behind the start of the 32001-character record must
  // raise no event of their own.
  EXPECT_EQ(given_up, bad);

  // The counts the summary uses agree with the events.
  EXPECT_EQ(scan.stats().written, 3);
  // Each of the five reasons was planted once, so the sum is 5.
  EXPECT_EQ(scan.stats().bad_headers + scan.stats().no_fields + scan.stats().negative_length +
                scan.stats().all_empty + scan.stats().too_large,
            static_cast<int64_t>(bad.size()));
  EXPECT_EQ(heard.steps.front(), (std::pair{Step::kScan, true}));
  EXPECT_EQ(heard.steps.back(), (std::pair{Step::kScan, false}));
  EXPECT_EQ(heard.outcomes.back(), StepOutcome::kDone);
  // Only a lower bound, so the test does not depend on how often the scan syncs.
  EXPECT_GE(heard.syncs, 1);
  // And the screen still shows the run's end.
  EXPECT_NE(rig.con.row_text(15).find("Extraction Complete!"), std::string::npos);
  EXPECT_EQ(rig.cells(14, 46, 46), "3");
}

TEST(Reporter, AWholeRunReportsItsStepsInOrderAndTheStructuresItRead) {
  DtfBuilder b(5);
  const int64_t design = b.put(testdb::design_chunk(testdb::design_body("Name: ____")));
  b.link(df::master_field_list, 3, testdb::field_name_chunk({"NAME"}));
  b.link(df::field_desc, 4, testdb::field_desc_chunk({7}));
  b.link(df::formula_loc, 5, testdb::programming_chunk({testdb::bytes("x")}));
  b.link(df::form_descriptor, 6, testdb::form_descriptor_chunk(0, ""));
  const int64_t record = b.put(testdb::record_chunk(100, {"a"}));

  test::RunRig rig{test::EnterAfter{}};
  Recorder heard;
  // The recorder replaces the screen's reporter here, so the steps must work without the full
  // screen listening.
  rig.run.reporter = &heard;
  rig.run.prompter = nullptr;  // nothing is asked of a file without access rights or lock
  ASSERT_TRUE(rig.open(b));
  rig.run.flag = kAll;
  const StepsResult result = run_steps(rig.run, StepsPlan{});
  EXPECT_EQ(result.end, StepsEnd::kFinished);

  // Each step ends before the next one starts. The lock step is reported even though this file has
  // no lock to ask about.
  const std::vector<std::pair<Step, bool>> order = {
      {Step::kOpen, true},         {Step::kOpen, false},      {Step::kDesign, true},
      {Step::kDesign, false},      {Step::kLock, true},       {Step::kLock, false},
      {Step::kCatalogue, true},    {Step::kCatalogue, false}, {Step::kProgramming, true},
      {Step::kProgramming, false}, {Step::kScan, true},       {Step::kScan, false}};
  EXPECT_EQ(heard.steps, order);
  for (StepOutcome o : heard.outcomes) EXPECT_EQ(o, StepOutcome::kDone);

  // Gives the first structure of that kind, or null. The pointer leads into heard.structures, so
  // it holds only while nothing more is recorded.
  auto found = [&](Structure kind) -> const StructureFound* {
    for (const StructureFound& s : heard.structures) {
      if (s.kind == kind) return &s;
    }
    return nullptr;
  };
  for (Structure kind : {Structure::kFileHeader, Structure::kChunkIndex, Structure::kFormDesign,
                         Structure::kFieldNames, Structure::kFieldDescriptors,
                         Structure::kProgramming, Structure::kFormDescriptor}) {
    EXPECT_NE(found(kind), nullptr) << static_cast<int>(kind);
  }
  // The checks in the loop go on after a failure; this one stops the test before the pointer is
  // followed.
  ASSERT_NE(found(Structure::kFormDesign), nullptr);
  EXPECT_EQ(found(Structure::kFormDesign)->offset, 64 * design);
  EXPECT_EQ(found(Structure::kFileHeader)->offset, 0);
  // The design, field and programming chunks lie in the same file and must not be taken for
  // records.
  ASSERT_EQ(heard.records.size(), 1u);
  EXPECT_EQ(heard.records[0].offset, 64 * record);
  // out gives an empty text for a missing file as well, so this checks both that the file exists
  // and that it has content.
  EXPECT_EQ(rig.out("DESIGN.ASC").empty(), false);
}

}  // namespace
}  // namespace kx
