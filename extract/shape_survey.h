// A quick walk over the data records before the scan, to learn the record shapes first.
//
// Realignment needs the dominant shape and its column profile before the first record is
// written. The survey walks the same blocks as the scan (from byte 3584, every 64 bytes), takes
// the same candidates (scan.h's plausibility limits) and decodes them by the same rules (no
// fields, a negative length, a field above 32,000 bytes or a line above 63,999, all fields
// empty: no record), and hands every record the scan would write to a sink. It writes nothing;
// as a step of the run (survey_shapes) it tells the run's reporter where it stands.
#pragma once

#include <cstdint>
#include <functional>

#include "extract/decoded_record.h"
#include "extract/run.h"
#include "platform/file_services.h"

namespace kx {

// Told where the walk stands, every Reporter::kProgressBlocks blocks (never per record).
class SurveyWatch {
 public:
  virtual ~SurveyWatch() = default;
  // `pos`: the next block to be examined; `records`: records found before it. False stops the
  // walk there.
  virtual bool at(int64_t pos, int64_t records) = 0;
};

// Takes each record the survey finds.
using SurveySink = std::function<void(const DecodedRecord&)>;

// Hands every record of the file to `sink`; returns the number of records handed over (up to
// where `watch`, when given, stopped the walk).
int64_t survey_records(InputFile& in, int64_t length, const SurveySink& sink,
                       SurveyWatch* watch = nullptr);

struct SurveyResult {
  int64_t records = 0;
  bool cancelled = false;  // a break or a signal stopped it; `sink` has the records up to there
};

// The survey of run.in_file (run.file_length bytes) as a step of the run. run.reporter hears
// step_started(kSurvey), survey_progress every Reporter::kProgressBlocks blocks, and
// step_ended(kSurvey) with kDone or kCancelled. Ctrl-Break is armed as for the scan and looked
// at with every progress event: a held SIGTERM or SIGHUP stops the survey; otherwise
// run.prompter is asked (break_question(Step::kSurvey)) and a quit stops it. Without a prompter
// the survey goes on.
SurveyResult survey_shapes(Run& run, const SurveySink& sink);

}  // namespace kx
