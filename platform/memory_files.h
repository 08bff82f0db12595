// MemoryFiles: an in-memory file tree behind the file services, with failure injection (tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_services.h"

namespace kx {

// Drives hold trees of directories and files keyed by DOS path, ignoring the case of ASCII
// letters; names keep the spelling they were created with. Drive C: exists from the start, is
// current, and its current directory is the root. '\' and '/' both separate; "." and ".." work;
// a path without a drive is on the current drive, one without a leading separator is relative
// to that drive's current directory. Files it opens must not outlive it.
class MemoryFiles : public FileServices {
 public:
  MemoryFiles();

  std::unique_ptr<InputFile> open_read(std::string_view dos_path) override;
  using FileServices::append;
  using FileServices::create;
  std::unique_ptr<OutputFile> create(std::string_view dos_path, NewName naming) override;
  std::unique_ptr<OutputFile> append(std::string_view dos_path, NewName naming) override;
  bool truncate_existing(std::string_view dos_path) override;
  int64_t file_size(std::string_view dos_path) override;
  // Library files live in the tree as every file does: their working file takes the limits of
  // set_file_limit (by its working name) and set_total_limit; create_library_file fails as
  // create does (EACCES in an unwritable directory, EMFILE past the open limit, ENOENT without
  // the directory). For the test: refuse_library_file(why) makes the next prepare give `why`,
  // fail_library_rename(errno) makes every finish fail with it (the working file is left for the
  // caller to drop).
  std::string read_problem(std::string_view dos_path) override;
  std::string prepare_library_file(std::string_view dos_path) override;
  std::unique_ptr<LibraryFile> create_library_file(std::string_view dos_path) override;
  int finish_library_file(std::string_view dos_path) override;
  void drop_library_file(std::string_view dos_path) override;
  std::unique_ptr<InputFile> inspect(std::string_view dos_path) override;
  void refuse_library_file(std::string why) { library_refusal_ = std::move(why); }
  void fail_library_rename(int error) { library_rename_error_ = error; }
  int last_open_error() const override { return last_error_; }
  // In memory; with fail_scratch_after(n) set, writes past `n` bytes in all fail.
  std::unique_ptr<ScratchFile> scratch() override;
  void fail_scratch_after(int64_t bytes) { scratch_limit_ = bytes; }
  int64_t scratch_bytes() const { return scratch_used_; }
  OpenProblem last_open_problem() const override { return last_problem_; }
  std::optional<std::vector<std::string>> regular_files_in(std::string_view dos_dir) const override;
  bool remove_regular_file(std::string_view dos_path) override;
  int make_dirs(std::string_view dos_dir) override;
  int dir_write_problem(std::string_view dos_dir) override;
  std::optional<std::string> read_head(std::string_view dos_path, size_t n) override;
  int current_drive() override { return current_drive_; }
  std::string current_dir() override;

  // Test set-up. Paths as for the services; missing drives and directories on the way are made.
  void add_drive(char letter);
  // Makes drive `drive` (0 for A:) current, adding it when missing, with `dir` (without drive
  // and leading backslash, "" for the root) as its current directory, which is made.
  void set_current(int drive, std::string_view dir);
  bool add_dir(std::string_view dos_path);
  bool add_file(std::string_view dos_path, std::vector<uint8_t> bytes);
  bool add_file(std::string_view dos_path, std::string_view text);
  // Writes to files in this directory (create, append, truncate_existing) fail; reads go on.
  void set_unwritable(std::string_view dir_path, bool unwritable = true);
  // A write that would make this file larger than `limit` bytes writes what fits and fails.
  void set_file_limit(std::string_view dos_path, int64_t limit);
  // The same for all files together: the space of a disk holding `limit` bytes.
  void set_total_limit(int64_t limit);
  // At most `n` output files open at once: a further create or append fails with kTooManyOpen,
  // as the host does at its limit of open files. -1: no limit.
  void set_open_limit(int n) { open_limit_ = n; }
  // Removes a file, as another program would while it is written; open outputs of it go on
  // writing to bytes no name holds. False when there is no such file.
  bool remove(std::string_view dos_path);

  // Inspection.
  bool exists(std::string_view dos_path) const;  // a file or a directory
  std::optional<std::vector<uint8_t>> file_bytes(std::string_view dos_path) const;
  std::string file_text(std::string_view dos_path) const;  // "" when missing
  // The files of a directory as spelt when they were created, in key order.
  std::vector<std::string> list(std::string_view dir_path) const;
  int64_t total_bytes() const { return total_bytes_; }

  struct Counters {
    int read_opens = 0;     // successful open_read
    int write_opens = 0;    // successful create and append
    int truncates = 0;      // successful truncate_existing
    int writes = 0;         // OutputFile::write calls (a library file's are not counted)
    int failed_writes = 0;  // of which returned false
    int failed_opens = 0;   // open_read, create, append and truncate_existing that failed
    int open_outputs = 0;   // output and library files open now
  };
  const Counters& counters() const { return counters_; }

  struct Node;  // a directory or a file; defined in the implementation, shared with open files

 private:
  friend class MemoryOutput;
  friend class MemoryLibraryFile;
  // The normalised key ("C:\DIR\FILE", ASCII upper case) and spelling of a path; nullopt when
  // the drive does not exist or the path is empty.
  struct Resolved {
    std::string key;
    std::string parent_key;
    std::string name;        // the last component as given; empty for a drive's root
    bool names_dir = false;  // the path ends in a separator, ".", "..", or is a root
  };
  std::optional<Resolved> resolve(std::string_view dos_path) const;
  std::unique_ptr<OutputFile> open_write(std::string_view dos_path, bool truncate, NewName naming);
  // How many bytes a write may add to the file at `key` that holds `size` bytes now.
  int64_t room(const std::string& key, int64_t size) const;
  bool writable_parent(const Resolved& r) const;
  bool is_read_only(const std::shared_ptr<Node>& node) const;
  bool make_dirs(const std::string& key);
  void add_drive_of(std::string_view dos_path);

  std::map<std::string, std::shared_ptr<Node>> nodes_;  // by key; drive roots are "C:\"
  std::map<int, std::string> current_dirs_;             // by drive, without drive and backslash
  std::map<std::string, int64_t> file_limits_;          // by key
  std::vector<std::shared_ptr<Node>> read_only_;        // files opened by open_read
  int current_drive_ = 2;
  int open_limit_ = -1;
  OpenProblem last_problem_ = OpenProblem::kNone;
  int last_error_ = 0;  // of the last create_library_file that failed
  std::string library_refusal_;
  int library_rename_error_ = 0;
  int64_t scratch_limit_ = INT64_MAX;
  int64_t scratch_used_ = 0;  // bytes written to every scratch file so far
  int64_t total_limit_ = -1;
  // The bytes of all files: a library file's writes come from another thread (the database's
  // writer), and a write's check of the room left and its growth are one step under space_.
  std::atomic<int64_t> total_bytes_ = 0;
  std::mutex space_;
  Counters counters_;
};

}  // namespace kx
