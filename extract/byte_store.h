// Bytes one after another, grown without setting the bytes added: a record copied or read into
// them later costs no clearing first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kx {

class ByteStore {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  // Room for `n` more bytes at the end, their values unset; returns where they start.
  size_t extend(size_t n) {
    if (capacity_ - size_ < n) grow(size_ + n);
    const size_t at = size_;
    size_ += n;
    return at;
  }
  // Room for `n` bytes in all, taken now so that growing up to it moves nothing.
  void reserve(size_t n) {
    if (capacity_ < n) grow_to(n);
  }
  // Forgets the bytes, keeping the room.
  void clear() { size_ = 0; }

 private:
  void grow(size_t at_least) { grow_to(std::max({at_least, 2 * capacity_, size_t{1} << 16})); }
  void grow_to(size_t capacity) {
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

}  // namespace kx
