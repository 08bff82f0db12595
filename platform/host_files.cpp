// HostFiles: DOS paths resolved case-insensitively on the host, POSIX reads and writes.
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_path.h"
#include "platform/host_names.h"

namespace kx {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string child(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

constexpr size_t kFoundMax = 256;  // names remembered before the memory is cleared

std::string join_host(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

std::vector<std::string> split_host(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// Reads up to `n` bytes at `pos` of `fd`, as many as the file holds there: how many were read.
// `*error` is set to the errno of a read that failed (the count is then what came before it).
size_t pread_all(int fd, uint8_t* buf, size_t n, int64_t pos, int* error) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, buf + done, n - done, static_cast<off_t>(pos) + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) *error = errno;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// The size and modification time of an open file, to tell later whether it changed.
struct FileStamp {
  int64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st) {
  return {static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

class HostInput : public InputFile {
 public:
  HostInput(int fd, int64_t size, bool regular, FileStamp stamp)
      : fd_(fd), size_(size), regular_(regular), stamp_(stamp) {}
  ~HostInput() override { ::close(fd_); }
  HostInput(const HostInput&) = delete;
  HostInput& operator=(const HostInput&) = delete;

  int64_t size() const override { return size_; }

  bool changed_since_open() const override {
    struct stat st;
    if (!regular_) return false;  // a device has no size or time of its contents to compare
    if (::fstat(fd_, &st) != 0) return true;
    return !(stamp_of(st) == stamp_);
  }

  void prefetch(int64_t pos, size_t n) override {
    // The kernel starts reading what is not in memory yet; it waits for nothing else.
    if (pos >= 0 && regular_) {
      ::posix_fadvise(fd_, static_cast<off_t>(pos), static_cast<off_t>(n), POSIX_FADV_WILLNEED);
    }
  }

  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    if (pos < 0) return 0;
    int error = 0;
    return pread_all(fd_, buf, n, pos, &error);
  }

 private:
  int fd_;
  int64_t size_;
  bool regular_;
  FileStamp stamp_;
};

// An output file. A regular file is written under its working name (the final name with
// kUnfinishedSuffix) and takes its final name only at close(), by a rename: whatever ends the
// process in the middle of a write, even SIGKILL, leaves no cut line under the final name. A
// device (/dev/null) is written directly.
class HostOutput : public OutputFile {
 public:
  HostOutput(int fd, bool append_mode, std::string working, std::string final_name, bool created)
      : fd_(fd),
        append_(append_mode),
        created_(created),
        working_(std::move(working)),
        final_(std::move(final_name)),
        reserving_(!working_.empty()) {}
  ~HostOutput() override { close(); }
  HostOutput(const HostOutput&) = delete;
  HostOutput& operator=(const HostOutput&) = delete;

  bool write(const uint8_t* data, size_t n) override {
    if (fd_ < 0) return false;
    reserve_ahead(n);
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error_ = w < 0 ? errno : ENOSPC;  // ENOSPC, EFBIG (past the file size limit), EIO...
        write_failed_ = true;
        end_ = kEndUnknown;
        return false;
      }
      done += static_cast<size_t>(w);
    }
    if (end_ != kEndUnknown) end_ += static_cast<int64_t>(n);
    return true;
  }

  int64_t size() const override {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return st.st_size;
  }

  bool truncate(int64_t length) override {
    if (fd_ < 0 || length < 0) return false;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      error_ = errno;
      end_ = kEndUnknown;
      return false;
    }
    // The blocks taken ahead went with the rest past the new end.
    end_ = length;
    reserved_to_ = std::min(reserved_to_, length);
    // A file opened without O_APPEND writes at its offset: bring it back to the new end so the
    // next write leaves no hole.
    if (!append_ && ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) {
      error_ = errno;
      return false;
    }
    return true;
  }

  bool close() override {
    if (fd_ < 0) return closed_ok_;
    int fd = fd_;
    fd_ = -1;
    // A file removed while it was written (or whose directory went) holds its bytes nowhere.
    struct stat st;
    const bool linked = ::fstat(fd, &st) == 0 && st.st_nlink > 0;
    const bool empty = linked && st.st_size == 0;
    // The room taken ahead and not written goes back: cutting a file at its own size frees the
    // blocks past its end.
    if (linked && reserved_to_ > st.st_size) ::ftruncate(fd, st.st_size);
    closed_ok_ = ::close(fd) == 0;
    if (!closed_ok_) error_ = errno;
    if (closed_ok_ && !linked) {
      closed_ok_ = false;
      error_ = ENOENT;
    }
    if (created_ && write_failed_ && empty && !working_.empty()) {
      // Made by this run and never written: no empty file is left to be taken for an output.
      ::unlink(working_.c_str());
      closed_ok_ = false;
      return closed_ok_;
    }
    if (closed_ok_ && !working_.empty()) {
      closed_ok_ = ::rename(working_.c_str(), final_.c_str()) == 0;
      if (!closed_ok_) error_ = errno;
    }
    return closed_ok_;
  }

  int error() const override { return error_; }

 private:
  // Disk room for a large file is taken ahead of its writes, a step at a time (fallocate, the
  // size left as it is): the file system then finds every block of a write already there instead
  // of setting each one aside by itself, which is most of the cost of writing a large file. Only
  // past kReserveFrom bytes, in steps as large as the file (kReserveMax at most), and only while
  // the disk has kReserveSpare such steps free: near a full disk the writes fail where they
  // would without it. The size and the bytes of the file are never changed by it.
  static constexpr int64_t kReserveFrom = int64_t{1} << 20;
  static constexpr int64_t kReserveMax = int64_t{32} << 20;
  static constexpr int64_t kReserveSpare = 16;
  static constexpr int64_t kEndUnknown = -1;

  void reserve_ahead(size_t n) {
    if (!reserving_) return;
    if (end_ == kEndUnknown) {
      struct stat st;
      if (::fstat(fd_, &st) != 0) return;
      end_ = st.st_size;
    }
    const int64_t end = end_ + static_cast<int64_t>(n);
    if (end <= reserved_to_ || end < kReserveFrom) return;
    const int64_t step = std::min(end, kReserveMax);
    struct statvfs fs;
    if (::fstatvfs(fd_, &fs) != 0 || fs.f_frsize == 0) return;
    const int64_t free_bytes =
        static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
    if (free_bytes < kReserveSpare * step) return;  // tried again at the next write
    const int64_t from = std::max(end_, reserved_to_);
    const int64_t to = end + step;
    // Whatever the outcome, blocks may lie past the end now: close() gives them back.
    reserved_to_ = to;
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                    static_cast<off_t>(to - from)) != 0) {
      reserving_ = false;  // not on this file system, or no room: the writes go on without
    }
  }

  int fd_;
  bool append_;
  bool created_;  // the file was made by this open (not one appended to)
  bool write_failed_ = false;
  std::string working_;  // empty: written under its final name
  std::string final_;
  bool closed_ok_ = true;
  int error_ = 0;
  bool reserving_ = true;      // false: a device, or taking room ahead failed on this file
  int64_t end_ = kEndUnknown;  // the file's size, as the writes left it
  int64_t reserved_to_ = 0;    // room may have been taken up to here
};

}  // namespace

void make_file_size_limit_a_write_error() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGXFSZ, &sa, nullptr);
}

size_t output_file_budget(size_t cap) {
  // The database, the standard streams, the terminal and a directory being listed.
  constexpr rlim_t kReserve = 12;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return cap;
  if (lim.rlim_cur <= kReserve + 1) return 1;
  return std::min<size_t>(cap, static_cast<size_t>(lim.rlim_cur - kReserve));
}

std::optional<std::string> HostFiles::host_cwd() const {
  if (!fixed_cwd_.empty()) return fixed_cwd_;
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

// The entry of host directory `dir` named `name`: exactly first, else the first (in byte order)
// whose name differs only in the case of ASCII letters. nullopt when there is none.
std::optional<std::string> HostFiles::find_entry(const std::string& dir,
                                                 const std::string& name) const {
  if (exists(child(dir, name))) return name;
  std::string key = child(dir, dos_upper(name));
  if (auto it = found_.find(key); it != found_.end()) {
    if (exists(child(dir, it->second))) return it->second;
    found_.erase(it);
  }
  if (std::optional<std::optional<std::string>> probed = probe_spellings(dir, name)) {
    if (*probed) remember(key, **probed);
    return *probed;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // Gone, or only not readable now (out of memory or descriptors): only the first says none.
    if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) lookup_failed_ = true;
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (dos_equal_nocase(entry, name) && (!best || entry < *best)) best = std::string(entry);
  }
  ::closedir(d);
  if (best) remember(key, *best);
  return best;
}

void HostFiles::remember(const std::string& key, const std::string& entry) const {
  if (found_.size() >= kFoundMax) found_.clear();
  found_[key] = entry;
}

std::optional<std::optional<std::string>> HostFiles::probe_spellings(
    const std::string& dir, const std::string& name) const {
  std::vector<size_t> letters;
  for (size_t i = 0; i < name.size(); ++i) {
    if (dos_upper(name[i]) != name[i] || (name[i] >= 'A' && name[i] <= 'Z')) letters.push_back(i);
  }
  if (letters.size() > kProbeLetters) return std::nullopt;
  std::optional<std::string> best;
  std::string spelling = name;
  for (uint32_t m = 0; m < (1u << letters.size()); ++m) {
    for (size_t k = 0; k < letters.size(); ++k) {
      const char upper = dos_upper(name[letters[k]]);
      spelling[letters[k]] = (m >> k & 1u) != 0 ? upper : static_cast<char>(upper + 32);
    }
    if (spelling == name) continue;  // looked up already
    struct stat st;
    if (::lstat(child(dir, spelling).c_str(), &st) == 0) {
      if (!best || spelling < *best) best = spelling;
    } else if (errno == ENOMEM) {
      lookup_failed_ = true;
    }
  }
  return best;
}

std::string HostFiles::current_dir() {
  std::optional<std::string> cwd = host_cwd();
  if (!cwd) return "";
  std::string out;
  for (const auto& part : split_host(*cwd)) {
    if (!out.empty()) out += '\\';
    out += dos_upper(name_from_host(part));
  }
  return out;
}

std::optional<std::string> HostFiles::host_path(std::string_view dos_path, bool for_new_file,
                                                NewName naming) const {
  std::string_view rest = dos_path;
  // A zero byte would end the host path early and name another file.
  if (rest.find('\0') != std::string_view::npos) return std::nullopt;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (dos_upper(rest[0]) != 'C') return std::nullopt;  // no such drive
    rest.remove_prefix(2);
  }
  if (rest.empty() || is_dos_separator(rest.back())) return std::nullopt;  // names no file

  std::vector<std::string> parts;
  if (!is_dos_separator(rest.front())) {
    std::optional<std::string> cwd = host_cwd();
    if (!cwd) return std::nullopt;
    parts = split_host(*cwd);
  }

  // The DOS components, "." and ".." applied; empty components (doubled separators) skipped.
  std::vector<std::string> comps;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !is_dos_separator(rest[j])) ++j;
    if (j > i) comps.emplace_back(rest.substr(i, j - i));
    i = j + 1;
  }

  for (size_t k = 0; k < comps.size(); ++k) {
    const std::string& comp = comps[k];
    bool last = k + 1 == comps.size();
    if (comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // A component that is no directory fails the next lookup (ENOTDIR).
    std::string dir = join_host(parts);
    std::string name = name_to_host(comp);
    std::optional<std::string> found = find_entry(dir, name);
    if (!found) {
      if (!last || !for_new_file) return std::nullopt;
      found = new_file_name(name, naming);
    }
    parts.push_back(*found);
  }
  // A path ending in "." or ".." names a directory, not a file.
  if (comps.back() == "." || comps.back() == "..") return std::nullopt;
  return join_host(parts);
}

std::string HostFiles::spelt_path(std::string_view dos_path) const {
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (dos_upper(rest[0]) != 'C') return FileServices::spelt_path(dos_path);  // no such drive
    rest.remove_prefix(2);
  }
  std::vector<std::string> parts;  // the host directory reached so far
  bool lost = false;               // a component was not found: the rest is as given
  if (rest.empty() || !is_dos_separator(rest.front())) {
    const std::optional<std::string> cwd = host_cwd();
    if (cwd) parts = split_host(*cwd);
    lost = !cwd;
  }
  std::string out;
  size_t i = 0;
  while (i < rest.size()) {
    if (is_dos_separator(rest[i])) {
      out += '/';
      ++i;
      continue;
    }
    size_t j = i;
    while (j < rest.size() && !is_dos_separator(rest[j])) ++j;
    const std::string_view comp = rest.substr(i, j - i);
    const std::string name = name_to_host(comp);
    i = j;
    if (comp == "." || comp == "..") {
      if (comp == ".." && !parts.empty()) parts.pop_back();
      out += comp;
      continue;
    }
    if (!lost) {
      if (const std::optional<std::string> found = find_entry(join_host(parts), name)) {
        out += *found;
        parts.push_back(*found);
        continue;
      }
      lost = true;
    }
    out += name;
  }
  return out;
}

std::unique_ptr<InputFile> HostFiles::open_read(std::string_view dos_path) {
  std::optional<std::string> path = host_path(dos_path, false);
  if (!path) return nullptr;
  // Refuse what is no file before opening: a FIFO would block an O_RDONLY open.
  struct stat st;
  if (::stat(path->c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    return nullptr;
  }
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    ::close(fd);
    return nullptr;
  }
  read_only_.emplace_back(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  int64_t size = st.st_size;
  if (S_ISBLK(st.st_mode)) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    size = end < 0 ? 0 : end;
  }
  return std::make_unique<HostInput>(fd, size, S_ISREG(st.st_mode), stamp_of(st));
}

bool HostFiles::is_read_only_file(const std::string& path) const {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(st.st_dev),
                                         static_cast<uint64_t>(st.st_ino)};
  for (const auto& r : read_only_)
    if (r == id) return true;
  return false;
}

void HostFiles::open_failed(int err) {
  last_error_ = err;
  last_problem_ = err == ELOOP                     ? OpenProblem::kSymbolicLink
                  : err == EMFILE || err == ENFILE ? OpenProblem::kTooManyOpen
                                                   : OpenProblem::kOther;
}

std::unique_ptr<OutputFile> HostFiles::open_write(std::string_view dos_path, bool append_mode,
                                                  NewName naming) {
  last_problem_ = OpenProblem::kOther;
  last_error_ = 0;
  lookup_failed_ = false;
  std::optional<std::string> path = host_path(dos_path, true, naming);
  if (!path) {
    // A directory on the way is missing (or is no directory), or the host could not look.
    if (!lookup_failed_) last_error_ = ENOENT;
    return nullptr;
  }
  struct stat st;
  const bool present = ::lstat(path->c_str(), &st) == 0;
  if (present && S_ISLNK(st.st_mode)) {
    last_problem_ = OpenProblem::kSymbolicLink;  // wherever it points, the database included
    last_error_ = ELOOP;
    return nullptr;
  }
  if (is_read_only_file(*path)) return nullptr;
  if (present && !S_ISREG(st.st_mode)) {
    // A device or a FIFO named as output (/dev/null) is written as it is; a directory fails.
    const int fd = ::open(path->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                                             (append_mode ? O_APPEND : 0));
    if (fd < 0) {
      open_failed(errno);
      return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    last_problem_ = OpenProblem::kNone;
    return std::make_unique<HostOutput>(fd, append_mode, "", *path, false);
  }
  const std::string working = *path + std::string(kUnfinishedSuffix);
  if (is_read_only_file(working)) return nullptr;
  int fd = -1;
  if (append_mode && present) {
    // The lines already there go back under the working name while more are added.
    if (::rename(path->c_str(), working.c_str()) != 0) {
      open_failed(errno);
      return nullptr;
    }
    fd = ::open(working.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      ::rename(working.c_str(), path->c_str());
      open_failed(err);
      return nullptr;
    }
  } else {
    // A working file left by a run that was killed is stale; a name put there since (a
    // symbolic link) is not followed: the new file is made afresh.
    ::unlink(working.c_str());
    fd = ::open(working.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (append_mode ? O_APPEND : 0),
                0666);
    if (fd < 0) {
      open_failed(errno);
      return nullptr;
    }
    // The run's file replaces the old one: until it is complete no file of that name is there
    // to be taken for the new output.
    if (present && ::unlink(path->c_str()) != 0 && errno != ENOENT) {
      const int err = errno;
      ::close(fd);
      ::unlink(working.c_str());
      open_failed(err);
      return nullptr;
    }
  }
  last_problem_ = OpenProblem::kNone;
  return std::make_unique<HostOutput>(fd, append_mode, working, *path, !(append_mode && present));
}

int64_t HostFiles::file_size(std::string_view dos_path) {
  lookup_failed_ = false;
  std::optional<std::string> path;
  try {
    path = host_path(dos_path, false);
  } catch (const std::bad_alloc&) {
    return kSizeUnknown;  // no memory to look (the scan's files are checked as it ends)
  }
  struct stat st;
  if (!path) return lookup_failed_ ? kSizeUnknown : -1;
  if (::lstat(path->c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? -1 : kSizeUnknown;
  return st.st_size;
}

std::unique_ptr<OutputFile> HostFiles::create(std::string_view dos_path, NewName naming) {
  return open_write(dos_path, false, naming);
}

std::unique_ptr<OutputFile> HostFiles::append(std::string_view dos_path, NewName naming) {
  return open_write(dos_path, true, naming);
}

std::optional<std::vector<std::string>> HostFiles::regular_files_in(
    std::string_view dos_dir) const {
  // The directory is where a new file in it would go.
  std::optional<std::string> probe = host_path(std::string(dos_dir) + "DESIGN.ASC", true);
  if (!probe) return std::nullopt;
  const size_t sep = probe->rfind('/');
  const std::string dir = sep == 0 ? "/" : probe->substr(0, sep);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name(e->d_name);
    struct stat st;
    if (::lstat(child(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool HostFiles::remove_regular_file(std::string_view dos_path) {
  std::optional<std::string> path = host_path(dos_path, false);
  struct stat st;
  if (!path || ::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (is_read_only_file(*path)) return false;
  return ::unlink(path->c_str()) == 0;
}

bool HostFiles::truncate_existing(std::string_view dos_path) {
  std::optional<std::string> path = host_path(dos_path, false);
  if (!path || is_read_only_file(*path)) return false;
  int fd = ::open(path->c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

namespace {

// The DOS components of a directory path after its drive, and the text up to each.
std::vector<std::string> dir_prefixes(std::string_view dos_dir) {
  std::vector<std::string> out;
  std::string prefix;
  size_t i = 0;
  if (dos_dir.size() >= 2 && dos_dir[1] == ':') {
    prefix = std::string(dos_dir.substr(0, 2));
    i = 2;
  }
  if (i < dos_dir.size() && is_dos_separator(dos_dir[i])) {
    prefix += '\\';
    ++i;
  }
  while (i < dos_dir.size()) {
    size_t j = i;
    while (j < dos_dir.size() && !is_dos_separator(dos_dir[j])) ++j;
    if (j > i) {
      const std::string_view comp = dos_dir.substr(i, j - i);
      prefix += comp;
      if (comp != "." && comp != "..") out.push_back(prefix);
      prefix += '\\';
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

int HostFiles::make_dirs(std::string_view dos_dir) {
  for (const std::string& prefix : dir_prefixes(dos_dir)) {
    const std::optional<std::string> host = host_path(prefix, true);
    if (!host) return ENOENT;
    struct stat st;
    if (::stat(host->c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      continue;
    }
    if (::mkdir(host->c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

int HostFiles::dir_write_problem(std::string_view dos_dir) {
  std::string there =
      dos_dir.size() >= 2 && dos_dir[1] == ':' ? std::string(dos_dir.substr(0, 2)) : std::string();
  std::optional<std::string> host;
  if (dos_dir.size() > there.size() && is_dos_separator(dos_dir[there.size()])) {
    host = "/";
  } else {
    host = host_cwd();
    if (!host) return ENOENT;
  }
  for (const std::string& prefix : dir_prefixes(dos_dir)) {
    const std::optional<std::string> next = host_path(prefix, false);
    if (!next) break;  // missing from here on: made in the last one found
    struct stat st;
    if (::stat(next->c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    host = next;
  }
  return ::access(host->c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

std::optional<std::string> HostFiles::read_head(std::string_view dos_path, size_t n) {
  const std::optional<std::string> path = host_path(dos_path, false);
  if (!path) return std::nullopt;
  const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> head;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes(n, '\0');
    const ssize_t got = ::read(fd, bytes.data(), n);
    if (got >= 0) {
      bytes.resize(static_cast<size_t>(got));
      head = std::move(bytes);
    }
  }
  ::close(fd);
  return head;
}

namespace {

// A scratch file by its descriptor; its name was removed when it was made.
class HostScratch final : public ScratchFile {
 public:
  explicit HostScratch(int fd) : fd_(fd) {}
  ~HostScratch() override { ::close(fd_); }
  HostScratch(const HostScratch&) = delete;
  HostScratch& operator=(const HostScratch&) = delete;

  bool write(const uint8_t* data, size_t n) override {
    while (n > 0) {
      const ssize_t got = ::write(fd_, data, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      data += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    int error = 0;
    return pread_all(fd_, buf, n, pos, &error);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ScratchFile> HostFiles::scratch() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/kalderix-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return nullptr;
  ::unlink(name.c_str());
  return std::make_unique<HostScratch>(fd);
}

std::string HostFiles::read_problem(std::string_view dos_path) {
  const std::optional<std::string> path = host_path(dos_path, false);
  struct stat st;
  if (!path || ::stat(path->c_str(), &st) != 0) return std::strerror(path ? errno : ENOENT);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return "not a regular file";
  const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "";
}

namespace {

// The SQLite database while it is built, by its descriptor.
class HostLibraryFile final : public LibraryFile {
 public:
  explicit HostLibraryFile(int fd) : fd_(fd) {}
  ~HostLibraryFile() override { ::close(fd_); }
  HostLibraryFile(const HostLibraryFile&) = delete;
  HostLibraryFile& operator=(const HostLibraryFile&) = delete;

  int64_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    int error = 0;
    const size_t got = pread_all(fd_, buf, n, pos, &error);
    if (error != 0) {
      failed(error);
      return -1;
    }
    return static_cast<int64_t>(got);
  }
  bool write_at(int64_t pos, const uint8_t* data, size_t n) override {
    size_t done = 0;
    while (done < n) {
      const ssize_t put = ::pwrite(fd_, data + done, n - done, static_cast<off_t>(pos + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return failed(put < 0 ? errno : ENOSPC);  // EFBIG past the size limit
      done += static_cast<size_t>(put);
    }
    return true;
  }
  int64_t size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      failed(errno);
      return -1;
    }
    return st.st_size;
  }
  bool truncate(int64_t length) override {
    return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 || failed(errno);
  }
  bool sync() override { return ::fdatasync(fd_) == 0 || failed(errno); }
  int error() const override { return error_; }

 private:
  bool failed(int err) {
    error_ = err;
    return false;
  }

  int fd_;
  int error_ = 0;
};

}  // namespace

std::string HostFiles::prepare_library_file(std::string_view dos_path) {
  const std::optional<std::string> path = library_path(dos_path);
  // A directory on the way that is missing: the create says so.
  if (!path) return {};
  struct stat st {};
  if (::lstat(path->c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link; give the database a name of its own";
    if (S_ISDIR(st.st_mode)) return "a directory";
  }
  const std::string working = *path + std::string(kUnfinishedSuffix);
  // The database is renamed into place at the end: a name that is the file being salvaged would
  // replace it.
  if (is_read_only_file(*path) || is_read_only_file(working)) {
    return "is the database being read; give the SQLite file a name of its own";
  }
  ::unlink(working.c_str());
  return {};
}

std::unique_ptr<LibraryFile> HostFiles::create_library_file(std::string_view dos_path) {
  last_error_ = 0;
  lookup_failed_ = false;
  const std::optional<std::string> path = library_path(dos_path);
  if (!path) {
    open_failed(lookup_failed_ ? 0 : ENOENT);
    return nullptr;
  }
  const std::string working = *path + std::string(kUnfinishedSuffix);
  if (is_read_only_file(working)) {
    open_failed(EPERM);
    return nullptr;
  }
  // Made afresh: a name put there since the stale one was removed is not followed or reused.
  const int fd = ::open(working.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    open_failed(errno);
    return nullptr;
  }
  last_problem_ = OpenProblem::kNone;
  return std::make_unique<HostLibraryFile>(fd);
}

int HostFiles::finish_library_file(std::string_view dos_path) {
  const std::optional<std::string> path = library_path(dos_path);
  if (!path) return ENOENT;
  const std::string working = *path + std::string(kUnfinishedSuffix);
  return ::rename(working.c_str(), path->c_str()) == 0 ? 0 : errno;
}

void HostFiles::drop_library_file(std::string_view dos_path) {
  const std::optional<std::string> path = library_path(dos_path);
  if (!path) return;
  const std::string working = *path + std::string(kUnfinishedSuffix);
  struct stat st;
  if (::lstat(working.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !is_read_only_file(working)) {
    ::unlink(working.c_str());
  }
}

std::unique_ptr<InputFile> HostFiles::inspect(std::string_view dos_path) {
  const std::optional<std::string> path = host_path(dos_path, false);
  if (!path) return nullptr;
  // Not a FIFO's open, which would wait for a writer; not a link's target.
  const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<HostInput>(fd, st.st_size, true, stamp_of(st));
}

}  // namespace kx
