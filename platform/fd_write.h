// Writing a whole text to a file descriptor.
#pragma once

#include <string_view>

namespace kx {

// Writes all of `bytes` to `fd`, through short writes, EINTR and EAGAIN (waiting until the
// descriptor takes more); false on an error.
bool write_all(int fd, std::string_view bytes);

}  // namespace kx
