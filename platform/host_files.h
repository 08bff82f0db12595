// The file services over the host's POSIX file system, with DOS paths mapped onto it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_services.h"

namespace kx {

// A write past the file size limit (ulimit -f) fails like a write to a full disk instead of
// ending the process by SIGXFSZ: the output is cut back to its last whole line and the loss is
// reported. Called once at the start of the program.
void make_file_size_limit_a_write_error();

// How many output files a run may keep open at once: a share of the process's limit of open
// files (RLIMIT_NOFILE) that leaves room for the database, the terminal and the standard
// streams, and at most `cap`.
size_t output_file_budget(size_t cap);

// DOS paths on the host: drive C: is the host root "/", and it is the only drive; the current
// directory is the host's working directory. '\' and '/' both separate; "." and ".." work; every
// component is matched against the host directory exactly first, then ignoring the case of ASCII
// letters. Names are code page 437 in the program and UTF-8 on the host. A new file gets its
// name with ASCII letters upper-cased (27.STR); an existing one whose name differs only in case
// is reused. Nothing here ever writes to a file opened by open_read.
//
// Output files are made safe against every way the process can end: a new or appended regular
// file is written under its working name, the final name followed by kUnfinishedSuffix
// (8.STR.UNFINISHED), and takes its final name when it is closed. create() removes the old
// file of that name at once, so after a kill only the working file holds the run's lines (its
// last line may be cut); append() moves the file back to its working name until it is closed.
// A final name that is a symbolic link is refused, never followed.
class HostFiles : public FileServices {
 public:
  // The working directory is asked of the host at every call; when the host cannot tell it
  // (removed, too long), relative paths open nothing and current_dir() is empty.
  HostFiles() = default;
  // The working directory is `host_dir` (an absolute host path), whatever the process's is.
  explicit HostFiles(std::string host_dir) : fixed_cwd_(std::move(host_dir)) {}

  std::unique_ptr<InputFile> open_read(std::string_view dos_path) override;
  using FileServices::append;
  using FileServices::create;
  std::unique_ptr<OutputFile> create(std::string_view dos_path, NewName naming) override;
  std::unique_ptr<OutputFile> append(std::string_view dos_path, NewName naming) override;
  bool truncate_existing(std::string_view dos_path) override;
  int64_t file_size(std::string_view dos_path) override;
  // In the host's directory for temporary files ($TMPDIR, else /tmp), unlinked at once.
  std::unique_ptr<ScratchFile> scratch() override;
  std::string read_problem(std::string_view dos_path) override;
  // The library file's host name is found as every name is; a new one is spelt as given.
  std::string prepare_library_file(std::string_view dos_path) override;
  std::unique_ptr<LibraryFile> create_library_file(std::string_view dos_path) override;
  int finish_library_file(std::string_view dos_path) override;
  void drop_library_file(std::string_view dos_path) override;
  std::unique_ptr<InputFile> inspect(std::string_view dos_path) override;
  OpenProblem last_open_problem() const override { return last_problem_; }
  int last_open_error() const override { return last_error_; }
  std::string spelt_path(std::string_view dos_path) const override;
  int current_drive() override { return 2; }
  std::string current_dir() override;

  // The host path `dos_path` names: an existing entry as it is spelt on the host, or, when
  // `for_new_file` and the last component is missing, the name a new file would get there.
  // nullopt when the drive is missing, a directory on the way does not exist, or the path names
  // no file (it ends in a separator).
  std::optional<std::string> host_path(std::string_view dos_path, bool for_new_file,
                                       NewName naming = NewName::kUpperCase) const;

  std::optional<std::vector<std::string>> regular_files_in(std::string_view dos_dir) const override;
  bool remove_regular_file(std::string_view dos_path) override;
  int make_dirs(std::string_view dos_dir) override;
  int dir_write_problem(std::string_view dos_dir) override;
  std::optional<std::string> read_head(std::string_view dos_path, size_t n) override;

 private:
  std::optional<std::string> host_cwd() const;
  std::optional<std::string> find_entry(const std::string& dir, const std::string& name) const;
  // A name of at most kProbeLetters ASCII letters has at most 64 spellings that differ only in
  // case: trying each is far cheaper than reading a directory of thousands of entries (a scan
  // that writes a file per record shape looks up every new name there). The entry found (the
  // first in byte order), or none; nullopt (outer) for a name of more letters.
  static constexpr size_t kProbeLetters = 6;
  std::optional<std::optional<std::string>> probe_spellings(const std::string& dir,
                                                            const std::string& name) const;
  void remember(const std::string& key, const std::string& entry) const;
  std::unique_ptr<OutputFile> open_write(std::string_view dos_path, bool append_mode,
                                         NewName naming);
  // Keeps `err` as the reason of the failed open, and the problem it is.
  void open_failed(int err);

  // True when the existing file at host path `path` was opened by open_read.
  bool is_read_only_file(const std::string& path) const;
  // The host name of the library file `dos_path` (not its working name).
  std::optional<std::string> library_path(std::string_view dos_path) const {
    return host_path(dos_path, true, NewName::kAsGiven);
  }

  std::string fixed_cwd_;
  OpenProblem last_problem_ = OpenProblem::kNone;
  int last_error_ = 0;
  // Device and inode of every file opened by open_read (hard links and symbolic links included).
  std::vector<std::pair<uint64_t, uint64_t>> read_only_;
  // Host names found by a case-insensitive search, by host directory and upper-cased name, so
  // that writing record after record to C:\HOME\ANN\DATA\27.STR in /home/ann/data does not
  // read each directory again. An entry is used only while that name still exists.
  mutable std::map<std::string, std::string> found_;
  // Set by find_entry when a directory could not be read for want of memory or descriptors.
  mutable bool lookup_failed_ = false;
};

}  // namespace kx
