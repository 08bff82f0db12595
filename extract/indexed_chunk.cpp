// The chunk index lookup of the steps, reporting the index entries they read.
#include "extract/indexed_chunk.h"

#include "dbfile/chunk_index.h"

namespace kx {

std::optional<int64_t> indexed_chunk(Run& run, int32_t entry) {
  const int32_t at = chunk_index_entry_pos(run.d_header, entry);
  if (at >= 0 && int64_t{at} + 4 <= run.in_file->size()) {
    run.reporter->structure_found({Structure::kChunkIndex, at, 4});
  }
  return chunk_index_lookup(*run.in_file, run.d_header, entry);
}

}  // namespace kx
