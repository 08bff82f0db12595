// Test helpers on the host's file system: a temporary directory, removed at the end, a file's
// bytes, and a file of the memory double copied out for a reader on the host.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/memory_files.h"

namespace kx::test {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A new directory under the system's temporary directory; `path` is empty when none could be
// made. Removed with everything in it when the object goes.
struct TempDir {
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kxtestXXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// The file `dos_path` of `files` written to `host_path` (for a reader on the host, such as
// Python's sqlite3); `host_path` is returned, or "" when `files` holds no such file.
inline std::string copied_to_host(const MemoryFiles& files, std::string_view dos_path,
                                  const std::filesystem::path& host_path) {
  const std::optional<std::vector<uint8_t>> bytes = files.file_bytes(dos_path);
  if (!bytes) return "";
  std::ofstream(host_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));
  return host_path.string();
}

}  // namespace kx::test
