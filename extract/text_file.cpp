// Text output of the design and programming files.
#include "extract/text_file.h"

#include "platform/cp437.h"
#include "platform/dos_path.h"

namespace kx {

std::vector<uint8_t> disk_text(std::span<const uint8_t> text, bool utf8) {
  std::vector<uint8_t> out;
  // The extra eighth and 16 bytes are only a guess at the growth; text with more line feeds or
  // high bytes still fits, at the cost of a reallocation.
  out.reserve(text.size() + text.size() / 8 + 16);
  for (const uint8_t b : text) {
    if (b == '\n') {
      out.push_back('\r');
      out.push_back('\n');
    } else if (utf8 && b >= 0x80) {
      uint8_t glyph[kUtf8Growth];
      out.insert(out.end(), glyph, glyph + put_cp437_as_utf8(b, glyph));
    } else {
      out.push_back(b);
    }
  }
  return out;
}

bool write_text(OutputFile& file, std::span<const uint8_t> text, bool utf8) {
  // Empty text counts as written without the file being touched.
  if (text.empty()) return true;
  const std::vector<uint8_t> bytes = disk_text(text, utf8);
  return file.write(bytes.data(), bytes.size());
}

TextOutput::TextOutput(Run& run, std::string_view base)
    : run_(run), keep_(!run.out.sqlite.empty()) {
  const std::optional<std::string> path =
      output_file_path(run.drive, run.dir, base, "ASC", output_path_max(run));
  // The name is set even when no path came back, cut to the same limit, because finish() puts it
  // in the failure message.
  run.output_filename = path.value_or(join_output_path(run.drive, run.dir, base, "ASC"))
                            .substr(0, output_path_max(run));
  out_ = path ? run.files.create(*path) : nullptr;
  if (!out_) {
    open_problem_ = run.files.last_open_problem();
    error_ = run.files.last_open_error();
  }
}

int16_t TextOutput::finish(bool written, Step step) {
  if (out_) {
    if (!written) {
      // The error is read before truncate(), so that a later operation on the file cannot replace
      // it.
      error_ = out_->error();
      out_->truncate(0);
    }
    // close() runs after a failed write too, but its error counts only when the write succeeded,
    // so the first failure is the one reported.
    if (!out_->close() && written) {
      error_ = out_->error();
      written = false;
    }
  }
  // Without a file the block above is skipped, so the caller must pass `written` as false for the
  // failed creation to be reported.
  if (!written) {
    std::string why = "could not write " + run_.output_filename;
    if (const std::string_view problem = open_problem_text(open_problem_); !problem.empty())
      why.append(": ").append(problem);
    run_.step_note = {false, true, why, {}};
    run_.reporter->output_failed({step, run_.output_filename, error_, !out_, run_.num_data_recs});
    return -1;
  }
  run_.step_note = {true, false, "", std::move(text_)};
  return 0;
}

}  // namespace kx
