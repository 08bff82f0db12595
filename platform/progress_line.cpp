// The rate-bounded progress line of batch runs.
#include "platform/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace kx {

ProgressLine::ProgressLine(std::ostream& out, bool enabled, std::function<uint64_t()> clock,
                           uint64_t interval_ms, unsigned clock_every)
    : out_(out),
      enabled_(enabled),
      clock_(std::move(clock)),
      interval_ms_(interval_ms),
      clock_every_(clock_every == 0 ? 1 : clock_every) {}

void ProgressLine::update(double percent, int64_t records, std::string_view file) {
  if (!enabled_ || finished_) return;
  percent_ = percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
  records_ = records;
  if (file != file_) file_.assign(file);
  if (drawn_once_) {
    if (++calls_ < clock_every_) return;
    calls_ = 0;
  }
  const uint64_t now = clock_();
  if (drawn_once_ && now - last_ms_ < interval_ms_) return;
  last_ms_ = now;
  draw();
}

void ProgressLine::draw() {
  char head[64];
  std::snprintf(head, sizeof head, "kalderix: %3d%%  %lld records", percent_,
                static_cast<long long>(records_));
  std::string line = "\r";
  line += head;
  if (!file_.empty()) {
    // A line wider than the terminal would wrap, and CR only goes back to its last row: a long
    // name keeps its end (the file name itself) behind "...". Control bytes would move the
    // cursor; they show as '?'.
    const size_t used = line.size() - 1;  // columns so far (the CR takes none)
    const size_t room = kMaxWidth > used ? kMaxWidth - used : 0;
    std::string_view name = file_;
    line.append("  ");
    if (name.size() + 2 > room) {
      const size_t keep = room > 5 ? room - 5 : 0;
      line.append("...");
      name = name.substr(name.size() - std::min(keep, name.size()));
    }
    for (char c : name) line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  }
  const size_t width = line.size() - 1;
  // Blank what is left of a longer previous line (the next draw starts with CR anyway).
  if (width < last_width_) line.append(last_width_ - width, ' ');
  last_width_ = width;
  out_ << line << std::flush;
  drawn_once_ = true;
  ++draws_;
}

void ProgressLine::finish() {
  if (!enabled_ || finished_) return;
  finished_ = true;
  if (!drawn_once_) return;
  draw();
  out_ << "\n" << std::flush;
}

void ProgressLine::clear() {
  if (!enabled_ || !drawn_once_ || finished_) return;
  out_ << "\r" << std::string(last_width_, ' ') << "\r" << std::flush;
  last_width_ = 0;
}

ProgressLine stderr_progress_line(std::ostream& err) {
  const auto start = std::chrono::steady_clock::now();
  return ProgressLine(err, isatty(STDERR_FILENO) != 0, [start] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  });
}

}  // namespace kx
