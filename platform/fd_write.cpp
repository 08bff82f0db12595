// Writing a whole text to a file descriptor.
#include "platform/fd_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kx {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      // Only the unsent tail stays: if 4 of 10 bytes went out, the next write gets the last 6.
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{fd, POLLOUT, 0};
      // The result is not needed: ready, timed out after 100 ms or interrupted, the loop tries the
      // write again.
      poll(&pfd, 1, 100);
    } else {
      // A write that returns 0 also ends here; earlier bytes may already be out.
      return false;
    }
  }
  return true;
}

}  // namespace kx
