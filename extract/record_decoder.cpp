// Record decoding and output: field table, cleaning, the line, its file and the screen fields.
#include "extract/record_decoder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "dbfile/layout.h"
#include "extract/column_names.h"
#include "extract/line_format.h"
#include "extract/realign.h"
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

// astrip on sixteen bytes at once: every byte below 32 becomes a space and every double quote a
// single one. The compiler makes it one vector register's work (SSE2 or NEON).
using Bytes16 = uint8_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline void astrip16(uint8_t* dst, const uint8_t* src) {
  Bytes16 x;
  std::memcpy(&x, src, 16);
  const Bytes16 below32 = reinterpret_cast<Bytes16>(x < 32);
  const Bytes16 quote = reinterpret_cast<Bytes16>(x == '"');
  x = (x & ~below32) | (below32 & ' ');
  x = (x & ~quote) | (quote & '\'');
  std::memcpy(dst, &x, 16);
}

// astrip_copy in whole vectors: reads up to 15 bytes past `src + n` and writes up to 15 past
// `dst + n`; the caller guarantees both are inside their buffers.
void astrip_words(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; i += 16) astrip16(dst + i, src + i);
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

// The extension of the record files: the classic line and its UTF-8 form go to NN.STR, the
// CSV line to NN.csv.
std::string_view output_extension(const OutputOptions& out) {
  return record_file_extension(out);
}

// Builds the classic line of `n` fields whose lengths are in `lengths` into write_buf, the field
// bytes following one another from `body` (a view of the read-ahead piece) or, when null, read
// from `pos` on. `line_length` is the line's length as the lengths give it. Returns the line's
// length, line feed included.
size_t build_classic_line(Run& run, ReadAhead& src, const uint8_t* body, int64_t pos,
                          const int32_t* lengths, unsigned n, size_t line_length) {
  uint8_t* line = run.write_buf.data();
  // From the read-ahead piece (which has slack after every view) into a line with room to
  // spare, whole vectors are cleaned at a time; what one writes past a field is overwritten.
  const bool words = body != nullptr && line_length + 16 <= run.write_buf.size();
  // Every field is followed by the three bytes that close it and open the next; after the last
  // one the quote that opened no field becomes the line feed.
  line[0] = '"';
  size_t len = 1;
  for (unsigned i = 0; i < n; ++i) {
    const size_t flen = static_cast<size_t>(lengths[i]);
    if (words) {
      astrip_words(line + len, body, flen);
      body += flen;
    } else if (body != nullptr) {
      astrip_copy(line + len, body, flen);
      body += flen;
    } else {
      src.read(pos, line + len, flen);
      pos += static_cast<int64_t>(flen);
      astrip({line + len, flen});
    }
    len += flen;
    std::memcpy(line + len, "\",\"", 3);
    len += 3;
  }
  line[len - 2] = '\n';
  line[len - 1] = 0;
  return len - 1;
}

// Builds the --csv or --utf8 line (without its line end) into out.encoded and returns it. The
// field bytes come from `body` or, when null, are read from `pos` on into run.field (every
// length is at most kMaxFieldLength, the size of run.field). The buffer is sized to the
// record's longest encoding first, so no byte is ever written past it.
std::span<const uint8_t> build_encoded_line(Run& run, ReadAhead& src, RecordOutput& out,
                                            const uint8_t* body, int64_t pos,
                                            const int32_t* lengths, unsigned n) {
  const bool csv = run.out.csv;
  const bool utf8 = run.out.utf8;
  size_t bound = 0;
  for (unsigned i = 0; i < n; ++i) {
    const size_t flen = static_cast<size_t>(lengths[i]);
    bound += csv ? csv_field_bound(flen, utf8) : 3 + kUtf8Growth * flen;
  }
  // With realignment the dominant shape's CSV files end every row with its _realigned column,
  // empty for a record as stored.
  const bool marked = csv && run.realigner != nullptr && n == run.realigner->columns();
  bound += marked ? 3 : 0;
  if (out.encoded.size() < bound) out.encoded.resize(bound);
  uint8_t* line = out.encoded.data();
  size_t len = 0;
  for (unsigned i = 0; i < n; ++i) {
    const size_t flen = static_cast<size_t>(lengths[i]);
    const uint8_t* data = body;
    if (body != nullptr) {
      body += flen;
    } else {
      src.read(pos, run.field.data(), flen);
      pos += static_cast<int64_t>(flen);
      data = run.field.data();
    }
    if (i > 0) line[len++] = ',';
    if (csv) {
      len += encode_csv_field(data, flen, utf8, line + len);
    } else {
      // The classic field, cleaned in run.field, then in UTF-8.
      astrip_copy(run.field.data(), data, flen);
      line[len++] = '"';
      len += encode_cp437_as_utf8(run.field.data(), flen, line + len);
      line[len++] = '"';
    }
  }
  if (marked) {
    line[len++] = ',';
    line[len++] = '"';
    line[len++] = '"';
  }
  return {line, len};
}

// The CSV line of a realigned record: its values in the dominant columns, then the marker.
std::span<const uint8_t> build_realigned_line(Run& run, RecordOutput& out, const Alignment& a) {
  const bool utf8 = run.out.utf8;
  const std::string marker = run.realigner->marker(a);
  size_t bound = csv_field_bound(marker.size(), utf8);
  for (const std::string& v : a.values) bound += csv_field_bound(v.size(), utf8);
  if (out.encoded.size() < bound) out.encoded.resize(bound);
  uint8_t* line = out.encoded.data();
  size_t len = 0;
  for (const std::string& v : a.values) {
    len += encode_csv_field(reinterpret_cast<const uint8_t*>(v.data()), v.size(), utf8, line + len);
    line[len++] = ',';
  }
  len += encode_csv_field(reinterpret_cast<const uint8_t*>(marker.data()), marker.size(), utf8,
                          line + len);
  return {line, len};
}

// The header row of a CSV file of `num_fields` fields: the column names, converted as the data.
void set_header_row(Run& run, RecordOutput& out, int id, int num_fields) {
  std::vector<std::string> names = column_names(run.field_names, static_cast<size_t>(num_fields));
  if (run.out.offsets) names.insert(names.begin(), std::string(kOffsetColumn));
  if (run.realigner != nullptr && static_cast<size_t>(num_fields) == run.realigner->columns()) {
    names.emplace_back(kRealignedColumn);
  }
  CsvLine header(run.out.utf8);
  for (const std::string& name : names) header.add_field(name);
  const std::string& bytes = header.bytes();
  out.files.set_first_line(id, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// The CSV line `line` (in out.encoded) with the record's offset in the database put before it as
// the first column, "_offset".
std::span<const uint8_t> with_offset_column(RecordOutput& out, std::span<const uint8_t> line,
                                            int64_t chunk_pos) {
  char prefix[32];
  const int n =
      std::snprintf(prefix, sizeof prefix, "\"%lld\",", static_cast<long long>(chunk_pos));
  const size_t plen = n > 0 ? static_cast<size_t>(n) : 0;
  const size_t len = line.size();
  if (out.encoded.size() < len + plen) out.encoded.resize(len + plen);
  std::memmove(out.encoded.data() + plen, out.encoded.data(), len);
  std::memcpy(out.encoded.data(), prefix, plen);
  return {out.encoded.data(), len + plen};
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
                         output_extension(run.out), output_path_max(run));
    const int id = path ? out.files.file_id(*path) : -1;
    if (id >= 0 && run.out.csv && run.out.header) set_header_row(run, out, id, num_fields);
    it = out.ids.emplace(key, id).first;
  }
  out.last_key = key;
  out.last_id = it->second;
  return it->second;
}

}  // namespace

namespace {

// A candidate given up: counted (`count` is the member of RecordStats) and reported.
int32_t skip(Run& run, int64_t chunk_pos, int64_t& count, SkipReason reason) {
  ++count;
  run.reporter->candidate_skipped({chunk_pos, reason});
  return 0;
}

}  // namespace

namespace {

// field_lengths, built into the hot path of read_record.
[[gnu::always_inline]] inline std::optional<SkipReason> lengths_of(const uint8_t* table, unsigned n,
                                                                   uint16_t offset,
                                                                   int32_t* lengths,
                                                                   int32_t& line_length) {
  int16_t from = static_cast<int16_t>(offset);
  int32_t line_len = 0;
  // The lengths first, their faults gathered in one word; a record with a fault is gone through
  // again, field by field, to give the reason of its first fault.
  uint32_t fault = 0, data = 0;
  for (unsigned i = 0; i < n; ++i) {
    const int16_t to = static_cast<int16_t>(table[2 * i] | (table[2 * i + 1] << 8));
    const int32_t len = static_cast<int16_t>(to - from);
    fault |= static_cast<uint32_t>(len < 0) | static_cast<uint32_t>(len > kMaxFieldLength);
    data |= static_cast<uint32_t>(len);
    line_len += len + 3;
    lengths[i] = len;
    from = to;
  }
  line_length = line_len;
  if (fault != 0 || line_len > kMaxLineLength) {
    int32_t sum = 0;
    for (unsigned i = 0; i < n; ++i) {
      if (lengths[i] < 0) return SkipReason::kNegativeLength;
      sum += lengths[i] + 3;
      if (lengths[i] > kMaxFieldLength || sum > kMaxLineLength) break;
    }
    return SkipReason::kTooLarge;
  }
  if (data == 0) return SkipReason::kAllEmpty;
  return std::nullopt;
}

}  // namespace

std::optional<SkipReason> field_lengths(const uint8_t* table, unsigned n, uint16_t offset,
                                        int32_t* lengths, int32_t& line_length) {
  return lengths_of(table, n, offset, lengths, line_length);
}

int32_t read_record(Run& run, ReadAhead& src, int64_t chunk_pos, RecordOutput& out) {
  ++out.stats.candidates;
  out.record_pos = chunk_pos;
  const CHEAD h = CHEAD::decode(run.c_header);
  const unsigned n = item_count(h.offset);
  if (n == 0 || n > kMaxItems) {
    return skip(run, chunk_pos, out.stats.no_fields, SkipReason::kNoFields);
  }
  // The field table, then every length checked before a byte of the line is built. The chunk is
  // used where it lies in the read-ahead piece when the piece holds all of it.
  const int64_t table_pos = chunk_pos + kCheadSize;
  const uint8_t* table = src.view(table_pos, 2 * n);
  if (table == nullptr) {
    src.read(table_pos, out.offset_ptr.data(), 2 * n);
    table = out.offset_ptr.data();
  }
  int32_t lengths[kMaxItems];
  int32_t line_len = 0;
  if (const std::optional<SkipReason> no = lengths_of(table, n, h.offset, lengths, line_len)) {
    int64_t& count = *no == SkipReason::kNegativeLength ? out.stats.negative_length
                     : *no == SkipReason::kTooLarge     ? out.stats.too_large
                                                        : out.stats.all_empty;
    return skip(run, chunk_pos, count, *no);
  }
  const int64_t body_pos = table_pos + 2 * n;
  const size_t body_len = static_cast<size_t>(line_len - 3 * n);
  out.record_length = body_pos + static_cast<int64_t>(body_len) - chunk_pos;
  const uint8_t* body = src.view(body_pos, body_len);
  if (!run.record_sinks.empty() || run.realigner != nullptr) {
    // The record as stored for the sinks and the realignment; from here on the lines are built
    // from the same bytes.
    if (body == nullptr) {
      out.record_body.resize(body_len + DecodedRecord::kSlack);
      src.read(body_pos, out.record_body.data(), body_len);
      body = out.record_body.data();
    }
    out.record_ends.resize(n);
    uint32_t end = 0;
    for (unsigned i = 0; i < n; ++i) out.record_ends[i] = end += static_cast<uint32_t>(lengths[i]);
    DecodedRecord record;
    record.offset = chunk_pos;
    record.generation = static_cast<uint8_t>(h.generation);
    record.body = {body, body_len};
    record.ends = out.record_ends;
    for (RecordSink* sink : run.record_sinks) {
      if (!sink->take(record)) return -1;
    }
    if (run.realigner != nullptr && run.out.csv && run.realigner->off_shape(n)) {
      const std::optional<Alignment> a = run.realigner->align(record);
      if (run.realign_tally != nullptr) run.realign_tally->count(n, *run.realigner, a);
      if (a) {
        std::span<const uint8_t> line = build_realigned_line(run, out, *a);
        if (run.out.offsets) line = with_offset_column(out, line, chunk_pos);
        return write_line(run, out, static_cast<int16_t>(run.realigner->columns()), line);
      }
    }
  }
  // The one place a line's encoding is chosen.
  if (run.out.csv || run.out.utf8) {
    std::span<const uint8_t> line = build_encoded_line(run, src, out, body, body_pos, lengths, n);
    if (run.out.csv && run.out.offsets) line = with_offset_column(out, line, chunk_pos);
    return write_line(run, out, static_cast<int16_t>(n), line);
  }
  const size_t len =
      build_classic_line(run, src, body, body_pos, lengths, n, static_cast<size_t>(line_len));
  return write_record(run, out, static_cast<int16_t>(n), static_cast<uint16_t>(len));
}

int16_t write_record(Run& run, RecordOutput& out, int16_t num_of_fields, uint16_t record_length) {
  // The line goes without its line feed: the output files end every line with CR LF.
  const size_t body =
      std::min<size_t>(record_length > 0 ? record_length - 1u : 0u, run.write_buf.size());
  const int16_t got = write_line(run, out, num_of_fields, {run.write_buf.data(), body});
  if (got == 0) run.write_buf[0] = 0;
  return got;
}

int16_t write_line(Run& run, RecordOutput& out, int16_t num_of_fields,
                   std::span<const uint8_t> line) {
  const uint8_t generation = byte_at(run.c_header, 11);
  const int id = output_id(run, out, generation, num_of_fields);
  if (id < 0) {
    const std::string base = record_base_name(run.gen_dump, generation, num_of_fields);
    run.output_filename = join_output_path(run.drive, run.dir, base, output_extension(run.out));
    return -1;
  }
  if (id != out.shown_id) run.output_filename = out.files.path(id);
  if (!out.files.add_line(id, line)) {
    if (out.files.failure()) run.output_filename = out.files.failure()->path;
    return -1;
  }
  ++run.num_data_recs;
  ++out.stats.written;
  const bool file_changed = id != out.shown_id;
  out.shown_id = id;
  run.reporter->record_written({out.record_pos, run.num_data_recs, out.files.path(id), id,
                                num_of_fields, generation, file_changed, out.record_length});
  return 0;
}

}  // namespace kx
