// The field catalogue: field names and field ids of a version 5 file, paired by position.
//
// Field name list (chunk index entry DF_HEADER.master_field_list): an item list chunk of
// ctype 25, one name per item, ended by its first zero byte. Field descriptors (entry
// DF_HEADER.field_desc): ctype 7, the 11 common chunk bytes, then (allsz - 11) / 32 FDT records
// of 32 bytes whose first field is the id:i16.
#include "extract/field_catalogue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dbfile/chunk_index.h"
#include "dbfile/layout.h"
#include "extract/indexed_chunk.h"

namespace kx {

namespace {

constexpr size_t kCommonChunkBytes = 11;
constexpr size_t kFdtSize = 32;
constexpr size_t kNameSize = sizeof(P_FIELD::field_name);

}  // namespace

int16_t get_field_names(Run& run) {
  run.p_field.clear();
  run.p_field_loaded = false;
  InputFile& in = *run.in_file;
  const int32_t entry = DF_HEADER::decode(run.d_header).master_field_list;
  const std::optional<int64_t> chunk = indexed_chunk(run, entry);
  if (!chunk) return 0;

  uint8_t head[kCheadSize] = {};
  in.read_at(*chunk, head, sizeof head);
  if (run.c_header.size() >= kCheadSize)
    std::copy(std::begin(head), std::end(head), run.c_header.begin());
  const CHEAD h = CHEAD::decode(head);
  if (h.ctype != kFieldNameList || h.bdsz > kMaxChunkSize || h.allsz > kMaxChunkSize ||
      h.offset > kMaxOffset) {
    return 0;
  }
  // Only a chunk that passes is the list: what the index points at otherwise is something else.
  run.reporter->structure_found({Structure::kFieldNames, *chunk, kCheadSize + int64_t{h.allsz}});

  // A name longer than its slot keeps its first 60 bytes; a negative length loses them all.
  ItemList list;
  try {
    list = read_item_list(in, *chunk, h.offset, kNameSize);
    if (!list.ok) return 0;
    run.p_field.resize(list.count);
  } catch (const std::bad_alloc&) {  // at most 2,000 names of 60 bytes
    run.p_field.clear();
    run.reporter->no_memory(Step::kCatalogue);
    return 0;
  }
  for (size_t k = 0; k < list.items.size(); ++k) {
    const std::vector<uint8_t>& item = list.items[k];
    const auto name_end = std::find(item.begin(), item.end(), uint8_t{0});
    std::copy(item.begin(), name_end, run.p_field[k].field_name);
  }
  run.p_field_loaded = true;
  return 0;
}

int16_t get_field_ids(Run& run) {
  if (run.p_field.empty()) return 0;  // no entry could take an id
  InputFile& in = *run.in_file;
  const int32_t entry = DF_HEADER::decode(run.d_header).field_desc;
  const std::optional<int64_t> chunk = indexed_chunk(run, entry);
  if (!chunk) return 0;

  uint8_t head[kCommonChunkBytes] = {};
  in.read_at(*chunk, head, sizeof head);
  const CHEAD h = CHEAD::decode(head);
  // Below 11 the count would wrap to 2047: such a chunk has no descriptors.
  if (h.ctype != kFieldDescriptors || h.bdsz > kMaxChunkSize || h.allsz > kMaxChunkSize ||
      h.allsz < kCommonChunkBytes) {
    return 0;
  }
  run.reporter->structure_found({Structure::kFieldDescriptors, *chunk, int64_t{h.allsz}});
  const size_t count = (h.allsz - kCommonChunkBytes) / kFdtSize;
  // Descriptors past the last name are never needed; those the file does not hold set nothing.
  const size_t wanted = std::min(count, run.p_field.size());
  std::vector<uint8_t> fdts(wanted * kFdtSize);
  const size_t got =
      fdts.empty() ? 0 : in.read_at(*chunk + kCommonChunkBytes, fdts.data(), fdts.size());
  for (size_t k = 0; k < wanted && k * kFdtSize + 2 <= got; ++k) {
    run.p_field[k].field_id = u16le(fdts, k * kFdtSize);
    run.p_field[k].id_set = true;
  }
  return 0;
}

}  // namespace kx
