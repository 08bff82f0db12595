// Outputs that are taken and thrown away.
#include "platform/discarding_files.h"

namespace kx {

namespace {

// Outputs keep no bytes, only a length held in a counter that each handle shares with the sizes_
// entry for its upper-cased path. Creating and appending both go through output, which finds or
// makes that counter, while truncate_existing and file_size look in the map first and ask the real
// services only for paths without an entry. A length therefore outlives its handle.
class DiscardedFile final : public OutputFile {
 public:
  explicit DiscardedFile(std::shared_ptr<int64_t> size) : size_(std::move(size)) {}
  bool write(const uint8_t*, size_t n) override {
    *size_ += static_cast<int64_t>(n);
    return true;
  }
  int64_t size() const override { return *size_; }
  bool truncate(int64_t length) override {
    *size_ = length;
    return true;
  }
  bool close() override { return true; }

 private:
  std::shared_ptr<int64_t> size_;
};

}  // namespace

std::unique_ptr<OutputFile> DiscardingFiles::output(std::string_view dos_path, bool keep) {
  std::shared_ptr<int64_t>& size = sizes_[dos_upper(dos_path)];
  if (!size) size = std::make_shared<int64_t>(0);
  // Zeroing through the pointer instead of replacing it lets handles already open on this path see
  // the reset too.
  if (!keep) *size = 0;
  return std::make_unique<DiscardedFile>(size);
}

std::unique_ptr<OutputFile> DiscardingFiles::create(std::string_view dos_path, NewName) {
  return output(dos_path, false);
}

std::unique_ptr<OutputFile> DiscardingFiles::append(std::string_view dos_path, NewName) {
  return output(dos_path, true);
}

bool DiscardingFiles::truncate_existing(std::string_view dos_path) {
  const auto it = sizes_.find(dos_upper(dos_path));
  if (it == sizes_.end()) return real_.file_size(dos_path) >= 0;
  *it->second = 0;
  return true;
}

int64_t DiscardingFiles::file_size(std::string_view dos_path) {
  const auto it = sizes_.find(dos_upper(dos_path));
  return it != sizes_.end() ? *it->second : real_.file_size(dos_path);
}

}  // namespace kx
