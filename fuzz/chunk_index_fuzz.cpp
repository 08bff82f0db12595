// Fuzz target: the chunk index lookup and the item list readers over what it finds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbfile/chunk_index.h"
#include "dbfile/layout.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::test::RunRig f{kx::test::EnterAfter{}};
  if (!f.open(std::vector<uint8_t>(data, data + size))) return 0;
  kx::Run& run = f.run;
  const kx::DF_HEADER h = kx::DF_HEADER::decode(run.d_header);
  // Four entries come from the input's own header; 0, -1 and INT32_MAX try the edges of the range
  // whatever the input holds.
  for (int32_t entry : {h.form_descriptor, h.field_desc, h.formula_loc, h.master_field_list,
                        int32_t{0}, int32_t{-1}, INT32_MAX}) {
    const auto pos = kx::chunk_index_lookup(*run.in_file, run.d_header, entry);
    if (!pos) continue;
    // A position that is found must lie inside the file on a 64-byte boundary: 128 passes in a
    // longer file, 100 traps.
    if (*pos < 0 || *pos >= run.file_length || *pos % 64 != 0) __builtin_trap();
    // Zeroed first, so that decode() sees defined bytes even when the read comes up short.
    uint8_t head[14] = {};
    run.in_file->read_at(*pos, head, sizeof head);
    const kx::CHEAD c = kx::CHEAD::decode(head);
    const kx::ItemList list = kx::read_item_list(*run.in_file, *pos, c.offset, 60);
    // The list may hold fewer items than its count states, but not more.
    if (list.items.size() > kx::kMaxItems || list.items.size() > list.count) __builtin_trap();
    for (const auto& item : list.items) {
      if (item.size() > 60) __builtin_trap();
    }
    kx::ItemReader reader;
    if (reader.open(*run.in_file, *pos, c.offset)) {
      std::vector<uint8_t> buf(100);
      unsigned n = 0;
      while (reader.next(buf.data(), buf.size()) >= 0) {
        // With a count of 3, a fourth item handed out traps, which also bounds this loop.
        if (++n > reader.count()) __builtin_trap();
      }
      if (n > reader.first_negative()) __builtin_trap();
    }
  }
  kx::release_memory(run);
  return 0;
}
