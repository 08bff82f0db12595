// Not dumpable and no core while secrets are held; buffers a core leaves out.
#include "platform/secret_hold.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

namespace kx {

void secure_clear(void* p, size_t n) {
  volatile auto* bytes = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) bytes[i] = 0;
}

SecretBuffer::SecretBuffer(size_t capacity) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  mapped_ = (capacity + page - 1) / page * page;
  void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    mapped_ = 0;
    return;  // no room at all: capacity() is 0, nothing is ever held
  }
  madvise(p, mapped_, MADV_DONTDUMP);
  mlock(p, mapped_);  // best effort: a locked page is never written to swap
  data_ = static_cast<char*>(p);
  capacity_ = capacity;
}

SecretBuffer::~SecretBuffer() {
  if (data_ == nullptr) return;
  secure_clear(data_, capacity_);
  munlock(data_, mapped_);
  munmap(data_, mapped_);
}

void SecretBuffer::drop_front(size_t n) {
  n = n < size_ ? n : size_;
  const size_t rest = size_ - n;
  std::memmove(data_, data_ + n, rest);
  secure_clear(data_ + rest, size_ - rest);
  size_ = rest;
}

SecretHold::SecretHold() {
  was_dumpable_ = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  rlimit core{};
  have_core_ = getrlimit(RLIMIT_CORE, &core) == 0;
  if (have_core_) {
    core_cur_ = core.rlim_cur;
    core_max_ = core.rlim_max;
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }
}

SecretHold::~SecretHold() {
  if (have_core_) {
    const rlimit core{static_cast<rlim_t>(core_cur_), static_cast<rlim_t>(core_max_)};
    setrlimit(RLIMIT_CORE, &core);
  }
  if (was_dumpable_ == 1) prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace kx
