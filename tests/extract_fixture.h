// Test helpers for the extraction steps: a run over an in-memory database and output directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbfile/layout.h"
#include "extract/run.h"
#include "platform/console.h"
#include "platform/headless_console.h"
#include "platform/memory_files.h"
#include "tools/dtf_builder.h"

namespace kx::test {

inline constexpr const char* kFixtureDb = "C:\\DATA\\CUST.DTF";
inline constexpr const char* kFixtureOutDir = "C:\\OUT\\";

// One run: headless console, in-memory files, buffers reserved as the driver reserves them.
struct RunFixture {
  HeadlessBackend be;
  Console con{be};
  MemoryFiles files;
  Run run{con, files};

  RunFixture() {
    run.c_header.assign(14, 0);
    run.d_header.assign(kDHeaderSize, 0);
    run.write_buf.assign(kWriteBufSize, 0);
    run.field.assign(kFieldSize, 0);
    run.formdesc.assign(kFormdescSize, 0);
    files.add_dir("C:\\OUT");
    run.drive = "C:";
    run.dir = "\\OUT\\";
    run.name_ptr = kFixtureDb;
  }

  // Opens `db` as the run's database: header loaded and file length taken, as the driver does.
  void open(const std::vector<uint8_t>& db) {
    files.add_file(kFixtureDb, db);
    run.in_file = files.open_read(kFixtureDb);
    ASSERT_NE(run.in_file, nullptr);
    std::fill(run.d_header.begin(), run.d_header.end(), uint8_t{0});
    run.in_file->read_at(0, run.d_header.data(), run.d_header.size());
    run.file_length = run.in_file->size();
  }
  void open(const testdb::DtfBuilder& b) { open(b.bytes()); }

  // The bytes of an output file in C:\OUT as text; "" when it is missing.
  std::string out_file(const std::string& name) const {
    return files.file_text(std::string(kFixtureOutDir) + name);
  }
  bool out_exists(const std::string& name) const {
    return files.exists(std::string(kFixtureOutDir) + name);
  }
  bool write_buf_clear() const {
    return std::all_of(run.write_buf.begin(), run.write_buf.end(),
                       [](uint8_t b) { return b == 0; });
  }
};

// Bytes from a string literal that may hold zero bytes: bytes_of("A\0B").
template <size_t N>
std::vector<uint8_t> bytes_of(const char (&s)[N]) {
  return std::vector<uint8_t>(s, s + N - 1);
}

// `chunk` with the bytes `v` written over it from byte `at`.
inline std::vector<uint8_t> patched(std::vector<uint8_t> chunk, size_t at,
                                    const std::vector<uint8_t>& v) {
  std::copy(v.begin(), v.end(), chunk.begin() + static_cast<long>(at));
  return chunk;
}

inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Hex dump of a text for failure messages.
inline std::string hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}
inline std::string hex(const std::vector<uint8_t>& v) {
  return hex(std::string(v.begin(), v.end()));
}

}  // namespace kx::test
