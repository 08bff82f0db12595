// What the run's steps need to know of the file header, read from run.d_header, so that the
// front ends and the steps they run never read the format themselves.
#pragma once

#include <cstdint>

#include "extract/run.h"

namespace kx {

struct HeaderFacts {
  bool access_list = false;  // the header points to an access rights list: the check runs
  bool design_lock = false;  // file version 5: the design lock and the field catalogue come
                             // before the programming
  bool programming = false;  // the header points to a programming chunk
  int64_t header_bytes = 0;  // bytes of the file header the file holds (for the map)
};

// The facts of the header in run.d_header (read already) of a file of run.file_length bytes.
HeaderFacts header_facts(const Run& run);

}  // namespace kx
