// The record files: cleaning, the three kinds of line, header rows, file ids and the screen fields.
#include "extract/record_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "extract/classic_line.h"
#include "extract/column_names.h"
#include "extract/line_format.h"
#include "extract/stored_run.h"
#include "platform/dos_path.h"

namespace kx {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// astrip of one byte, as a table: the short tails of fields go without branches.
constexpr std::array<uint8_t, 256> kClean = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 32 ? uint8_t{32} : (c == '"' ? uint8_t{'\''} : static_cast<uint8_t>(c));
  }
  return t;
}();

// astrip on eight bytes at once: the high bit of each byte of the masks marks a byte below 32
// and a double quote; no carry crosses from one byte into the next.
[[gnu::always_inline]] inline uint64_t astrip8(uint64_t x) {
  const uint64_t low7 = x & ~kHigh;
  const uint64_t below32 = ~(x | (low7 + 0x60 * kOnes)) & kHigh;
  const uint64_t q = x ^ (0x22 * kOnes);
  const uint64_t quote = ~(((q & ~kHigh) + ~kHigh) | q) & kHigh;
  if ((below32 | quote) == 0) return x;
  const uint64_t m_below = (below32 >> 7) * 0xFF;
  const uint64_t m_quote = (quote >> 7) * 0xFF;
  x = (x & ~m_below) | (0x20 * kOnes & m_below);
  return (x & ~m_quote) | (0x27 * kOnes & m_quote);
}

// Copies `n` bytes from `src` to `dst` cleaned as astrip does; `dst` may be `src`. Reading from
// where the bytes lie (not from a copy just stored) keeps the word loads fast.
void astrip_copy(uint8_t* dst, const uint8_t* src, size_t n) {
  for (; n >= 8; n -= 8, src += 8, dst += 8) {
    uint64_t x;
    std::memcpy(&x, src, 8);
    x = astrip8(x);
    std::memcpy(dst, &x, 8);
  }
  for (; n > 0; --n, ++src, ++dst) *dst = kClean[*src];
}

}  // namespace

void astrip(std::span<uint8_t> field) {
  astrip_copy(field.data(), field.data(), field.size());
}

std::string record_base_name(int16_t gen_dump, uint8_t generation, int num_fields) {
  // Formatted into a fixed buffer and cut there: the name never grows past what fits.
  char buf[32];
  const int n = gen_dump != 0
                    ? std::snprintf(buf, sizeof buf, "g%uf%d", unsigned{generation}, num_fields)
                    : std::snprintf(buf, sizeof buf, "%d", num_fields);
  const size_t len = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), kBaseNameMax);
  return std::string(buf, len);
}

namespace {

constexpr size_t kOffsetPrefixMax = 32;

// The "_offset" column of a CSV line and its comma, at `out`; returns its length.
size_t offset_prefix(int64_t chunk_pos, char (&out)[kOffsetPrefixMax]) {
  const int n = std::snprintf(out, sizeof out, "\"%lld\",", static_cast<long long>(chunk_pos));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

RecordFileSink::RecordFileSink(Run& run, OutputFiles& files, RecordStats& stats)
    : run_(run), files_(files), stats_(stats) {}

namespace {

// The classic line of the record as stored at `line`, which has room for `room` bytes; returns
// its length without the line feed. Byte by byte (with words of eight) when the line has not the
// room to spare that whole vectors need.
size_t classic_line(const DecodedRecord& r, uint8_t* line, size_t room) {
  if (classic_line_room(r) <= room) return classic_line_words(r, line);
  const uint8_t* const body = r.body.data();
  size_t len = 0;
  line[len++] = '"';
  uint32_t from = 0;
  for (const uint32_t to : r.ends) {
    astrip_copy(line + len, body + from, to - from);
    len += to - from;
    std::memcpy(line + len, "\",\"", 3);
    len += 3;
    from = to;
  }
  return len - 2;
}

// The classic fields in UTF-8: each cleaned in `scratch`, then converted.
size_t utf8_line(const DecodedRecord& r, uint8_t* line, uint8_t* scratch) {
  size_t len = 0;
  for (size_t i = 0; i < r.field_count(); ++i) {
    if (i > 0) line[len++] = ',';
    const std::span<const uint8_t> v = r.field(i);
    astrip_copy(scratch, v.data(), v.size());
    line[len++] = '"';
    len += encode_cp437_as_utf8(scratch, v.size(), line + len);
    line[len++] = '"';
  }
  return len;
}

}  // namespace

size_t stored_line_room(const DecodedRecord& r, bool utf8) {
  const size_t n = r.field_count();
  return utf8 ? 3 * n + kUtf8Growth * r.body.size() : classic_line_room(r);
}

size_t stored_line(const DecodedRecord& r, bool utf8, uint8_t* out, uint8_t* scratch) {
  return utf8 ? utf8_line(r, out, scratch) : classic_line(r, out, stored_line_room(r, false));
}

// The --csv or --utf8 line (without its line end) into encoded_: for CSV the placed values (and
// the marker column of the table's files), else the stored fields in UTF-8.
std::span<const uint8_t> RecordFileSink::encoded_line(const PlacedRecord& r) {
  if (!run_.out.csv) {
    const size_t room = stored_line_room(r.stored, true);
    if (encoded_.size() < room) encoded_.resize(room);
    return {encoded_.data(), utf8_line(r.stored, encoded_.data(), run_.field.data())};
  }
  const size_t len = csv_line(r, encoded_, 0);  // grows encoded_ first
  return {encoded_.data(), len};
}

// Lines whose bound is this long have their room counted when a buffer is grown for them.
constexpr size_t kCountedLine = 4096;

// The CSV line of the placed values (and the marker columns) at `at` in `buf`, which is first
// grown to the record's longest encoding past `at`, so no byte is ever written past it; returns
// the line's length.
size_t RecordFileSink::csv_line(const PlacedRecord& r, std::vector<uint8_t>& buf, size_t at) const {
  const bool utf8 = run_.out.utf8;
  const size_t n = r.field_count();
  const bool marked = marked_;
  // With --repair every CSV file ends its rows with the _repaired column; the marker of a
  // repaired record goes there, that of a realigned one to _realigned.
  const bool repair_column = run_.out.repair;
  const bool repaired = r.how == Placement::kRepaired;
  // The room of the whole line, that of each value (and of the rest) as `room` gives it.
  const auto line_room = [&](auto room) {
    const std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(r.rest.data()),
                                        r.rest.size());
    size_t b = (marked ? room(rest) + csv_field_bound(r.marker.size(), utf8) + 2 : 0) +
               (repair_column ? csv_field_bound(r.marker.size(), utf8) + 1 : 0);
    for (size_t i = 0; i < n; ++i) b += room(r.value(i));
    return b;
  };
  size_t bound =
      line_room([utf8](std::span<const uint8_t> v) { return csv_field_bound(v.size(), utf8); });
  if (buf.size() < at + bound) {
    // A buffer grown for a long line is grown as far as the line needs: the quotes of its long
    // fields are counted rather than room taken (and zeroed) for twice their size.
    if (bound >= kCountedLine && !utf8) {
      bound = line_room([](std::span<const uint8_t> v) { return csv_field_room(v, false); });
    }
    buf.resize(at + bound);
  }
  uint8_t* line = buf.data() + at;
  size_t len = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) line[len++] = ',';
    const std::span<const uint8_t> v = r.value(i);
    len += encode_csv_field(v.data(), v.size(), utf8, line + len);
  }
  const auto column = [&](std::string_view v) {
    line[len++] = ',';
    if (v.empty()) {  // the marker columns of most rows
      line[len++] = '"';
      line[len++] = '"';
      return;
    }
    len += encode_csv_field(reinterpret_cast<const uint8_t*>(v.data()), v.size(), utf8, line + len);
  };
  if (marked) {
    column(r.rest);
    column(repaired ? std::string_view() : r.marker);
  }
  if (repair_column) column(repaired ? r.marker : std::string_view());
  return len;
}

void RecordFileSink::make_line(const PlacedRecord& r, std::vector<uint8_t>& out) const {
  const size_t at = out.size();
  if (run_.out.csv) {
    char prefix[kOffsetPrefixMax];
    const size_t plen = run_.out.offsets ? offset_prefix(r.stored.offset, prefix) : 0;
    out.resize(at + plen);
    if (plen > 0) std::memcpy(out.data() + at, prefix, plen);  // an empty buffer has no data()
    out.resize(at + plen + csv_line(r, out, at + plen));
    return;
  }
  // The line of the record as stored; a UTF-8 line cleans each field in the room past the line.
  const bool utf8 = run_.out.utf8;
  const size_t room = stored_line_room(r.stored, utf8);
  out.resize(at + room + (utf8 ? r.stored.body.size() : 0));
  out.resize(at + stored_line(r.stored, utf8, out.data() + at, out.data() + at + room));
}

// The header row of a CSV file of `fields` fields: the column names, converted as the data.
void RecordFileSink::set_header_row(int id, size_t fields) {
  std::vector<std::string> names = column_names(run_.field_names, fields);
  if (run_.out.offsets) names.insert(names.begin(), std::string(kOffsetColumn));
  if (marked_) {
    names.emplace_back(kRestColumn);
    names.emplace_back(kRealignedColumn);
  }
  if (run_.out.repair) names.emplace_back(kRepairedColumn);
  CsvLine header(run_.out.utf8);
  for (const std::string& name : names) header.add_field(name);
  const std::string& bytes = header.bytes();
  files_.set_first_line(id, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// The CSV line `line` (in encoded_) with the record's offset in the database put before it as
// the first column, "_offset".
std::span<const uint8_t> RecordFileSink::with_offset_column(std::span<const uint8_t> line,
                                                            int64_t chunk_pos) {
  char prefix[kOffsetPrefixMax];
  const size_t plen = offset_prefix(chunk_pos, prefix);
  const size_t len = line.size();
  if (encoded_.size() < len + plen) encoded_.resize(len + plen);
  std::memmove(encoded_.data() + plen, encoded_.data(), len);
  std::memcpy(encoded_.data(), prefix, plen);
  return {encoded_.data(), len + plen};
}

// The output file of a record, by its key; -1 when its full name does not fit output_filename.
int RecordFileSink::output_id(uint8_t generation, size_t fields) {
  const uint32_t key =
      (run_.gen_dump != 0 ? (uint32_t{generation} << 16) : 0u) | static_cast<uint16_t>(fields);
  if (key == last_key_) return last_id_;
  auto it = ids_.find(key);
  if (it == ids_.end()) {
    const int num_fields = static_cast<int>(fields);
    auto path = output_file_path(run_.drive, run_.dir,
                                 record_base_name(run_.gen_dump, generation, num_fields),
                                 record_file_extension(run_.out), output_path_max(run_));
    const int id = path ? files_.file_id(*path) : -1;
    if (id >= 0 && run_.out.csv && run_.out.header) set_header_row(id, fields);
    it = ids_.emplace(key, id).first;
  }
  last_key_ = key;
  last_id_ = it->second;
  return it->second;
}

int RecordFileSink::file_for(uint8_t generation, size_t fields) {
  const int id = output_id(generation, fields);
  if (id < 0) {
    const std::string base = record_base_name(run_.gen_dump, generation, static_cast<int>(fields));
    run_.output_filename =
        join_output_path(run_.drive, run_.dir, base, record_file_extension(run_.out));
    return -1;
  }
  if (id != shown_id_) run_.output_filename = files_.path(id);
  return id;
}

bool RecordFileSink::taken(int id, int64_t count) {
  run_.num_data_recs += static_cast<int32_t>(count);
  stats_.written += count;
  const bool file_changed = id != shown_id_;
  shown_id_ = id;
  return file_changed;
}

bool RecordFileSink::write_line(const PlacedRecord& r, std::span<const uint8_t> line, bool ready) {
  const uint8_t generation = r.stored.generation;
  // The classic files hold every record as stored; the CSV files take the placed shape.
  const size_t fields = run_.out.csv ? r.shape : r.stored.field_count();
  const int id = file_for(generation, fields);
  if (id < 0) return false;
  if (!(ready ? files_.add_ready_line(id, line) : files_.add_line(id, line))) {
    if (files_.failure()) run_.output_filename = files_.failure()->path;
    return false;
  }
  const bool file_changed = taken(id, 1);
  if (r.line != nullptr) *r.line = {files_.path(id), id};
  run_.reporter->record_written({r.stored.offset, run_.num_data_recs, files_.path(id), id,
                                 static_cast<int16_t>(fields), generation, file_changed,
                                 r.stored.length});
  return true;
}

bool RecordFileSink::take_run(StoredRun& run) {
  const int id = file_for(run.generation, run.fields);
  if (id < 0) return false;
  const auto count = static_cast<int64_t>(run.records.size());
  if (!files_.add_ready_lines(id, run.lines, count)) {
    if (files_.failure()) run_.output_filename = files_.failure()->path;
    return false;
  }
  taken(id, count);
  if (run.line != nullptr) *run.line = {files_.path(id), id};
  return true;
}

bool RecordFileSink::take(const PlacedRecord& r) {
  // The one place a line's encoding is chosen. The line of a record as stored may have been
  // made ahead, on a decoding thread (the CSV line as make_line makes it for the record placed
  // as stored), and that of a placed record by make_line.
  if (r.made_line) return write_line(r, *r.made_line);
  if ((!run_.out.csv || r.how == Placement::kAsStored) && !r.stored.line.empty()) {
    return write_line(r, r.stored.line, true);
  }
  if (run_.out.csv || run_.out.utf8) {
    std::span<const uint8_t> line = encoded_line(r);
    if (run_.out.csv && run_.out.offsets) line = with_offset_column(line, r.stored.offset);
    return write_line(r, line);
  }
  // The line goes without its line feed: the output files end every line with CR LF.
  const size_t len = classic_line(r.stored, run_.write_buf.data(), run_.write_buf.size());
  const bool taken = write_line(r, {run_.write_buf.data(), len});
  if (taken) run_.write_buf[0] = 0;
  return taken;
}

}  // namespace kx
