// The survey as a step of the run: its events, its progress every few thousand blocks, and a
// break taken during it.
#include "extract/shape_survey.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "extract/scan.h"
#include "platform/break_flag.h"
#include "tests/run_rig.h"

namespace kx {
namespace {

// Blocks of the data area in the test database, and a record every `kEvery` blocks from its
// first block on.
constexpr int64_t kBlocks = 5 * Reporter::kProgressBlocks + 100;
constexpr int64_t kEvery = 16;
constexpr int64_t kFirstBlock = kFirstDataBlock / kBlockSize;

testdb::DtfBuilder spread_db() {
  testdb::DtfBuilder b;
  for (int64_t i = 0; i < kBlocks; i += kEvery) {
    b.put(testdb::record_chunk(100 + static_cast<int32_t>(i), {"a" + std::to_string(i), "b"}),
          kFirstBlock + i);
  }
  b.pad_to(kFirstDataBlock + kBlocks * kBlockSize);
  return b;
}
constexpr int64_t kRecords = (kBlocks + kEvery - 1) / kEvery;

// Records what the survey reports; `on_progress` runs at each progress event.
struct Heard final : Reporter {
  std::vector<std::string> steps;
  std::vector<SurveyProgress> progress;
  int records_written = 0;
  std::function<void(const SurveyProgress&)> on_progress;

  void step_started(Step s) override { steps.push_back("start " + std::to_string(int(s))); }
  void step_ended(Step s, StepOutcome o) override {
    steps.push_back("end " + std::to_string(int(s)) + " " + std::to_string(int(o)));
  }
  void survey_progress(const SurveyProgress& e) override {
    progress.push_back(e);
    if (on_progress) on_progress(e);
  }
  void record_written(const RecordWritten&) override { ++records_written; }
};

// Counts the records handed over.
struct Counter {
  int64_t n = 0;
  void operator()(const DecodedRecord&) { ++n; }
};

// Answers the break question with `answer` and counts the questions.
struct Answer final : Prompter {
  explicit Answer(BreakAnswer a) : answer(a) {}
  void login(StoredLogin&) override {}
  void lock_password(StoredLockPassword&) override {}
  BreakAnswer break_question(Step step) override {
    EXPECT_EQ(step, Step::kSurvey);
    ++asked;
    return answer;
  }
  BreakAnswer answer;
  int asked = 0;
};

const std::string kStarted = "start " + std::to_string(int(Step::kSurvey));
std::string ended(StepOutcome o) {
  return "end " + std::to_string(int(Step::kSurvey)) + " " + std::to_string(int(o));
}

TEST(SurveyShapes, ReportsItsStepAndWhereItStandsEveryProgressPiece) {
  test::RunRig rig;
  ASSERT_TRUE(rig.open(spread_db()));
  Heard heard;
  rig.run.reporter = &heard;
  Counter sink;
  const SurveyResult result = survey_shapes(rig.run, std::ref(sink));
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.records, kRecords);
  EXPECT_EQ(sink.n, kRecords);
  EXPECT_EQ(heard.steps, (std::vector<std::string>{kStarted, ended(StepOutcome::kDone)}));
  // One event per kProgressBlocks blocks, never one per record; each tells the records found
  // in the blocks before it.
  ASSERT_EQ(heard.progress.size(), static_cast<size_t>(kBlocks / Reporter::kProgressBlocks));
  for (size_t i = 0; i < heard.progress.size(); ++i) {
    const SurveyProgress& e = heard.progress[i];
    SCOPED_TRACE(i);
    const int64_t before = static_cast<int64_t>(i + 1) * Reporter::kProgressBlocks - 1;
    EXPECT_EQ(e.pos, kFirstDataBlock + before * kBlockSize);
    EXPECT_EQ(e.length, rig.run.file_length);
    EXPECT_EQ(e.records, (before + kEvery - 1) / kEvery);
  }
  // It writes nothing and reports no record as written.
  EXPECT_EQ(heard.records_written, 0);
  EXPECT_EQ(rig.files.counters().write_opens, 0);
  EXPECT_EQ(rig.run.num_data_recs, 0);

  // The bare walk hands over the same records.
  Counter bare;
  EXPECT_EQ(survey_records(*rig.run.in_file, rig.run.file_length, std::ref(bare)), kRecords);
  EXPECT_EQ(bare.n, kRecords);
}

TEST(SurveyShapes, ABreakIsAskedAtTheNextProgressAndAQuitStopsTheSurvey) {
  struct Case {
    const char* what;
    bool prompter;
    BreakAnswer answer;
    bool cancelled;
  } cases[] = {
      {"go on", true, BreakAnswer::kGoOn, false},
      {"quit", true, BreakAnswer::kQuit, true},
      {"no prompter", false, BreakAnswer::kQuit, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::RunRig rig;
    ASSERT_TRUE(rig.open(spread_db()));
    Heard heard;
    // Ctrl-C comes while the second piece is walked.
    heard.on_progress = [&](const SurveyProgress&) {
      if (heard.progress.size() == 1) request_break();
    };
    Answer answer(c.answer);
    rig.run.reporter = &heard;
    rig.run.prompter = c.prompter ? &answer : nullptr;
    Counter sink;
    const SurveyResult result = survey_shapes(rig.run, std::ref(sink));
    EXPECT_TRUE(break_armed());
    EXPECT_FALSE(break_requested());  // taken, not left for the scan
    EXPECT_EQ(answer.asked, c.prompter ? 1 : 0);
    EXPECT_EQ(result.cancelled, c.cancelled);
    EXPECT_EQ(heard.steps.back(),
              ended(c.cancelled ? StepOutcome::kCancelled : StepOutcome::kDone));
    if (c.cancelled) {
      // Stopped where it was asked: the records of the first piece only.
      EXPECT_EQ(heard.progress.size(), 1u);
      EXPECT_EQ(result.records, heard.progress[0].records);
      EXPECT_EQ(sink.n, result.records);
    } else {
      EXPECT_EQ(result.records, kRecords);
      EXPECT_EQ(heard.progress.size(), static_cast<size_t>(kBlocks / Reporter::kProgressBlocks));
    }
  }
}

// SIGTERM during the survey stops it (no question), and the run can then end by the signal.
TEST(SurveyShapes, AHeldTerminationStopsTheSurvey) {
  EXPECT_EXIT(
      {
        test::RunRig rig;
        if (!rig.open(spread_db())) std::_Exit(3);
        Heard heard;
        heard.on_progress = [](const SurveyProgress&) { raise(SIGTERM); };
        Answer answer(BreakAnswer::kGoOn);
        rig.run.reporter = &heard;
        rig.run.prompter = &answer;
        Counter sink;
        const SurveyResult result = survey_shapes(rig.run, std::ref(sink));
        if (!result.cancelled || answer.asked != 0 || heard.progress.size() != 1) std::_Exit(4);
        end_by_held_signal();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace kx
