// The field name list read within the catalogue's bounds, and unique column names made from it.
#include "extract/column_names.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "dbfile/chunk_index.h"
#include "dbfile/layout.h"

namespace kx {
namespace {

constexpr size_t kMaxNameBytes = 60;

// Only A to Z change; code page 437 letters from byte 128 up stay as they are, so names that
// differ only in the case of such a letter count as different.
std::string fold_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> read_field_name_list(InputFile& in,
                                                             std::span<const uint8_t> d_header) {
  const int32_t entry = DF_HEADER::decode(d_header).master_field_list;
  const std::optional<int64_t> chunk = chunk_index_lookup(in, d_header, entry);
  if (!chunk) return std::nullopt;
  uint8_t head[kCheadSize] = {};
  if (in.read_at(*chunk, head, sizeof head) != sizeof head) return std::nullopt;
  const CHEAD h = CHEAD::decode(head);
  // The header's sizes and offset come from the file, so they are checked before read_item_list is
  // given the offset.
  if (h.ctype != kFieldNameList || h.bdsz > kMaxChunkSize || h.allsz > kMaxChunkSize ||
      h.offset > kMaxOffset) {
    return std::nullopt;
  }
  ItemList list;
  try {
    list = read_item_list(in, *chunk, h.offset, kMaxNameBytes);
  } catch (const std::bad_alloc&) {  // at most 2,000 names of 60 bytes
    return std::nullopt;
  }
  if (!list.ok) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(list.items.size());
  for (const std::vector<uint8_t>& item : list.items) {
    // An item without a zero byte is taken whole. One that starts with zero still adds an empty
    // name, so later names keep their positions.
    const auto end = std::find(item.begin(), item.end(), uint8_t{0});
    names.emplace_back(item.begin(), end);
  }
  return names;
}

std::vector<std::string> column_names(const std::vector<std::string>& names, size_t field_count) {
  // On a count mismatch no name is used, as a position would no longer tell which field it belongs
  // to.
  const bool named = names.size() == field_count;
  std::unordered_set<std::string> taken = {
      std::string(kOffsetColumn), std::string(kGenerationColumn), std::string(kFieldsColumn),
      std::string(kRealignedColumn), std::string(kRestColumn)};
  std::vector<std::string> columns;
  columns.reserve(field_count);
  for (size_t k = 0; k < field_count; ++k) {
    std::string base = named ? names[k] : std::string();
    if (base.empty()) base = "FIELD" + std::to_string(k + 1);
    std::string name = base;
    // Made-up FIELDk names pass through here too. Each try starts again from the base: Name, NAME,
    // name_2 become Name, NAME_2, name_2_2.
    for (int suffix = 2; taken.count(fold_case(name)) != 0; ++suffix) {
      name = base + "_" + std::to_string(suffix);
    }
    taken.insert(fold_case(name));
    columns.push_back(std::move(name));
  }
  return columns;
}

}  // namespace kx
