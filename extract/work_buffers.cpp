// The working buffers of one run: reserve with allocate, give back with release_memory.
#include "extract/work_buffers.h"

#include <new>
#include <vector>

#include "dbfile/layout.h"

namespace kx {

namespace {

// Reserves `size` zero bytes in `buf`; false when the memory is not there.
bool reserve(std::vector<uint8_t>& buf, size_t size) {
  try {
    buf.assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    buf.clear();
    return false;
  }
}

template <typename T>
void give_back(std::vector<T>& buf) {
  std::vector<T>().swap(buf);
}

}  // namespace

int16_t allocate(Run& run) {
  if (!reserve(run.c_header, kCheadSize) || !reserve(run.d_header, kDHeaderSize) ||
      !reserve(run.write_buf, kWriteBufSize) || !reserve(run.field, kFieldSize) ||
      !reserve(run.formdesc, kFormdescSize)) {
    run.reporter->no_memory(Step::kOpen);
    return 0;
  }
  return 1;
}

int16_t release_memory(Run& run) {
  give_back(run.c_header);
  give_back(run.field);
  give_back(run.write_buf);
  give_back(run.d_header);
  give_back(run.p_field);
  run.p_field_loaded = false;
  give_back(run.formdesc);
  return 0;
}

}  // namespace kx
