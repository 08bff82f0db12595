// The file services the program relies on: the database read-only, output files, current directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"
#include "platform/host_names.h"

namespace kx {

// What the name of an output file that is still being written ends in (its working name).
inline constexpr std::string_view kUnfinishedSuffix = ".UNFINISHED";

// A file opened read-only; bytes come exactly as stored.
class InputFile {
 public:
  virtual ~InputFile() = default;
  virtual int64_t size() const = 0;
  // True when the file's size or modification time is no longer what it was at the open
  // (another program wrote to it, cut it or replaced its contents while it was read).
  virtual bool changed_since_open() const = 0;
  // Reads up to `n` bytes at `pos`; returns how many were read (0 at or past the end, or on
  // error). Never writes more than the bytes it returns into `buf`.
  virtual size_t read_at(int64_t pos, uint8_t* buf, size_t n) = 0;
  // Asks for the `n` bytes at `pos` to be brought into memory for a later read_at (the system's
  // page cache); returns when that is under way or done. Changes nothing a read gives; may be
  // called from another thread than the reads. By default it does nothing.
  virtual void prefetch(int64_t /*pos*/, size_t /*n*/) {}
};

// A file opened for writing. Bytes are written as given: callers turn LF into CR LF themselves.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Appends all `n` bytes at the end; false when the write failed or was short (disk full, file
  // size limit). After a false return the file may hold part of the bytes: callers cut it back.
  virtual bool write(const uint8_t* data, size_t n) = 0;
  virtual int64_t size() const = 0;
  // Cuts the file to `length` bytes; false on failure.
  virtual bool truncate(int64_t length) = 0;
  // Closes; false when the close reported an error, or when the file can no longer be found
  // under its name (removed, its directory gone): its bytes are then lost. Further calls do
  // nothing.
  virtual bool close() = 0;
  // The system's errno of the last write, truncate or close that failed; 0 when it gave none.
  virtual int error() const { return 0; }
};

// A file that a library lays out itself (the SQLite database while it is built): read and
// written at any place. Only the library's own pages go through it.
class LibraryFile {
 public:
  virtual ~LibraryFile() = default;
  // Reads up to `n` bytes at `pos` into `buf`; returns how many were read (fewer only at the
  // end of the file), or -1 when the read failed (error() says why).
  virtual int64_t read_at(int64_t pos, uint8_t* buf, size_t n) = 0;
  // Writes all `n` bytes at `pos`, the file growing as needed; false when the write failed or
  // was short (disk full, file size limit).
  virtual bool write_at(int64_t pos, const uint8_t* data, size_t n) = 0;
  // The size now; -1 when it cannot be told.
  virtual int64_t size() = 0;
  // Cuts (or extends) the file to `length` bytes; false on failure.
  virtual bool truncate(int64_t length) = 0;
  // Puts what was written on the disk; false on failure.
  virtual bool sync() = 0;
  // The system's errno of the last call that failed; 0 when it gave none.
  virtual int error() const = 0;
};

// A file of the run's own that no one else sees: written once from the start, read back at any
// place, gone when the object is (records that wait for the end of a scan, past what memory
// holds).
class ScratchFile {
 public:
  virtual ~ScratchFile() = default;
  // Appends all `n` bytes; false when the write failed or was short (the file is then unusable).
  virtual bool write(const uint8_t* data, size_t n) = 0;
  // Reads up to `n` bytes at `pos`; returns how many were read (0 at or past the end, on error).
  virtual size_t read_at(int64_t pos, uint8_t* buf, size_t n) = 0;
};

// Why the last create or append of a FileServices opened nothing.
enum class OpenProblem {
  kNone,
  kSymbolicLink,  // the name is a symbolic link: output never follows one
  kTooManyOpen,   // the process has as many files open as it may: close one and try again
  kOther,         // missing directory, no permission, the database itself, ...
};

// The words a message puts after the file's name; empty when there is nothing more to say.
inline std::string_view open_problem_text(OpenProblem p) {
  return p == OpenProblem::kSymbolicLink ? "is a symbolic link" : "";
}

// Paths are DOS paths as the program builds them (drive letter and colon, backslashes, upper
// case); the real implementation maps them onto the host, the test implementation keeps an
// in-memory tree.
// A file once opened by open_read is never opened for writing through the same services: create,
// append and truncate_existing refuse it (a database named like an output file, 8.STR or
// DESIGN.ASC in the output directory, must not be overwritten).
class FileServices {
 public:
  virtual ~FileServices() = default;
  // Opens an existing file read-only; nullptr when it cannot be opened (missing, a directory,
  // no such drive, no permission).
  virtual std::unique_ptr<InputFile> open_read(std::string_view dos_path) = 0;
  // Creates or empties a file for writing ("w"); nullptr when it cannot be opened. A final
  // symbolic link is never followed: such a name is refused (kSymbolicLink).
  // A file that is made gets its host name as `naming` says.
  virtual std::unique_ptr<OutputFile> create(std::string_view dos_path, NewName naming) = 0;
  std::unique_ptr<OutputFile> create(std::string_view dos_path) {
    return create(dos_path, NewName::kUpperCase);
  }
  // Opens for appending, creating it when missing ("a"); nullptr when it cannot be opened.
  virtual std::unique_ptr<OutputFile> append(std::string_view dos_path, NewName naming) = 0;
  std::unique_ptr<OutputFile> append(std::string_view dos_path) {
    return append(dos_path, NewName::kUpperCase);
  }
  // Empties an existing file without creating a missing one; false when there was none.
  virtual bool truncate_existing(std::string_view dos_path) = 0;
  // The size of the file at `dos_path` now; -1 when there is none (removed, its directory gone),
  // kSizeUnknown when that cannot be told now (no memory or no file descriptor left to look).
  static constexpr int64_t kSizeUnknown = -2;
  virtual int64_t file_size(std::string_view dos_path) = 0;
  // Why the last create or append returned nullptr.
  virtual OpenProblem last_open_problem() const = 0;
  // The system's errno for that create or append, or create_library_file (ENOENT for a missing
  // directory); 0 when it gave none.
  virtual int last_open_error() const { return 0; }
  // The names of the regular files (symbolic links left out) in the directory `dos_dir` (a
  // drive and directory as output paths start, "" for the current one), as they are spelt there;
  // nullopt when the directory cannot be read (it does not exist, among others).
  virtual std::optional<std::vector<std::string>> regular_files_in(
      std::string_view dos_dir) const = 0;
  // Removes the regular file at `dos_path`; a symbolic link, a directory, a device and a file
  // opened by open_read are left alone. True when it was removed.
  virtual bool remove_regular_file(std::string_view dos_path) = 0;
  // Makes the directory `dos_dir` and those on the way to it (new ones named as new files are:
  // upper case where the name is ASCII).
  // 0 when it is there at the end, else the system's errno of what failed.
  virtual int make_dirs(std::string_view dos_dir) = 0;
  // Why no file could be made in the directory `dos_dir` (when it does not exist, in the nearest
  // directory above it that does, where make_dirs would start): the system's errno (EACCES,
  // EROFS, ENOTDIR), 0 when files can be made.
  virtual int dir_write_problem(std::string_view dos_dir) = 0;
  // Up to `n` bytes from the start of the regular file at `dos_path`, without taking it as a
  // source (it may still be replaced); nullopt when there is no such file or it cannot be read.
  virtual std::optional<std::string> read_head(std::string_view dos_path, size_t n) = 0;
  // `dos_path` as a host path that ls finds, for printing: relative stays relative, "." and ".."
  // stay, every separator is '/', and each named component is the host entry the lookup finds
  // (its own spelling, whatever the case it was given in); from the first component that is not
  // there on, the rest is as given, in host text. Without a host, the path in host text as given.
  virtual std::string spelt_path(std::string_view dos_path) const { return name_to_host(dos_path); }
  // Why open_read opens nothing at `dos_path`, in the system's words ("No such file or
  // directory", "Is a directory", "not a regular file", "Permission denied"); empty when it
  // opens or the reason is not known.
  virtual std::string read_problem(std::string_view dos_path) = 0;
  // A file that a library lays out (the SQLite database), kept as safe as the output files: it
  // is made under its working name (`dos_path` and kUnfinishedSuffix, a new name spelt as given),
  // put in place when complete, removed when not. These four are the only effects on it.
  // Why `dos_path` cannot be made (a symbolic link, a directory, the file being read by any name
  // or link); empty when it can, after a stale working file of that name is removed.
  virtual std::string prepare_library_file(std::string_view dos_path) = 0;
  // Makes the working file of `dos_path`, new and empty, for reading and writing; nullptr when
  // it cannot be made (last_open_error() says why).
  virtual std::unique_ptr<LibraryFile> create_library_file(std::string_view dos_path) = 0;
  // Renames the working file onto `dos_path`: 0, or the system's errno.
  virtual int finish_library_file(std::string_view dos_path) = 0;
  // Removes the working file of `dos_path`, if any.
  virtual void drop_library_file(std::string_view dos_path) = 0;
  // Opens the regular file at `dos_path` read-only to look at what it holds (is it an earlier
  // salvage's database?) without taking it as a source: it may still be replaced. nullptr when
  // there is no such file or it cannot be read.
  virtual std::unique_ptr<InputFile> inspect(std::string_view dos_path) = 0;
  // A new scratch file; nullptr when none can be made.
  virtual std::unique_ptr<ScratchFile> scratch() = 0;
  // The current drive, 0 for A:, 2 for C:.
  virtual int current_drive() = 0;
  // The current directory of the current drive in DOS form, without drive and without a leading
  // backslash, upper case where the host name is ASCII ("HOME\\ANN\\DATA"; empty at the root).
  virtual std::string current_dir() = 0;
};

}  // namespace kx
