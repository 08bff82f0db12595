// HostFiles: DOS paths resolved case-insensitively on the host, POSIX reads and writes.
#include "platform/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

class HostInput : public InputFile {
 public:
  HostInput(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~HostInput() override { ::close(fd_); }
  HostInput(const HostInput&) = delete;
  HostInput& operator=(const HostInput&) = delete;

  int64_t size() const override { return size_; }

  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    if (pos < 0) return 0;
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, buf + got, n - got, static_cast<off_t>(pos + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  int fd_;
  int64_t size_;
};

class HostOutput : public OutputFile {
 public:
  HostOutput(int fd, bool append_mode) : fd_(fd), append_(append_mode) {}
  ~HostOutput() override { close(); }
  HostOutput(const HostOutput&) = delete;
  HostOutput& operator=(const HostOutput&) = delete;

  bool write(const uint8_t* data, size_t n) override {
    if (fd_ < 0) return false;
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(fd_, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;  // ENOSPC, EFBIG (SIGXFSZ ignored), EIO...
      done += static_cast<size_t>(w);
    }
    return true;
  }

  int64_t size() const override {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return st.st_size;
  }

  bool truncate(int64_t length) override {
    if (fd_ < 0 || length < 0) return false;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return false;
    // A file opened without O_APPEND writes at its offset: bring it back to the new end so the
    // next write leaves no hole.
    if (!append_ && ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) return false;
    return true;
  }

  bool close() override {
    if (fd_ < 0) return true;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
  bool append_;
};

}  // namespace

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
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* e = ::readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (dos_equal_nocase(entry, name) && (!best || entry < *best)) best = std::string(entry);
  }
  ::closedir(d);
  if (best) {
    if (found_.size() >= kFoundMax) found_.clear();
    found_[key] = *best;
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

std::optional<std::string> HostFiles::host_path(std::string_view dos_path,
                                                bool for_new_file) const {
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
      found = new_file_name(name);
    }
    parts.push_back(*found);
  }
  // A path ending in "." or ".." names a directory, not a file.
  if (comps.back() == "." || comps.back() == "..") return std::nullopt;
  return join_host(parts);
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
  return std::make_unique<HostInput>(fd, size);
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

std::unique_ptr<OutputFile> HostFiles::open_write(std::string_view dos_path, bool append_mode) {
  std::optional<std::string> path = host_path(dos_path, true);
  if (!path || is_read_only_file(*path)) return nullptr;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append_mode ? O_APPEND : O_TRUNC);
  int fd = ::open(path->c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<HostOutput>(fd, append_mode);
}

std::unique_ptr<OutputFile> HostFiles::create(std::string_view dos_path) {
  return open_write(dos_path, false);
}

std::unique_ptr<OutputFile> HostFiles::append(std::string_view dos_path) {
  return open_write(dos_path, true);
}

bool HostFiles::truncate_existing(std::string_view dos_path) {
  std::optional<std::string> path = host_path(dos_path, false);
  if (!path || is_read_only_file(*path)) return false;
  int fd = ::open(path->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

}  // namespace kx
