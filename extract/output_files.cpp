// The output files of one run: gathering, bounded open set, flushing and cutting back on failure.
#include "extract/output_files.h"

#include <algorithm>
#include <cerrno>

#include "platform/host_files.h"

namespace kx {

OutputFiles::OutputFiles(FileServices& files, size_t max_open, size_t flush_bytes)
    : files_(files),
      max_open_(max_open == kMaxOpenFromLimit ? output_file_budget(kDefaultMaxOpen)
                                              : std::max<size_t>(max_open, 1)),
      flush_bytes_(flush_bytes) {}

void OutputFiles::LineBuffer::grow(size_t at_least) {
  const size_t capacity = std::max({at_least, 2 * capacity_, size_t{4096}});
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

OutputFiles::~OutputFiles() {
  close_all();
}

int OutputFiles::file_id(std::string_view dos_path) {
  auto [it, inserted] = ids_.try_emplace(std::string(dos_path), static_cast<int>(entries_.size()));
  if (inserted) {
    entries_.emplace_back();
    entries_.back().path = it->first;
  }
  return it->second;
}

void OutputFiles::fail(Entry& e, bool open, OpenProblem problem, int error) {
  e.failed = true;
  if (!failure_) failure_ = OutputFailure{e.path, open, problem, error};
}

void OutputFiles::lose_file(Entry& e, int error) {
  lost_lines_ += e.lines_written;
  e.lines_written = 0;
  fail(e, false, OpenProblem::kOther, error);
}

void OutputFiles::close_lru() {
  auto lru = std::min_element(open_.begin(), open_.end(), [&](int a, int b) {
    return entries_[a].last_use < entries_[b].last_use;
  });
  close(*lru);
}

bool OutputFiles::open(Entry& e) {
  if (open_.size() >= max_open_) close_lru();
  for (;;) {
    // The first use empties the file; later uses go on after its last whole line.
    e.file = e.used ? files_.append(e.path, naming_) : files_.create(e.path, naming_);
    if (e.file) break;
    const OpenProblem problem = files_.last_open_problem();
    // Out of open files (other files of the process count too): one of ours makes room.
    if (problem == OpenProblem::kTooManyOpen && !open_.empty()) {
      close_lru();
      continue;
    }
    if (e.used) {
      lose_file(e, files_.last_open_error());
      if (failure_ && failure_->path == e.path) failure_->open = true;
    } else {
      fail(e, true, problem, files_.last_open_error());
    }
    return false;
  }
  if (e.used) {
    // Reopened: the file must still hold exactly the lines written to it.
    if (const int64_t size = e.file->size(); size != e.disk_size) {
      e.file->close();
      e.file.reset();
      // Found empty, it was removed (with its directory, perhaps) and made afresh by the open.
      lose_file(e, size == 0 ? ENOENT : 0);
      return false;
    }
  } else {
    e.disk_size = 0;
    e.used = true;
    if (!e.first_line.empty()) {
      e.first_line.push_back('\r');
      e.first_line.push_back('\n');
      if (!e.file->write(e.first_line.data(), e.first_line.size())) {
        const int error = e.file->error();
        e.file->truncate(0);
        e.file->close();
        e.file.reset();
        fail(e, false, OpenProblem::kOther, error);
        return false;
      }
      e.disk_size = static_cast<int64_t>(e.first_line.size());
      e.first_line.clear();
    }
  }
  open_.push_back(static_cast<int>(&e - entries_.data()));
  return true;
}

bool OutputFiles::flush(Entry& e) {
  if (e.buf.empty() || !e.file) return !e.failed;
  const int64_t lines = static_cast<int64_t>(e.line_ends.size());
  bool ok = e.file->write(e.buf.data(), e.buf.size());
  if (ok) {
    e.disk_size += static_cast<int64_t>(e.buf.size());
    e.lines_written += lines;
  } else {
    const int error = e.file->error();
    // Keep the whole lines that did reach the file, cut off the part of a line after them.
    int64_t reached = e.file->size() - e.disk_size;
    reached = std::clamp<int64_t>(reached, 0, static_cast<int64_t>(e.buf.size()));
    auto whole =
        std::upper_bound(e.line_ends.begin(), e.line_ends.end(), static_cast<uint32_t>(reached));
    const int64_t kept = whole - e.line_ends.begin();
    const int64_t kept_bytes = kept > 0 ? e.line_ends[kept - 1] : 0;
    if (!e.file->truncate(e.disk_size + kept_bytes))
      e.file->truncate(e.disk_size);
    else
      e.disk_size += kept_bytes;
    e.lines_written += kept;
    lost_lines_ += lines - kept;
    fail(e, false, OpenProblem::kOther, error);
  }
  pending_lines_ -= lines;
  e.buf.clear();
  e.line_ends.clear();
  return ok;
}

bool OutputFiles::close(int id) {
  Entry& e = entries_[id];
  bool ok = flush(e);
  if (e.file) {
    if (!e.file->close()) {
      // The file is not under its name (removed, or its directory gone): nothing of it is kept.
      lose_file(e, e.file->error());
      ok = false;
    }
    e.file.reset();
  }
  // A closed file keeps no buffer: memory stays bounded by the open set.
  e.buf.release();
  std::vector<uint32_t>().swap(e.line_ends);
  open_.erase(std::find(open_.begin(), open_.end(), id));
  return ok;
}

void OutputFiles::set_first_line(int id, std::span<const uint8_t> line) {
  entries_[id].first_line.assign(line.begin(), line.end());
}

bool OutputFiles::flush_all() {
  bool ok = true;
  for (int id : open_) ok = flush(entries_[id]) && ok;
  return ok;
}

bool OutputFiles::close_all() {
  bool ok = true;
  while (!open_.empty()) ok = close(open_.back()) && ok;
  // A file closed earlier to make room must still be there as it was left.
  for (Entry& e : entries_) {
    if (!e.used || e.failed) continue;
    const int64_t size = files_.file_size(e.path);
    if (size != e.disk_size && size != FileServices::kSizeUnknown) {
      lose_file(e, size < 0 ? ENOENT : 0);
      ok = false;
    }
  }
  return ok;
}

std::vector<OutputFileTotals> OutputFiles::totals() const {
  std::vector<OutputFileTotals> out;
  for (const Entry& e : entries_) {
    if (e.used) out.push_back({e.path, e.lines_written});
  }
  return out;
}

}  // namespace kx
