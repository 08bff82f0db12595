// The output files of one run: whole lines gathered in memory, a bounded set kept open.
//
// Policy. A file on disk always ends with a whole line: lines are gathered per file and written
// in one write when the gathered bytes reach the flush size, on flush_all() and on close_all().
// Every file is emptied the first time the run writes to it; files the run never writes to are
// left alone. At most `max_open` files are open at once; the least recently used one is flushed
// and closed to make room, and reopened for appending when it is needed again; when the host
// runs out of open files first, one more is closed and the open is tried again. When a write fails
// or is short the file is cut back to its last whole line, the lines that did not reach it are
// counted as lost, and the first failure is kept for the caller to show. A file that is gone or
// has changed when it is closed or opened again (removed, its directory removed) has lost every
// line the run gave it: they are counted as lost too.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_services.h"

namespace kx {

struct OutputFailure {
  std::string path;   // the file that could not be opened or written
  bool open = false;  // true: the open failed; false: a write (or the close) failed
  OpenProblem problem = OpenProblem::kOther;  // why the open failed
  int error = 0;                              // the system's errno, 0 when it gave none
};

// What one file received in this run.
struct OutputFileTotals {
  std::string path;
  int64_t lines_written = 0;  // lines that reached the file
};

class OutputFiles {
 public:
  // The most files kept open; kMaxOpenFromLimit takes the host's limit of open files into
  // account (output_file_budget), up to kDefaultMaxOpen.
  static constexpr size_t kDefaultMaxOpen = 64;
  static constexpr size_t kMaxOpenFromLimit = 0;
  static constexpr size_t kDefaultFlushBytes = 64 * 1024;

  explicit OutputFiles(FileServices& files, size_t max_open = kMaxOpenFromLimit,
                       size_t flush_bytes = kDefaultFlushBytes);
  // Closes what is still open after flushing it; a failure there is only kept in failure().
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // How the files this object makes are named on the host (upper case unless set otherwise).
  void set_new_name(NewName naming) { naming_ = naming; }

  // The id of the file at `dos_path`; no file is touched yet.
  int file_id(std::string_view dos_path);
  const std::string& path(int id) const { return entries_[id].path; }
  // A line (without its line end) that the file starts with when this run first writes to it,
  // such as a header row; it is no record and counts in no total. Set before the first line.
  void set_first_line(int id, std::span<const uint8_t> line);

  // Gathers `line` (without its line end) for file `id` and ends it with CR LF. The file is opened
  // here when it is not open (emptied on first use). False when the open failed or a flush that
  // had to come first failed: the line is not taken, failure() says which file.
  bool add_line(int id, std::span<const uint8_t> line) {
    Entry& e = entries_[id];
    if (e.failed) return false;
    e.last_use = ++clock_;
    if (!e.file && !open(e)) return false;
    const size_t need = line.size() + 2;
    if (!e.buf.empty() && e.buf.size() + need > flush_bytes_ && !flush(e)) return false;
    e.buf.append_line(line);
    e.line_ends.push_back(static_cast<uint32_t>(e.buf.size()));
    ++pending_lines_;
    return true;
  }

  // Writes every gathered line to its file. False when a write failed (the other files are still
  // written). The files stay open.
  bool flush_all();
  // flush_all, then closes every file. False when a write or a close failed.
  bool close_all();

  // Lines taken by add_line that did not reach their file because a write failed.
  int64_t lost_lines() const { return lost_lines_; }
  // Lines taken and not yet written.
  int64_t pending_lines() const { return pending_lines_; }
  const std::optional<OutputFailure>& failure() const { return failure_; }
  size_t open_count() const { return open_.size(); }

  // Every file the run wrote to, in the order of first use.
  std::vector<OutputFileTotals> totals() const;

 private:
  // Whole lines gathered for one file, each with its CR LF, for one write.
  class LineBuffer {
   public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return data_.get(); }
    void clear() { size_ = 0; }
    // Gives the memory back.
    void release() {
      data_.reset();
      size_ = capacity_ = 0;
    }
    void append_line(std::span<const uint8_t> line) {
      const size_t need = line.size() + 2;
      if (capacity_ - size_ < need) grow(size_ + need);
      uint8_t* at = data_.get() + size_;
      if (!line.empty()) std::memcpy(at, line.data(), line.size());
      at[line.size()] = '\r';
      at[line.size() + 1] = '\n';
      size_ += need;
    }

   private:
    void grow(size_t at_least);
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0, capacity_ = 0;
  };

  struct Entry {
    std::string path;
    std::unique_ptr<OutputFile> file;
    LineBuffer buf;                   // gathered whole lines
    std::vector<uint32_t> line_ends;  // end of each gathered line within buf
    std::vector<uint8_t> first_line;  // written, with CR LF, when the file is emptied
    int64_t disk_size = 0;            // bytes of whole lines known to be in the file
    int64_t lines_written = 0;
    uint64_t last_use = 0;
    bool used = false;    // emptied and written to by this run
    bool failed = false;  // a write or open failed: nothing more goes to it
  };

  bool open(Entry& e);
  bool flush(Entry& e);
  bool close(int id);
  void close_lru();
  void fail(Entry& e, bool open, OpenProblem problem = OpenProblem::kOther, int error = 0);
  // Every line the file received in this run is lost (the file is gone or was changed).
  void lose_file(Entry& e, int error = 0);

  FileServices& files_;
  size_t max_open_;
  NewName naming_ = NewName::kUpperCase;
  size_t flush_bytes_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, int> ids_;
  std::vector<int> open_;  // ids of the open files
  uint64_t clock_ = 0;
  int64_t lost_lines_ = 0;
  int64_t pending_lines_ = 0;
  std::optional<OutputFailure> failure_;
};

}  // namespace kx
