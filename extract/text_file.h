// Text output of the design and programming files: LF to CR LF, optional UTF-8, one write.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "extract/run.h"
#include "platform/file_services.h"

namespace kx {

// The bytes as they go to disk: every LF becomes CR LF; with `utf8`, bytes 80-FF become the
// UTF-8 text of their code page 437 character (bytes below 80 are ASCII in both).
std::vector<uint8_t> disk_text(std::span<const uint8_t> text, bool utf8);

// Writes `text` converted by disk_text in one write. False when the write failed or was short.
bool write_text(OutputFile& file, std::span<const uint8_t> text, bool utf8);

// The text output file of a design or programming step: BASE.ASC in the run's destination.
// Construction names it in run.output_filename and creates it; file() is null when that failed.
class TextOutput {
 public:
  TextOutput(Run& run, std::string_view base);
  OutputFile* file() const { return out_.get(); }
  // Ends the file. When `written` is false, or the close fails, the file is cut to nothing (a
  // text cut short is not kept), the step note says why and the reporter hears of the failure
  // for `step`: -1. Otherwise the note says written: 0.
  int16_t finish(bool written, Step step);

 private:
  Run& run_;
  std::unique_ptr<OutputFile> out_;
  OpenProblem open_problem_ = OpenProblem::kNone;
  int error_ = 0;
};

}  // namespace kx
