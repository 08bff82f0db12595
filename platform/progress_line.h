// Batch progress on standard error: one line redrawn in place, only on a terminal, at a bounded
// rate.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace kx {

// Shows "kalderix:  42%  12345 records  C:\DATA\27.STR" and redraws it after a carriage
// return. Disabled (it writes nothing at all) when its stream is not a terminal, so logs and
// pipes get only the summary. update() may be called for every block: it keeps the state, looks
// at the clock only every `clock_every` calls, and draws at most once per `interval_ms`; the
// first update draws at once.
class ProgressLine {
 public:
  // The line never gets wider than this, so that it cannot wrap on an 80-column terminal.
  static constexpr size_t kMaxWidth = 79;

  // `clock` returns milliseconds from any fixed start (tests pass a virtual clock).
  ProgressLine(std::ostream& out, bool enabled, std::function<uint64_t()> clock,
               uint64_t interval_ms = 100, unsigned clock_every = 64);

  // Percentage 0-100 (clamped), records written so far, current output file ("" for none yet).
  void update(double percent, int64_t records, std::string_view file);
  // Draws the last state once more and ends the line with LF when anything was drawn (so the
  // summary starts on a line of its own). Further calls do nothing.
  void finish();
  // Removes the line (blanks then CR) when anything was drawn, for output that must follow on a
  // clean line, such as a prompt.
  void clear();

  bool enabled() const { return enabled_; }
  int draws() const { return draws_; }

 private:
  void draw();

  std::ostream& out_;
  bool enabled_;
  std::function<uint64_t()> clock_;
  uint64_t interval_ms_;
  unsigned clock_every_;
  unsigned calls_ = 0;
  bool drawn_once_ = false;
  bool finished_ = false;
  uint64_t last_ms_ = 0;
  int percent_ = 0;
  int64_t records_ = 0;
  std::string file_;
  size_t last_width_ = 0;
  int draws_ = 0;
};

// A progress line on standard error, enabled when standard error is a terminal, on the
// monotonic clock.
ProgressLine stderr_progress_line(std::ostream& err);

}  // namespace kx
