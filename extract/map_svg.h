// The damage map drawn as one self-contained SVG picture: no script, no external fonts or links.
//
// Picture: a title (file name, size, records written, candidates skipped) and the scale (bytes per
// cell); the cells in rows of kMapColumns, left to right and top to bottom, each row labelled with
// the byte offset it starts at; then the legend, every kind with its colour and its count of
// blocks (the counts add up to the file's blocks). A cell is drawn as stripes from the bottom up,
// one per kind in its run of blocks in order of seriousness, each as tall as its share of the run:
// the most serious at least a quarter of the cell, every other at least a sliver. A cell draws at
// most four kinds (the most serious and those with most blocks; its <title> names the rest), and
// a kind that no cell would draw is drawn where it has most blocks, so that every colour the
// legend counts is found in some cell. Every cell carries a <title> with its byte range and what
// was found there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/damage_map.h"
#include "platform/file_services.h"

namespace kx {

inline constexpr int kMapColumns = 64;

struct MapCaption {
  std::string file_name;  // as given (bytes of the host; shown as UTF-8 or code page 437)
  int64_t records_written = 0;
  int64_t candidates_skipped = 0;
};

// The fill colour of a kind ("#rrggbb").
std::string_view map_kind_colour(MapKind kind);

// Appends `v` as printf's "%.2f" writes it, without the zeros that end its decimals (and without
// the point when none is left): 2.5 gives "2.5", 3.999 "4", 0.125 "0.12".
void append_coordinate(std::string& out, double v);

// The whole picture.
std::string map_svg(const DamageMap& map, const MapCaption& caption);

// Draws the picture into a new file at `dos_path` (created or emptied; a new one named exactly as
// given: the user's name for it). 0 when it is written; else why not, as the system's errno
// (ELOOP for a symbolic link), or -1 when the system gave none.
int write_map_svg(FileServices& files, std::string_view dos_path, const DamageMap& map,
                  const MapCaption& caption);

// True when `head`, the first bytes of a file, is the start of a picture write_map_svg drew.
bool is_map_svg_head(std::string_view head);
// How many bytes of a file is_map_svg_head needs.
inline constexpr size_t kMapSvgHeadBytes = 512;

// Text for XML character data and attribute values: '&', '<', '>', '"' and '\'' escaped; bytes
// that are well-formed UTF-8 kept, any other byte of 128-255 taken as its code page 437
// character, control bytes (not allowed in XML) as U+FFFD.
std::string xml_text(std::string_view bytes);

}  // namespace kx
