// Test helper: a realigner learned from 400 customer rows, and the fields the decoder makes of a
// shifted record.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "extract/column_profile.h"
#include "extract/realign.h"
#include "tests/decoded_records.h"
#include "tools/dtf_rows.h"
#include "tools/dtf_shifts.h"

namespace kx::test {

using testdb::RowMaker;

// A census of 400 customer rows, its profile finished, and a realigner over it.
struct Learned {
  ShapeCensus census;
  std::unique_ptr<Realigner> realigner;
  RowMaker rows{7};

  Learned() {
    for (int i = 0; i < 400; ++i) {
      OwnedRecord r(rows.customer(1000 + i));
      census.take(r.record);
    }
    realigner = std::make_unique<Realigner>(*census.profile(11), RowMaker::customer_columns());
  }
};

// The fields as the decoder gives them; the stray last field of `offset up` gets bytes of the
// kind that follow a record in a file: zero blocks and the next chunk's header and fields.
inline std::vector<std::string> decoded_fields(const testdb::ShiftedRecord& s) {
  std::vector<std::string> out;
  for (const auto& f : s.decoded) {
    if (f) {
      out.push_back(*f);
      continue;
    }
    std::string stray;
    while (stray.size() < s.stray_length) {
      stray += std::string(40, '\0') + std::string("\x0F\x27\x00\x00\x30\x00\x30\x00\x00\x01", 10) +
               "1043";
    }
    out.push_back(stray.substr(0, s.stray_length));
  }
  return out;
}

}  // namespace kx::test
