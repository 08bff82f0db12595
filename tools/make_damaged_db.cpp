// make_damaged_db IN.DTF OUT.DTF: copies a database and plants bad candidates over some of its
// records (a run of five negative lengths, two fields too large with no fields between, one
// implausible header), then prints where, one "offset reason" line each.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "extract/summary.h"
#include "tools/dtf_damage.h"
#include "tools/tool_args.h"

namespace {

using kx::SkipReason;

bool record_header(const std::vector<uint8_t>& db, size_t at) {
  if (at + 14 > db.size() || db[at + 10] != 1) return false;
  const int32_t crn = static_cast<int32_t>(db[at] | db[at + 1] << 8 | db[at + 2] << 16 |
                                           static_cast<uint32_t>(db[at + 3]) << 24);
  return crn >= 15 && crn <= 1999999;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status =
          kx::testdb::check_tool_args(argc, argv, 2, "make_damaged_db IN.DTF OUT.DTF");
      status >= 0) {
    return status;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> db((std::istreambuf_iterator<char>(in)), {});
  if (db.empty()) {
    std::fprintf(stderr, "make_damaged_db: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<size_t> records;
  for (size_t at = 3584; at < db.size(); at += 64) {
    if (record_header(db, at)) records.push_back(at);
  }
  // Which records (by number) are damaged, and how.
  struct Plan {
    size_t record;
    SkipReason why;
  };
  std::vector<Plan> plan;
  for (size_t i = 0; i < 5; ++i)
    plan.push_back({records.size() / 4 + i, SkipReason::kNegativeLength});
  plan.push_back({records.size() / 2, SkipReason::kTooLarge});
  plan.push_back({records.size() / 2 + 1, SkipReason::kNoFields});
  plan.push_back({records.size() / 2 + 2, SkipReason::kTooLarge});
  plan.push_back({records.size() * 7 / 8, SkipReason::kImplausibleHeader});
  for (const Plan& p : plan) {
    if (p.record >= records.size()) continue;
    const size_t at = records[p.record];
    const kx::testdb::Bytes bad = kx::testdb::bad_candidate(p.why);
    for (size_t k = 0; k < bad.size() && at + k < db.size(); ++k) db[at + k] = bad[k];
    std::printf("%zu %s\n", at, std::string(kx::skip_reason_text(p.why)).c_str());
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(db.data()), static_cast<std::streamsize>(db.size()));
  if (!out) {
    std::fprintf(stderr, "make_damaged_db: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
