// Files that are no .DTF database, made here: a text of accounts, a PNG picture, random bytes,
// and a database cut inside its header. Each with what the program says of it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/dtf_builder.h"

namespace kx::test {

struct ForeignFile {
  const char* what;
  const char* name;  // as the tests write it
  testdb::Bytes bytes;
  const char* why;  // what follows "NAME: "
};

// A text of account lines, as a system's user list holds them: about 1.5 KB.
inline testdb::Bytes account_text() {
  std::string text;
  for (int i = 0; text.size() < 1500; ++i) {
    text += "user" + std::to_string(i) + ":x:" + std::to_string(1000 + i) + ":" +
            std::to_string(1000 + i) + ":User " + std::to_string(i) + ":/home/user" +
            std::to_string(i) + ":/bin/sh\n";
  }
  return {text.begin(), text.end()};
}

// `n` bytes from a seeded generator.
inline testdb::Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  testdb::Bytes b(n);
  for (uint8_t& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// A PNG picture's signature and header chunk, then 6 KB of compressed-looking bytes.
inline testdb::Bytes png_picture() {
  testdb::Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0,    0,
                     13,   'I', 'H', 'D', 'R',  0,    0,    1,    0,    0,    0,
                     1,    0,   8,   6,   0,    0,    0,    0x1F, 0x15, 0xC4, 0x89};
  const testdb::Bytes body = random_bytes(6144, 7);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A whole database without access rights or lock, cut to its first 1,000 bytes.
inline testdb::Bytes cut_database() {
  testdb::Bytes b = testdb::complete_database(5, false, "");
  b.resize(1000);
  return b;
}

inline std::vector<ForeignFile> foreign_files() {
  return {
      {"a text of accounts", "PASSWD.DTF", account_text(),
       "not a .DTF database (no database header)"},
      {"a PNG picture", "PICTURE.DTF", png_picture(), "not a .DTF database (no database header)"},
      {"3 KB of random bytes", "NOISE.DTF", random_bytes(3072, 1),
       "not a .DTF database (no database header)"},
      {"a database cut to 1,000 bytes", "CUT.DTF", cut_database(),
       "the file ends at byte 1000, inside its header"},
  };
}

}  // namespace kx::test
