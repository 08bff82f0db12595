// The survey walk: headers in memory, fields decoded into one reused buffer; breaks and progress.
#include "extract/shape_survey.h"

#include <vector>

#include "dbfile/layout.h"
#include "extract/read_ahead.h"
#include "extract/record_decoder.h"
#include "extract/scan.h"
#include "platform/break_flag.h"

namespace kx {

namespace {

// The survey's events and its break question, for survey_shapes.
class RunWatch final : public SurveyWatch {
 public:
  explicit RunWatch(Run& run) : run_(run) {}
  bool at(int64_t pos, int64_t records) override {
    run_.reporter->survey_progress({pos, run_.file_length, records});
    if (!break_requested()) return true;
    // The request is taken down before the question, so that a run told to go on is not asked
    // again at the next event for the same break.
    clear_break();
    run_.reporter->sync();  // the screen is current under the question
    if (break_stops(run_, Step::kSurvey)) return stop();
    // The question covered the screen: the next event draws the figures again.
    return true;
  }
  bool cancelled() const { return cancelled_; }

 private:
  // The false returned here ends the loop in survey_records, while the flag stays behind to tell
  // survey_shapes that the walk was stopped, which the record count alone cannot show.
  bool stop() {
    cancelled_ = true;
    return false;
  }
  Run& run_;
  bool cancelled_ = false;
};

}  // namespace

int64_t survey_records(InputFile& in, int64_t length, const SurveySink& sink, SurveyWatch* watch) {
  ReadAhead src(in, length);
  std::vector<uint8_t> table(2 * kMaxItems);
  std::vector<int32_t> lengths(kMaxItems);
  std::vector<uint8_t> body;
  std::vector<uint32_t> ends;
  int64_t records = 0;
  // Counts down over blocks, not records, so a long stretch without any record still reports and
  // still notices a break. With a count of N the first event comes on the Nth block, before it is
  // examined.
  int64_t until_watch = Reporter::kProgressBlocks;
  for (int64_t pos = kFirstDataBlock; pos < length; pos += kBlockSize) {
    if (watch != nullptr && --until_watch == 0) {
      until_watch = Reporter::kProgressBlocks;
      if (!watch->at(pos, records)) break;
    }
    size_t avail = 0;
    const uint8_t* head = src.at(pos, avail);
    // Near the end of the file fewer bytes than a header may be left; the length is tested first
    // because the plausibility test is given a full header.
    if (avail < static_cast<size_t>(kCheadSize) ||
        !plausible_record_header({head, static_cast<size_t>(kCheadSize)})) {
      continue;
    }
    const CHEAD h = CHEAD::decode({head, static_cast<size_t>(kCheadSize)});
    const unsigned n = item_count(h.offset);
    // This limit must come before the reads below: the table and the lengths have room for
    // kMaxItems entries and are not resized.
    if (n == 0 || n > kMaxItems) continue;
    src.read(pos + kCheadSize, table.data(), 2 * n);
    int32_t line = 0;
    if (field_lengths(table.data(), n, h.offset, lengths.data(), line)) continue;
    ends.resize(n);
    uint32_t end = 0;
    // Running sums: lengths 3, 0 and 5 give the ends 3, 3 and 8, so an empty field repeats the end
    // before it and the last end is the size of the text.
    for (unsigned i = 0; i < n; ++i) ends[i] = end += static_cast<uint32_t>(lengths[i]);
    // The buffer has kSlack bytes behind the text, but the record's body spans only the text
    // itself.
    body.resize(end + DecodedRecord::kSlack);
    src.read(pos + kCheadSize + 2 * n, body.data(), end);
    DecodedRecord record;
    record.offset = pos;
    record.generation = static_cast<uint8_t>(h.generation);
    // The body points into the reused buffer, which the next record overwrites; a sink that wants
    // to keep the bytes must copy them before it returns.
    record.body = {body.data(), end};
    record.ends = ends;
    sink(record);
    ++records;
  }
  return records;
}

SurveyResult survey_shapes(Run& run, const SurveySink& sink) {
  arm_break();
  run.reporter->step_started(Step::kSurvey);
  RunWatch watch(run);
  SurveyResult result;
  // Without an input file the step still starts and ends, as done with 0 records.
  if (run.in_file) result.records = survey_records(*run.in_file, run.file_length, sink, &watch);
  result.cancelled = watch.cancelled();
  run.reporter->step_ended(Step::kSurvey,
                           result.cancelled ? StepOutcome::kCancelled : StepOutcome::kDone);
  return result;
}

}  // namespace kx
