// While a password or user id is in memory the process must leave no core file with it in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

// Zeros `n` bytes in a way the compiler cannot drop, for texts that must not outlive their use.
void secure_clear(void* p, size_t n);

// From construction to destruction the process is not dumpable (no core file, no ptrace by
// ordinary users) and its core size limit is zero, as programs that hold keys do; both are put
// back as they were at the end. Hold one for as long as typed or stored secrets live.
class SecretHold {
 public:
  SecretHold();
  ~SecretHold();
  SecretHold(const SecretHold&) = delete;
  SecretHold& operator=(const SecretHold&) = delete;

 private:
  int was_dumpable_ = -1;                 // -1: unknown, left alone
  uint64_t core_cur_ = 0, core_max_ = 0;  // the core size limit before
  bool have_core_ = false;
};

// Bytes that may hold secrets not yet used (answers read ahead of their prompt), in memory of
// its own that a core file leaves out (MADV_DONTDUMP) and, where the system allows, that is
// never swapped (mlock). Bytes taken from the front or dropped are zeroed at once, and all of
// them at the end. Holds at most capacity() bytes.
class SecretBuffer {
 public:
  explicit SecretBuffer(size_t capacity);
  ~SecretBuffer();
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // Where the next bytes go (room() of them); grow() then counts `n` of them as held.
  char* tail() { return data_ + size_; }
  size_t room() const { return capacity_ - size_; }
  void grow(size_t n) { size_ += n <= room() ? n : room(); }
  // Drops the first `n` bytes (all when n >= size()); what moved forward leaves zeros behind.
  void drop_front(size_t n);
  void clear() { drop_front(size_); }

 private:
  char* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0, mapped_ = 0;
};

}  // namespace kx
