// Record line encodings beyond the classic line: code page 437 to UTF-8, and the lossless CSV line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/run.h"
#include "platform/cp437.h"
#include "platform/dos_path.h"

namespace kx {

// Appends the bytes as they are, or converted to UTF-8 (append_cp437_as_utf8) when `utf8` is
// set.
void append_text(std::string& out, const uint8_t* data, size_t n, bool utf8);

// --csv: one record as an RFC 4180 line. Every field is enclosed in double quotes, a double
// quote inside a field is doubled, every other byte is kept as stored (commas, CR, LF and zero
// bytes stay inside the quotes), and the record ends with CR LF. The bytes must reach the file
// as they are: an LF inside a field is not turned into CR LF.

// Longest encoding of a field of `n` bytes: its two quotes and every byte doubled (a quote) or
// tripled (UTF-8), plus the comma or line end after it.
inline size_t csv_field_bound(size_t n, bool utf8) {
  return 3 + (utf8 ? kUtf8Growth : 2) * n;
}

// The room a field takes at most, as csv_field_bound, but exact (what encode_csv_field writes,
// plus the comma or line end after it) for a long field not in UTF-8, whose quotes are counted:
// a line is then not grown (and zeroed) to twice the size of a field of kilobytes.
size_t counted_csv_field_room(std::span<const uint8_t> value);
inline size_t csv_field_room(std::span<const uint8_t> value, bool utf8) {
  constexpr size_t kCountedFrom = 256;  // shorter fields take their bound: counting costs more
  if (utf8 || value.size() < kCountedFrom) return csv_field_bound(value.size(), utf8);
  return counted_csv_field_room(value);
}

// Writes one field, quotes included and without a separator, at `out`, which must have room for
// csv_field_bound(n, utf8) - 1 bytes (or csv_field_room - 1); returns the bytes written. No
// allocation.
size_t encode_csv_field(const uint8_t* data, size_t n, bool utf8, uint8_t* out);

// A whole line built one field at a time, for callers that build in a string; the builder keeps
// its storage between records. bytes() before finish() is the line without its CR LF, which is
// what a writer that ends every line with CR LF itself (the output files) takes.
class CsvLine {
 public:
  explicit CsvLine(bool utf8 = false) : utf8_(utf8) {}

  void set_utf8(bool utf8) { utf8_ = utf8; }
  // Starts a new record (the storage is kept).
  void clear();
  void add_field(const uint8_t* data, size_t n);
  void add_field(std::string_view field) {
    add_field(reinterpret_cast<const uint8_t*>(field.data()), field.size());
  }
  // Ends the record with CR LF; returns the whole line.
  const std::string& finish();

  int fields() const { return fields_; }
  // True when at least one field has at least one byte (the classic rule for writing a record).
  bool has_data() const { return has_data_; }
  const std::string& bytes() const { return line_; }
  // The line so far (without CR LF), taken out: the builder starts a new record.
  std::string take() {
    fields_ = 0;
    has_data_ = false;
    return std::exchange(line_, std::string());
  }

 private:
  std::string line_;
  int fields_ = 0;
  bool has_data_ = false;
  bool utf8_ = false;
};

// A whole CSV record line from its fields (tests and small callers).
std::string csv_line(const std::vector<std::string>& fields, bool utf8 = false);

// The extension of the data record files: "STR" for the classic line, "csv" with --csv.
std::string_view record_file_extension(const OutputOptions& out);
// How a record file is named on the host: NN.STR upper case like every file the old system made;
// NN.csv keeps the lower-case extension today's tools expect (27.csv, G3F27.csv).
NewName record_file_naming(const OutputOptions& out);

}  // namespace kx
