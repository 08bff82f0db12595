// Helpers of the end-to-end extraction runs: a temporary directory and a complete test database.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "dbfile/layout.h"
#include "tests/host_temp.h"
#include "tools/dtf_builder.h"

namespace kx::test {

namespace fs = std::filesystem;

// The names of the files in `dir`.
inline std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A version 5 database with a form design, a field catalogue, programming that refers to the
// fields by id, and three records (one of them damaged to two fields); optionally an access
// list and a design lock. The expected output files follow.
struct SampleDb {
  std::string lock_password;  // empty: not locked
  std::vector<testdb::AccessEntry> users;

  testdb::DtfBuilder build() const {
    using testdb::bytes;
    using testdb::Bytes;
    testdb::DtfBuilder b(5);
    b.put(testdb::design_chunk(testdb::design_body("CUSTOMER FORM\xFF\x01Name:\xFF\x01"
                                                   "City<ab> Zip:x1\x01!")),
          48);
    if (!users.empty()) {
      b.put(testdb::access_chunk(5, users), 52);
      b.header_i32(df::access_rights_dir, 1);
    }
    b.put(testdb::record_chunk(100, {"1001", "Smith", "Ann"}));
    b.put(testdb::record_chunk(101, {"1002", "Jo\"nes", "Bo"}));
    b.put(testdb::record_chunk(102, {"1003", "Lee"}));
    b.link(df::form_descriptor, 4,
           testdb::form_descriptor_chunk(lock_password.empty() ? 0 : 1, lock_password));
    b.link(df::master_field_list, 5, testdb::field_name_chunk({"Name", "City", "Total"}));
    b.link(df::field_desc, 6, testdb::field_desc_chunk({10, 11, 300}));
    auto cat = [](std::initializer_list<Bytes> parts) {
      Bytes out;
      for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
      return out;
    };
    b.link(df::formula_loc, 7,
           testdb::programming_chunk(
               {cat({bytes("IF "), testdb::field_ref(300), bytes(" > 0")}), Bytes{},
                cat({testdb::field_ref(10), bytes(" & "), testdb::field_ref(11)})}));
    b.pad_to(64 * 200);
    return b;
  }

  static constexpr const char* kDesign = "CUSTOMER FORM\r\nName:\r\nCity<  > Zip: 1 !";
  static constexpr const char* kProgram = "IF Total > 0\r\n\r\nName & City\r\n";
  static constexpr const char* k3Str =
      "\"1001\",\"Smith\",\"Ann\"\r\n\"1002\",\"Jo'nes\",\"Bo\"\r\n";
  static constexpr const char* k2Str = "\"1003\",\"Lee\"\r\n";
};

}  // namespace kx::test
