// Text output of the design and programming files: LF to CR LF, optional UTF-8, one write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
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
// With a database to write (run.out.sqlite), the bytes written are kept as well and handed on in
// run.step_note.text when the file is complete, so that the database takes the text from the
// step that made it.
class TextOutput {
 public:
  TextOutput(Run& run, std::string_view base);
  OutputFile* file() { return out_ ? &kept_ : nullptr; }
  // Ends the file. When `written` is false, or the close fails, the file is cut to nothing (a
  // text cut short is not kept), the step note says why and the reporter hears of the failure
  // for `step`: -1. Otherwise the note says written: 0.
  int16_t finish(bool written, Step step);

 private:
  // Writes through to the file and keeps what it wrote.
  class Kept final : public OutputFile {
   public:
    explicit Kept(TextOutput& owner) : owner_(owner) {}
    bool write(const uint8_t* data, size_t n) override {
      if (owner_.keep_) owner_.text_.append(reinterpret_cast<const char*>(data), n);
      return owner_.out_->write(data, n);
    }
    int64_t size() const override { return owner_.out_->size(); }
    bool truncate(int64_t length) override {
      if (owner_.keep_) owner_.text_.resize(std::min<size_t>(owner_.text_.size(), length));
      return owner_.out_->truncate(length);
    }
    bool close() override { return owner_.out_->close(); }
    int error() const override { return owner_.out_->error(); }

   private:
    TextOutput& owner_;
  };

  Run& run_;
  std::unique_ptr<OutputFile> out_;
  Kept kept_{*this};
  bool keep_ = false;
  std::string text_;
  OpenProblem open_problem_ = OpenProblem::kNone;
  int error_ = 0;
};

}  // namespace kx
