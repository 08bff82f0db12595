// The file header's facts for the run's steps.
#include "extract/header_facts.h"

#include <algorithm>

#include "dbfile/layout.h"

namespace kx {

HeaderFacts header_facts(const Run& run) {
  const DF_HEADER h = DF_HEADER::decode(run.d_header);
  HeaderFacts f;
  f.access_list = h.access_rights_dir != 0;
  f.design_lock = h.dfver == 5;
  f.programming = h.formula_loc > 0;
  f.header_bytes = std::min<int64_t>(run.file_length, int64_t{kDHeaderSize});
  return f;
}

}  // namespace kx
