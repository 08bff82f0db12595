// MemoryFiles: the in-memory tree, its files, and the injected failures.
#include "platform/memory_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/dos_path.h"

namespace kx {

// Keeps a whole DOS file tree in one sorted map from normalised path key to a shared node, and
// serves reads, writes, library files and scratch files from it. A path first goes through
// resolve(), whose key then finds the node. Open files hold the node itself, so they keep their
// bytes when the name is removed or given to another file. Changes in size also adjust
// total_bytes_, from which room() works out what the limits still allow. A library file is
// prepared, created under a working name, written, and then finished or dropped.
struct MemoryFiles::Node {
  bool is_dir = false;
  bool unwritable = false;  // directories only
  std::string name;         // as spelt when made
  std::vector<uint8_t> data;
  uint64_t changes = 0;  // writes and truncations so far, to tell a reader the file changed
};

namespace {

// Drive 2 gives "C:\". The result is three characters long, and make_dirs and the checks against
// size 3 count on that length.
std::string drive_root(int drive) {
  std::string root(1, static_cast<char>('A' + drive));
  return root + ":\\";
}

// Shares the node with the tree instead of copying the bytes, so later writes show through it, and
// a file removed meanwhile can still be read.
class MemoryInput : public InputFile {
 public:
  explicit MemoryInput(std::shared_ptr<MemoryFiles::Node> node);
  int64_t size() const override;
  bool changed_since_open() const override;
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override;

 private:
  std::shared_ptr<MemoryFiles::Node> node_;
  // The size and the change count are both taken at open. The count catches a rewrite that ends at
  // the same size, such as truncating 5 bytes and writing 5 others.
  size_t size_at_open_;
  uint64_t changes_at_open_;
};

}  // namespace

// Lives no longer than the MemoryFiles that made it.
class MemoryOutput : public OutputFile {
 public:
  MemoryOutput(MemoryFiles& files, std::shared_ptr<MemoryFiles::Node> node, std::string key)
      : files_(&files), node_(std::move(node)), key_(std::move(key)) {
    ++files_->counters_.open_outputs;
  }
  ~MemoryOutput() override { close(); }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;

  bool write(const uint8_t* data, size_t n) override {
    // A null files_ marks a closed file, so writing or truncating after close() fails without
    // touching the tree.
    if (files_ == nullptr) return false;
    ++files_->counters_.writes;
    // Held from the room check to the update of total_bytes_, so a library file growing on another
    // thread cannot take the same room in between.
    std::lock_guard<std::mutex> lock(files_->space_);
    const int64_t room = files_->room(key_, static_cast<int64_t>(node_->data.size()));
    // With room for 3 bytes and n of 5, the first 3 are appended and the call returns false,
    // leaving a partial write as a full disk would.
    size_t take = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(n)));
    node_->data.insert(node_->data.end(), data, data + take);
    ++node_->changes;
    files_->total_bytes_ += static_cast<int64_t>(take);
    if (take < n) {
      ++files_->counters_.failed_writes;
      return false;
    }
    return true;
  }

  int64_t size() const override { return static_cast<int64_t>(node_->data.size()); }

  bool truncate(int64_t length) override {
    if (files_ == nullptr || length < 0) return false;
    auto old = static_cast<int64_t>(node_->data.size());
    node_->data.resize(static_cast<size_t>(length), 0);
    ++node_->changes;
    // The difference may be negative: cutting 100 bytes to 40 adds -60.
    files_->total_bytes_ += length - old;
    return true;
  }

  // False when the file was removed while it was open: its bytes are under no name.
  bool close() override {
    if (files_ == nullptr) return closed_ok_;
    --files_->counters_.open_outputs;
    auto it = files_->nodes_.find(key_);
    // Compares the node and not just the key: if the file was removed and another made under the
    // same name, the key is found but the bytes written here are still lost, so the answer is
    // false.
    closed_ok_ = it != files_->nodes_.end() && it->second == node_;
    // Makes close() safe to repeat: a later call, including the one from the destructor, returns
    // the first answer and does not lower open_outputs twice.
    files_ = nullptr;
    return closed_ok_;
  }

 private:
  MemoryFiles* files_;
  std::shared_ptr<MemoryFiles::Node> node_;
  std::string key_;
  bool closed_ok_ = true;
};

// The working file of a library file; lives no longer than the MemoryFiles that made it. Its
// reads and writes may come from another thread than the tree's other calls (the database's
// writer thread): they touch only its own bytes and, under space_, the space in use.
class MemoryLibraryFile final : public LibraryFile {
 public:
  MemoryLibraryFile(MemoryFiles& files, std::shared_ptr<MemoryFiles::Node> node, std::string key)
      : files_(files), node_(std::move(node)), key_(std::move(key)) {
    ++files_.counters_.open_outputs;
  }
  ~MemoryLibraryFile() override { --files_.counters_.open_outputs; }
  MemoryLibraryFile(const MemoryLibraryFile&) = delete;
  MemoryLibraryFile& operator=(const MemoryLibraryFile&) = delete;

  int64_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    const std::vector<uint8_t>& d = node_->data;
    if (pos < 0) return -1;
    // Reading at or past the end gives 0 bytes, which is not an error; only a negative position
    // gives -1.
    if (static_cast<size_t>(pos) >= d.size()) return 0;
    const size_t got = std::min(n, d.size() - static_cast<size_t>(pos));
    std::copy_n(d.begin() + pos, got, buf);
    return static_cast<int64_t>(got);
  }
  // Bytes past the room the limits leave are not written: the write fails with ENOSPC, as on a
  // full disk.
  bool write_at(int64_t pos, const uint8_t* data, size_t n) override {
    if (pos < 0) return false;
    // Grows first, so the copy below only overwrites bytes that exist, and a gap between the old
    // end and pos is left as zeros. Example: a 4-byte file limited to 10 gets 4 bytes at 8;
    // grow_to(12) stops at 10 and returns false, bytes 4 to 7 stay zero, and only the first 2
    // bytes are copied.
    const bool room = grow_to(static_cast<size_t>(pos) + n);
    const size_t size = node_->data.size(), at = static_cast<size_t>(pos);
    // Skipped when growth stopped before pos; without the test, size - at would wrap round to a
    // huge count.
    if (at < size) std::copy_n(data, std::min(n, size - at), node_->data.begin() + pos);
    ++node_->changes;
    return room;
  }
  int64_t size() override { return static_cast<int64_t>(node_->data.size()); }
  bool truncate(int64_t length) override {
    if (length < 0) return false;
    const auto want = static_cast<size_t>(length);
    // Lengthening goes through grow_to, so it obeys the same limits as a write and may stop short
    // with ENOSPC.
    if (want > node_->data.size()) return grow_to(want);
    files_.total_bytes_ -= static_cast<int64_t>(node_->data.size() - want);
    node_->data.resize(want);
    ++node_->changes;
    return true;
  }
  bool sync() override { return true; }
  int error() const override { return error_; }

 private:
  // Extends the file with zero bytes to `end` bytes, as far as the limits let it; false (ENOSPC)
  // when they stopped it short.
  bool grow_to(size_t end) {
    const auto size = static_cast<int64_t>(node_->data.size());
    if (static_cast<int64_t>(end) <= size) return true;
    std::lock_guard<std::mutex> lock(files_.space_);
    const int64_t room = files_.room(key_, size);
    const int64_t add = std::min(room, static_cast<int64_t>(end) - size);
    node_->data.resize(static_cast<size_t>(size + add), 0);
    files_.total_bytes_ += add;
    // Reached with whatever fitted already added and counted: from 4 bytes towards 12 with room
    // for 6, the file is now 10 bytes long.
    if (size + add < static_cast<int64_t>(end)) {
      error_ = ENOSPC;
      return false;
    }
    return true;
  }

  MemoryFiles& files_;
  std::shared_ptr<MemoryFiles::Node> node_;
  std::string key_;
  // Set by a growth that was cut short and not cleared by later successes, so error() gives a past
  // failure and does not show whether the last call worked.
  int error_ = 0;
};

// Members are initialised in the order they are declared, so node_ must stay declared ahead of the
// two values read through it.
MemoryInput::MemoryInput(std::shared_ptr<MemoryFiles::Node> node)
    : node_(std::move(node)), size_at_open_(node_->data.size()), changes_at_open_(node_->changes) {}

bool MemoryInput::changed_since_open() const {
  return node_->data.size() != size_at_open_ || node_->changes != changes_at_open_;
}

// The size now, not the size at open; changed_since_open() tells whether the two may differ.
int64_t MemoryInput::size() const {
  return static_cast<int64_t>(node_->data.size());
}

size_t MemoryInput::read_at(int64_t pos, uint8_t* buf, size_t n) {
  auto size = static_cast<int64_t>(node_->data.size());
  if (pos < 0 || pos >= size) return 0;
  size_t take = static_cast<size_t>(std::min<int64_t>(size - pos, static_cast<int64_t>(n)));
  std::copy_n(node_->data.begin() + pos, take, buf);
  return take;
}

// The smaller of what the file's own limit and the total limit leave, and INT64_MAX when neither
// is set. Example: a file of 7 bytes limited to 10, on a disk of 100 with 98 used, may grow by
// min(3, 2) = 2. Callers hold space_ so that the answer still holds when they use it.
int64_t MemoryFiles::room(const std::string& key, int64_t size) const {
  int64_t room = INT64_MAX;
  if (auto it = file_limits_.find(key); it != file_limits_.end()) {
    // A limit may be set below the present size; the clamp then gives 0 where a negative count
    // would upset the callers' arithmetic.
    room = std::max<int64_t>(0, it->second - size);
  }
  if (total_limit_ >= 0) room = std::min(room, std::max<int64_t>(0, total_limit_ - total_bytes_));
  return room;
}

MemoryFiles::MemoryFiles() {
  add_drive('C');
  current_dirs_[2] = "";
}

void MemoryFiles::add_drive(char letter) {
  letter = dos_upper(letter);
  if (letter < 'A' || letter > 'Z') return;
  std::string root = drive_root(letter - 'A');
  if (nodes_.count(root)) return;
  auto node = std::make_shared<Node>();
  node->is_dir = true;
  nodes_[root] = node;
  // emplace leaves an entry that is already there alone, so adding a drive does not reset its
  // current directory.
  current_dirs_.emplace(letter - 'A', "");
}

// Builds a list of components, starting from the drive's current directory for a relative path,
// then joins them in upper case. Example: "C:sub\..\a.txt" with current directory "WORK" gives key
// "C:\WORK\A.TXT", parent key "C:\WORK" and name "a.txt". Whether the target exists is not
// checked, only that the drive does.
std::optional<MemoryFiles::Resolved> MemoryFiles::resolve(std::string_view dos_path) const {
  int drive = current_drive_;
  std::string_view rest = dos_path;
  if (rest.find('\0') != std::string_view::npos) return std::nullopt;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = dos_upper(rest[0]);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    drive = letter - 'A';
    rest.remove_prefix(2);
  }
  std::string root = drive_root(drive);
  if (!nodes_.count(root)) return std::nullopt;
  // Both "" and a bare "C:" end here. Callers that take an empty path to mean the current
  // directory pass "." instead.
  if (rest.empty()) return std::nullopt;

  std::vector<std::string> comps;
  auto push = [&comps](std::string_view text) {
    size_t i = 0;
    // The test is <= so that empty text, or text ending in a separator, still makes one last pass
    // with an empty component, which is ignored. Setting i to j + 1 then moves past the end and
    // stops the loop.
    while (i <= text.size()) {
      size_t j = i;
      while (j < text.size() && !is_dos_separator(text[j])) ++j;
      std::string_view c = text.substr(i, j - i);
      if (c == "..") {
        // At the root ".." has nothing to remove and is ignored, so a path cannot climb out of its
        // drive.
        if (!comps.empty()) comps.pop_back();
      } else if (!c.empty() && c != ".") {
        comps.emplace_back(c);
      }
      i = j + 1;
    }
  };
  if (!is_dos_separator(rest.front())) push(current_dirs_.at(drive));
  push(rest);

  Resolved r;
  std::string_view last = rest;
  size_t sep = last.find_last_of("\\/");
  if (sep != std::string_view::npos) last.remove_prefix(sep + 1);
  // Judged from the path as written, because the joined key no longer shows it: "C:\A\" and "C:\A"
  // share a key, but only the second may name a file. A root has no components and leaves
  // parent_key empty, which no node has as its key.
  r.names_dir = comps.empty() || last.empty() || last == "." || last == "..";
  r.key = root;
  for (size_t k = 0; k < comps.size(); ++k) {
    // Taken before the last component is joined, so the parent of "C:\A.TXT" is "C:\" with its
    // backslash, exactly as the root is keyed.
    if (k + 1 == comps.size()) r.parent_key = r.key;
    // The root already ends in a backslash, so the first component takes none; otherwise the key
    // would begin "C:\\".
    if (k > 0) r.key += '\\';
    r.key += dos_upper(comps[k]);
  }
  if (!comps.empty()) r.name = comps.back();
  return r;
}

// For "C:\A\B" the prefixes are "C:\A" and then "C:\A\B"; position 3 is just past the root. A file
// in the way gives false, and the directories made before it was met stay.
bool MemoryFiles::make_dirs(const std::string& key) {
  // key is "X:\A\B"; make each prefix.
  size_t pos = 3;
  while (pos <= key.size()) {
    size_t next = key.find('\\', pos);
    if (next == std::string::npos) next = key.size();
    std::string prefix = key.substr(0, next);
    auto it = nodes_.find(prefix);
    if (it == nodes_.end()) {
      auto node = std::make_shared<Node>();
      node->is_dir = true;
      nodes_[prefix] = node;
    } else if (!it->second->is_dir) {
      return false;
    }
    pos = next + 1;
  }
  return true;
}

// Only a path that spells out its drive adds one; any other path is on the current drive. It has
// to run before resolve(), which refuses a drive that does not exist.
void MemoryFiles::add_drive_of(std::string_view dos_path) {
  if (dos_path.size() >= 2 && dos_path[1] == ':') add_drive(dos_path[0]);
}

bool MemoryFiles::add_dir(std::string_view dos_path) {
  add_drive_of(dos_path);
  auto r = resolve(dos_path);
  if (!r) return false;
  if (r->name.empty()) return true;  // a root
  return make_dirs(r->key);
}

bool MemoryFiles::add_file(std::string_view dos_path, std::vector<uint8_t> bytes) {
  add_drive_of(dos_path);
  auto r = resolve(dos_path);
  if (!r || r->names_dir) return false;
  // A parent key of 3 characters is the drive's root, which resolve() has already found, so there
  // is nothing to make.
  if (r->parent_key.size() > 3 && !make_dirs(r->parent_key)) return false;
  // Indexing adds an empty pointer for a new key, which is how the lines below tell a new file
  // from one being replaced. A replaced file keeps its node and its first spelling.
  auto& slot = nodes_[r->key];
  if (slot && slot->is_dir) return false;
  if (!slot) {
    slot = std::make_shared<Node>();
    slot->name = r->name;
  }
  // Adds only the difference: replacing 10 bytes with 4 changes the total by -6. It must come
  // before the move, which empties bytes.
  total_bytes_ += static_cast<int64_t>(bytes.size()) - static_cast<int64_t>(slot->data.size());
  slot->data = std::move(bytes);
  return true;
}

bool MemoryFiles::add_file(std::string_view dos_path, std::string_view text) {
  return add_file(dos_path, std::vector<uint8_t>(text.begin(), text.end()));
}

void MemoryFiles::set_current(int drive, std::string_view dir) {
  if (drive < 0 || drive > 25) return;
  add_drive(static_cast<char>('A' + drive));
  current_drive_ = drive;
  current_dirs_[drive] = "";
  std::string trimmed(dir);
  while (!trimmed.empty() && is_dos_separator(trimmed.back())) trimmed.pop_back();
  while (!trimmed.empty() && is_dos_separator(trimmed.front())) trimmed.erase(0, 1);
  // Stored without separators at either end, as resolve() parses it in front of a relative path;
  // "\work\" becomes "work". The directory is then made through a full path, so this setting does
  // not affect where it goes.
  current_dirs_[drive] = trimmed;
  if (!trimmed.empty()) add_dir(drive_root(drive) + trimmed);
}

std::string MemoryFiles::current_dir() {
  return current_dirs_[current_drive_];
}

void MemoryFiles::set_unwritable(std::string_view dir_path, bool unwritable) {
  auto r = resolve(dir_path);
  if (!r) return;
  auto it = nodes_.find(r->key);
  if (it != nodes_.end() && it->second->is_dir) it->second->unwritable = unwritable;
}

void MemoryFiles::set_file_limit(std::string_view dos_path, int64_t limit) {
  // The limit is kept by key, not on a node, so it can be set before the file exists and outlasts
  // its removal. The drive must exist already, or nothing is set.
  if (auto r = resolve(dos_path)) file_limits_[r->key] = limit;
}

void MemoryFiles::set_total_limit(int64_t limit) {
  total_limit_ = limit;
}

// Looks at the immediate parent alone: an unwritable directory higher up does not stop writes
// further down.
bool MemoryFiles::writable_parent(const Resolved& r) const {
  auto it = nodes_.find(r.parent_key);
  return it != nodes_.end() && it->second->is_dir && !it->second->unwritable;
}

// Compares nodes, so any spelling of the path that leads to the same file is recognised.
bool MemoryFiles::is_read_only(const std::shared_ptr<Node>& node) const {
  for (const auto& n : read_only_)
    if (n == node) return true;
  return false;
}

std::unique_ptr<InputFile> MemoryFiles::open_read(std::string_view dos_path) {
  auto r = resolve(dos_path);
  if (r && !r->names_dir) {
    auto it = nodes_.find(r->key);
    if (it != nodes_.end() && !it->second->is_dir) {
      ++counters_.read_opens;
      // Entries are not taken out when the input closes, so for the rest of this object's life
      // create, append and truncate_existing refuse the file. inspect() is the way to read without
      // this effect.
      read_only_.push_back(it->second);
      return std::make_unique<MemoryInput>(it->second);
    }
  }
  ++counters_.failed_opens;
  return nullptr;
}

std::unique_ptr<OutputFile> MemoryFiles::open_write(std::string_view dos_path, bool truncate,
                                                    NewName naming) {
  // Set ahead of the checks so that each early return reports a failure; only the open limit
  // replaces it with a reason of its own.
  last_problem_ = OpenProblem::kOther;
  auto r = resolve(dos_path);
  if (!r || r->names_dir || !writable_parent(*r)) {
    ++counters_.failed_opens;
    return nullptr;
  }
  if (open_limit_ >= 0 && counters_.open_outputs >= open_limit_) {
    ++counters_.failed_opens;
    last_problem_ = OpenProblem::kTooManyOpen;
    return nullptr;
  }
  // Indexing may add an entry, so it waits until the parent and the open limit have passed; a
  // refusal there leaves no empty entry behind.
  auto& slot = nodes_[r->key];
  if (slot && (slot->is_dir || is_read_only(slot))) {
    ++counters_.failed_opens;
    return nullptr;
  }
  if (!slot) {
    slot = std::make_shared<Node>();
    slot->name = new_file_name(r->name, naming);
  }
  if (truncate) {
    // The old bytes leave the total before they are cleared, while their size is still known.
    total_bytes_ -= static_cast<int64_t>(slot->data.size());
    slot->data.clear();
    ++slot->changes;
  }
  ++counters_.write_opens;
  last_problem_ = OpenProblem::kNone;
  return std::make_unique<MemoryOutput>(*this, slot, r->key);
}

int64_t MemoryFiles::file_size(std::string_view dos_path) {
  auto bytes = file_bytes(dos_path);
  return bytes ? static_cast<int64_t>(bytes->size()) : -1;
}

bool MemoryFiles::remove(std::string_view dos_path) {
  auto r = resolve(dos_path);
  if (!r) return false;
  auto it = nodes_.find(r->key);
  if (it == nodes_.end() || it->second->is_dir) return false;
  total_bytes_ -= static_cast<int64_t>(it->second->data.size());
  // Only the name goes. Open files, and read_only_ if the file was read, still share the node and
  // keep its bytes alive.
  nodes_.erase(it);
  return true;
}

std::unique_ptr<OutputFile> MemoryFiles::create(std::string_view dos_path, NewName naming) {
  return open_write(dos_path, true, naming);
}

std::unique_ptr<OutputFile> MemoryFiles::append(std::string_view dos_path, NewName naming) {
  return open_write(dos_path, false, naming);
}

bool MemoryFiles::truncate_existing(std::string_view dos_path) {
  auto r = resolve(dos_path);
  if (r && !r->names_dir && writable_parent(*r)) {
    auto it = nodes_.find(r->key);
    if (it != nodes_.end() && !it->second->is_dir && !is_read_only(it->second)) {
      total_bytes_ -= static_cast<int64_t>(it->second->data.size());
      it->second->data.clear();
      ++it->second->changes;
      ++counters_.truncates;
      return true;
    }
  }
  ++counters_.failed_opens;
  return false;
}

bool MemoryFiles::exists(std::string_view dos_path) const {
  auto r = resolve(dos_path);
  return r && nodes_.count(r->key) > 0;
}

std::optional<std::vector<uint8_t>> MemoryFiles::file_bytes(std::string_view dos_path) const {
  auto r = resolve(dos_path);
  if (!r) return std::nullopt;
  auto it = nodes_.find(r->key);
  if (it == nodes_.end() || it->second->is_dir) return std::nullopt;
  return it->second->data;
}

std::string MemoryFiles::file_text(std::string_view dos_path) const {
  auto bytes = file_bytes(dos_path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<std::string> MemoryFiles::list(std::string_view dir_path) const {
  std::vector<std::string> out;
  auto r = resolve(dir_path);
  if (!r) return out;
  std::string prefix = r->key;
  if (prefix.back() != '\\') prefix += '\\';
  // The map is sorted, so keys sharing the prefix lie together: start at the first and stop at the
  // first that differs. For "C:\A\", the key "C:\A\B\C.TXT" has a further backslash and is skipped
  // as lying deeper.
  for (auto it = nodes_.lower_bound(prefix); it != nodes_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.find('\\', prefix.size()) != std::string::npos) continue;
    if (!it->second->is_dir) out.push_back(it->second->name);
  }
  return out;
}

std::optional<std::vector<std::string>> MemoryFiles::regular_files_in(
    std::string_view dos_dir) const {
  const auto r = resolve(dos_dir.empty() ? std::string_view(".") : dos_dir);
  if (!r) return std::nullopt;
  const auto it = nodes_.find(r->key);
  if (it == nodes_.end() || !it->second->is_dir) return std::nullopt;
  std::vector<std::string> names = list(r->key);
  // list() follows the upper-case keys, whereas this sorts by the spelling, where capitals come
  // before small letters: "B.TXT" goes ahead of "a.txt".
  std::sort(names.begin(), names.end());
  return names;
}

// Stricter than remove(), which stands for another program's deletion: this one also refuses a
// file opened by open_read and a file in an unwritable directory.
bool MemoryFiles::remove_regular_file(std::string_view dos_path) {
  const auto r = resolve(dos_path);
  if (!r) return false;
  const auto it = nodes_.find(r->key);
  if (it == nodes_.end() || it->second->is_dir || is_read_only(it->second)) return false;
  if (!writable_parent(*r)) return false;
  return remove(dos_path);
}

int MemoryFiles::make_dirs(std::string_view dos_dir) {
  const auto r = resolve(dos_dir.empty() ? std::string_view(".") : dos_dir);
  if (!r) return ENOENT;
  // An unwritable directory that already exists counts as success, since nothing has to be made;
  // the problem is returned only when the directory itself is missing or is a file.
  if (const int err = dir_write_problem(dos_dir); err != 0) {
    const auto it = nodes_.find(r->key);
    if (it == nodes_.end() || !it->second->is_dir) return err;  // it is not there to be had
  }
  // The string key selects the private make_dirs, which returns bool, so this is not a recursive
  // call. A root needs no making.
  return r->key.size() <= 3 || make_dirs(r->key) ? 0 : ENOTDIR;
}

int MemoryFiles::dir_write_problem(std::string_view dos_dir) {
  const auto r = resolve(dos_dir.empty() ? std::string_view(".") : dos_dir);
  if (!r) return ENOENT;
  // The nearest directory on the way that is there.
  std::string key = r->key;
  // Climbs one level at a time: "C:\A\B", then "C:\A", then "C:\". The loop ends at the root at
  // the latest, because resolve() has found that the drive is there and roots are not removed.
  while (true) {
    const auto it = nodes_.find(key);
    if (it != nodes_.end()) {
      if (!it->second->is_dir) return ENOTDIR;
      return it->second->unwritable ? EACCES : 0;
    }
    const size_t sep = key.rfind('\\');
    if (sep == std::string::npos || sep < 2) return ENOENT;
    // A separator at position 2 belongs to the root and must be kept: "C:\A" shortens to "C:\" and
    // not to "C:", which is no key.
    key.resize(sep == 2 ? 3 : sep);
  }
}

std::optional<std::string> MemoryFiles::read_head(std::string_view dos_path, size_t n) {
  const auto bytes = file_bytes(dos_path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(),
                     bytes->begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes->size())));
}

namespace {

// The limit is copied when the scratch file is made, but the count of used bytes is shared by
// reference with the MemoryFiles, so all scratch files draw on one allowance and it must outlive
// them.
class MemoryScratch final : public ScratchFile {
 public:
  MemoryScratch(int64_t limit, int64_t& used) : limit_(limit), used_(used) {}
  bool write(const uint8_t* data, size_t n) override {
    // All or nothing, unlike the output files: with 8 bytes used of 10, a write of 3 stores none
    // and leaves the count at 8. Space is not given back when a scratch file goes away.
    if (used_ + static_cast<int64_t>(n) > limit_) return false;
    used_ += static_cast<int64_t>(n);
    bytes_.insert(bytes_.end(), data, data + n);
    return true;
  }
  size_t read_at(int64_t pos, uint8_t* buf, size_t n) override {
    if (pos < 0 || static_cast<size_t>(pos) >= bytes_.size()) return 0;
    const size_t got = std::min(n, bytes_.size() - static_cast<size_t>(pos));
    std::copy_n(bytes_.begin() + pos, got, buf);
    return got;
  }

 private:
  int64_t limit_;
  int64_t& used_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::unique_ptr<ScratchFile> MemoryFiles::scratch() {
  return std::make_unique<MemoryScratch>(scratch_limit_, scratch_used_);
}

std::string MemoryFiles::read_problem(std::string_view dos_path) {
  const auto r = resolve(dos_path);
  const auto it = r ? nodes_.find(r->key) : nodes_.end();
  if (it == nodes_.end()) return std::strerror(ENOENT);
  return it->second->is_dir ? std::strerror(EISDIR) : "";
}

std::string MemoryFiles::prepare_library_file(std::string_view dos_path) {
  // The exchange empties the refusal as it returns it, so only one call is refused and the next
  // goes through the real checks.
  if (!library_refusal_.empty()) return std::exchange(library_refusal_, std::string());
  const auto r = resolve(dos_path);
  if (!r || r->names_dir) return {};  // the create says why
  if (const auto it = nodes_.find(r->key); it != nodes_.end()) {
    if (it->second->is_dir) return "a directory";
    if (is_read_only(it->second)) {
      return "is the database being read; give the SQLite file a name of its own";
    }
  }
  const std::string working = std::string(dos_path) + std::string(kUnfinishedSuffix);
  if (const auto w = resolve(working)) {
    if (const auto it = nodes_.find(w->key); it != nodes_.end() && !it->second->is_dir) {
      if (is_read_only(it->second)) {
        return "is the database being read; give the SQLite file a name of its own";
      }
      // create_library_file refuses a working name already in use, so a leftover from an earlier
      // run has to go first. The file under the final name is left as it is.
      remove(working);
    }
  }
  return {};
}

std::unique_ptr<LibraryFile> MemoryFiles::create_library_file(std::string_view dos_path) {
  last_error_ = 0;
  // Everything is done under the working name, so the limits and the EEXIST check apply to that
  // name, and the final name is not touched before finish_library_file.
  const auto r = resolve(std::string(dos_path) + std::string(kUnfinishedSuffix));
  const auto parent = r ? nodes_.find(r->parent_key) : nodes_.end();
  if (r && !r->names_dir && parent != nodes_.end() && parent->second->is_dir) {
    if (parent->second->unwritable) {
      last_error_ = EACCES;
    } else if (open_limit_ >= 0 && counters_.open_outputs >= open_limit_) {
      last_error_ = EMFILE;
    } else if (nodes_.count(r->key) != 0) {
      last_error_ = EEXIST;  // made afresh: prepare removed a stale one
    } else {
      auto node = std::make_shared<Node>();
      node->name = new_file_name(r->name, NewName::kAsGiven);
      nodes_[r->key] = node;
      ++counters_.write_opens;
      return std::make_unique<MemoryLibraryFile>(*this, node, r->key);
    }
  } else {
    last_error_ = ENOENT;
  }
  ++counters_.failed_opens;
  return nullptr;
}

int MemoryFiles::finish_library_file(std::string_view dos_path) {
  // Checked before anything is changed, so an injected failure leaves both the working file and
  // any older file in place.
  if (library_rename_error_ != 0) return library_rename_error_;
  const auto to = resolve(dos_path);
  const auto from = resolve(std::string(dos_path) + std::string(kUnfinishedSuffix));
  if (!to || !from) return ENOENT;
  const auto it = nodes_.find(from->key);
  if (it == nodes_.end() || it->second->is_dir) return ENOENT;
  if (const auto old = nodes_.find(to->key); old != nodes_.end()) {
    if (old->second->is_dir) return EISDIR;
    // The replaced file's bytes leave the total here; those of the working file were counted as
    // they were written and only change name.
    total_bytes_ -= static_cast<int64_t>(old->second->data.size());
  }
  // This copy keeps the node alive across the erase, which drops the map's own reference.
  std::shared_ptr<Node> node = it->second;
  nodes_.erase(it);
  node->name = to->name;
  // An existing file's spelling wins over the one in the path: finishing "lib.db" over "LIB.DB"
  // still lists "LIB.DB".
  if (const auto old = nodes_.find(to->key); old != nodes_.end()) node->name = old->second->name;
  nodes_[to->key] = node;
  return 0;
}

void MemoryFiles::drop_library_file(std::string_view dos_path) {
  const std::string working = std::string(dos_path) + std::string(kUnfinishedSuffix);
  const auto r = resolve(working);
  if (!r) return;
  const auto it = nodes_.find(r->key);
  if (it != nodes_.end() && !it->second->is_dir && !is_read_only(it->second)) remove(working);
}

// Unlike open_read, this changes no counters and does not mark the file as being read, so it can
// still be written or replaced afterwards.
std::unique_ptr<InputFile> MemoryFiles::inspect(std::string_view dos_path) {
  const auto r = resolve(dos_path);
  if (!r || r->names_dir) return nullptr;
  const auto it = nodes_.find(r->key);
  if (it == nodes_.end() || it->second->is_dir) return nullptr;
  return std::make_unique<MemoryInput>(it->second);
}

}  // namespace kx
