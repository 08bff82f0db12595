// Column names for the record tables: the field name list of the file, made fit for a header row
// and a database table.
//
// The field name list is the item list chunk (ctype 25) that chunk index entry
// DF_HEADER.master_field_list points to, one name per item, each ended by its first zero byte.
// It is read in every file version, within the bounds of the field catalogue: bdsz and allsz at
// most 63,000, offset at most 4,000, at most 2,000 names, no negative item length, names of at
// most 60 bytes. Names stay code page 437 bytes here; each output converts them as it converts
// the data.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_services.h"

namespace kx {

// The columns every record table of the database output carries besides the fields; no field
// column is ever given one of these names.
inline constexpr std::string_view kOffsetColumn = "_offset";
inline constexpr std::string_view kGenerationColumn = "_generation";
inline constexpr std::string_view kFieldsColumn = "_fields";
inline constexpr std::string_view kRealignedColumn = "_realigned";
inline constexpr std::string_view kRestColumn = "_rest";
inline constexpr std::string_view kRepairedColumn = "_repaired";

// The names of the field name list, in stored order; nullopt when the header points to no valid
// list (the list may be valid and empty). Never reads past the bounds above.
std::optional<std::vector<std::string>> read_field_name_list(InputFile& in,
                                                             std::span<const uint8_t> d_header);

// The column names of a table of `field_count` fields: the list's names when it has exactly that
// many, else FIELD1 ... FIELDn. An empty name becomes FIELDk (k its position, from 1); a name
// already taken (ASCII letters compared without case, as a database compares identifiers, the
// columns above included) gets the first free suffix _2, _3, ...
std::vector<std::string> column_names(const std::vector<std::string>& names, size_t field_count);

}  // namespace kx
