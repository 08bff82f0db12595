// Record decoding and output: field table, cleaning, the line, its file and the screen fields.
#include "extract/get_dt2.h"

#include <algorithm>
#include <cstring>

#include "dbfile/layout.h"
#include "platform/dos_path.h"
#include "ui/status2.h"

namespace kx {

void astrip(std::span<uint8_t> field) {
  for (uint8_t& c : field) {
    c = c < 32 ? uint8_t{32} : (c == '"' ? uint8_t{'\''} : c);
  }
}

std::string record_base_name(int16_t gen_dump, uint8_t generation, int num_fields) {
  std::string base = gen_dump != 0
                         ? "g" + std::to_string(generation) + "f" + std::to_string(num_fields)
                         : std::to_string(num_fields);
  if (base.size() > kBaseNameMax) base.resize(kBaseNameMax);
  return base;
}

namespace {

// The one place a line's encoding is chosen. Today every line is the classic quoted form built
// by build_classic_line; run.out.csv and run.out.utf8 will pick their encoders (and the file
// extension in output_extension) here.
const char* output_extension(const OutputOptions&) {
  return "STR";
}

// Builds the classic line of `n` fields whose lengths are in `lengths` into write_buf, reading
// the field bytes one after another from `pos`. Returns the line's length, line feed included.
size_t build_classic_line(Run& run, ReadAhead& src, int64_t pos, const int32_t* lengths,
                          unsigned n) {
  uint8_t* line = run.write_buf.data();
  size_t len = 0;
  for (unsigned i = 0; i < n; ++i) {
    line[len++] = '"';
    const size_t flen = static_cast<size_t>(lengths[i]);
    src.read(pos, line + len, flen);
    astrip({line + len, flen});
    len += flen;
    pos += static_cast<int64_t>(flen);
    line[len++] = '"';
    line[len++] = i + 1 < n ? ',' : '\n';
  }
  line[len] = 0;
  return len;
}

size_t build_line(Run& run, ReadAhead& src, int64_t pos, const int32_t* lengths, unsigned n) {
  return build_classic_line(run, src, pos, lengths, n);
}

// The output file of a record, by its key; -1 when its full name does not fit output_filename.
int output_id(Run& run, RecordOutput& out, uint8_t generation, int num_fields) {
  const uint32_t key =
      (run.gen_dump != 0 ? (uint32_t{generation} << 16) : 0u) | static_cast<uint16_t>(num_fields);
  if (key == out.last_key) return out.last_id;
  auto it = out.ids.find(key);
  if (it == out.ids.end()) {
    auto path =
        output_file_path(run.drive, run.dir, record_base_name(run.gen_dump, generation, num_fields),
                         output_extension(run.out));
    it = out.ids.emplace(key, path ? out.files.file_id(*path) : -1).first;
  }
  out.last_key = key;
  out.last_id = it->second;
  return it->second;
}

}  // namespace

int32_t read_record(Run& run, ReadAhead& src, int64_t chunk_pos, RecordOutput& out) {
  ++out.stats.candidates;
  const CHEAD h = CHEAD::decode(run.c_header);
  const unsigned n = item_count(h.offset);
  if (n == 0 || n > kMaxItems) {
    ++out.stats.no_fields;
    return 0;
  }
  // The field table, then every length checked before a byte of the line is built.
  src.read(chunk_pos + kCheadSize, out.offset_ptr.data(), 2 * n);
  int32_t lengths[kMaxItems];
  int16_t from = static_cast<int16_t>(h.offset);
  int32_t line_len = 0;
  bool any_data = false;
  for (unsigned i = 0; i < n; ++i) {
    const int16_t to = i16le(out.offset_ptr, 2 * i);
    const int32_t len = static_cast<int16_t>(to - from);
    if (len < 0) {
      ++out.stats.negative_length;
      return 0;
    }
    line_len += len + 3;
    if (len > kMaxFieldLength || line_len > kMaxLineLength) {
      ++out.stats.too_large;
      return 0;
    }
    any_data |= len > 0;
    lengths[i] = len;
    from = to;
  }
  if (!any_data) {
    ++out.stats.all_empty;
    return 0;
  }
  const size_t len = build_line(run, src, chunk_pos + kCheadSize + 2 * n, lengths, n);
  return write_record(run, out, static_cast<int16_t>(n), static_cast<uint16_t>(len));
}

int16_t write_record(Run& run, RecordOutput& out, int16_t num_of_fields, uint16_t record_length) {
  const uint8_t generation = byte_at(run.c_header, 11);
  const int id = output_id(run, out, generation, num_of_fields);
  if (id < 0) {
    const std::string base = record_base_name(run.gen_dump, generation, num_of_fields);
    run.output_filename = run.drive + run.dir + base + ".STR";
    return -1;
  }
  const std::string& path = out.files.path(id);
  if (run.output_filename != path) run.output_filename = path;
  // The line goes without its line feed: the output files end every line with CR LF.
  const size_t body = record_length > 0 ? record_length - 1u : 0u;
  if (!out.files.add_line(id, {run.write_buf.data(), body})) {
    if (out.files.failure()) run.output_filename = out.files.failure()->path;
    return -1;
  }
  ++run.num_data_recs;
  ++out.stats.written;
  if (out.buf_filename != run.output_filename) {
    out.buf_filename = run.output_filename.substr(0, kOutputFilenameMax);
    print_output_filename(run.con, out.buf_filename);
  }
  print_rec_num(run.con, run.num_data_recs);
  run.write_buf[0] = 0;
  return 0;
}

}  // namespace kx
